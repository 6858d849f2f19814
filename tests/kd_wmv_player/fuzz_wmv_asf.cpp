// ASF reader: header, packets and the assembler on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kd_wmv_player/asf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel::wmv;
  ByteCursor cur(std::span<const uint8_t>(data, size));
  auto h = parse_asf_header(cur);
  if (!h) return 0;
  MediaObjectAssembler assembler;
  for (int i = 0; i < 10000; ++i) {
    auto r = read_asf_packet(*h, cur);
    if (!r) break;
    for (auto& p : *r) {
      // Re-offer the payload as a fragment too, to drive the range merging.
      AsfPayload frag = p;
      frag.object_size = uint32_t(p.data.size() * 2 + 1);
      frag.offset = uint32_t(p.data.size() / 2);
      (void)assembler.push_payload(std::move(frag));
      (void)assembler.push_payload(std::move(p));
    }
  }
  return 0;
}
