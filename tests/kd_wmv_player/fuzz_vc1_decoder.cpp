// Both VC-1 decoders on mutated pictures: the first byte picks the stream settings, the rest is
// split into objects at every 0xA5 0x5A pair.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kd_wmv_player/api.h"
#include "kd_wmv_player/vc1_writer.h"

// Bit 7 of the first byte chooses between Wvc1Decoder and Wmv3Decoder. The other bits serve
// several settings at once, so size and coding tools vary together.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel::wmv;
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  // Starts with one empty object, so back() is valid before the first marker and the decoder gets
  // at least one call. Adjacent markers also produce empty objects.
  std::vector<std::vector<uint8_t>> objects(1);
  for (size_t i = 1; i < size; ++i) {
    if (i + 1 < size && data[i] == 0xA5 && data[i + 1] == 0x5A) {
      objects.emplace_back();
      ++i;
      continue;
    }
    objects.back().push_back(data[i]);
  }
  // Each side is one to four macroblocks, which keeps a run short.
  const uint32_t w = 16u * (1 + (mode & 3)), h = 16u * (1 + ((mode >> 2) & 3));
  if (mode & 0x80) {
    test::AdvancedSequence s;
    s.coded_width = w;
    s.coded_height = h;
    test::EntryPoint e;
    e.loopfilter = mode & 0x10;
    e.overlap = mode & 0x20;
    e.vstransform = mode & 0x40;
    e.dquant = (mode >> 4) & 1;
    e.extended_mv = true;
    // The extradata is the sequence header unit (0x0F) followed by the entry point unit (0x0E),
    // built by the writer so that it is well formed and the mutated bytes go to the pictures.
    auto extra = test::start_code_unit(0x0F, test::write_advanced_sequence(s));
    auto ep = test::start_code_unit(0x0E, test::write_entry_point(e));
    extra.insert(extra.end(), ep.begin(), ep.end());
    auto d = Wvc1Decoder::create(w, h, extra);
    if (!d) return 0;
    uint32_t pts = 0;
    for (const auto& o : objects) {
      // Pictures are 40 apart in time, and the parity of the object's length supplies the boolean
      // argument, so inputs reach both values.
      pts += 40;
      (void)d->decode_access_unit(o, (o.size() & 1) != 0, pts);
    }
    (void)d->flush();
  } else {
    test::StructC c;
    c.loopfilter = mode & 0x10;
    c.overlap = mode & 0x20;
    c.vstransform = mode & 0x40;
    c.maxbframes = (mode >> 4) & 3;
    c.rangered = mode & 0x08;
    c.extended_mv = true;
    c.dquant = 1;
    c.res_fasttx = (mode & 0x02) != 0;
    auto d = Wmv3Decoder::create(w, h, test::write_struct_c(c));
    if (!d) return 0;
    uint32_t pts = 0;
    for (const auto& o : objects) {
      pts += 40;
      (void)d->decode_frame(o, (o.size() & 1) != 0, pts);
    }
    (void)d->flush();
  }
  return 0;
}
