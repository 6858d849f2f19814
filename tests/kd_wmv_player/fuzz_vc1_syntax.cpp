// VC-1 sequence headers, entry points, bitplanes and picture headers on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kd_wmv_player/vc1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel::wmv;
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  std::span<const uint8_t> rest(data + 1, size - 1);
  SequenceHeader seq;
  if (mode & 1) {
    auto s = parse_wvc1_extradata(rest);
    // If parsing fails, seq keeps its defaults and the calls below still run.
    if (s) seq = *s;
  } else {
    auto s = parse_wmv3_sequence_header(rest.subspan(0, std::min<size_t>(rest.size(), 6)));
    if (s) seq = *s;
  }
  // The entry point is parsed into a copy, so whatever it changes does not reach the picture
  // header call.
  SequenceHeader ep = seq;
  (void)parse_entry_point(ep, rest);
  (void)unescape_ebdu(rest);
  // Picture headers with settings taken from the selector byte.
  seq.profile = (mode & 2) ? Vc1Profile::Advanced : Vc1Profile::Main;
  seq.maxbframes = (mode & 4) ? 2 : 0;
  seq.dquant = uint8_t((mode >> 3) & 3);
  seq.extended_mv = mode & 32;
  seq.vstransform = mode & 64;
  seq.overlap = mode & 128;
  // Uses the same two bits that chose the parser and the profile.
  seq.quantizer = uint8_t(mode & 3);
  // Both sides are 1 to 8 macroblocks. rest[0] exists because inputs under two bytes were turned
  // away above.
  const uint32_t mbw = 1 + (rest[0] & 7), mbh = 1 + ((rest[0] >> 3) & 7);
  (void)parse_picture_header(rest.subspan(1), seq, 0, mbw, mbh);
  BitReader r(rest);
  (void)decode_bitplane(r, mbw, mbh);
  return 0;
}
