// MPEG audio frame headers (ISO/IEC 11172-3, 13818-3 and the MPEG-2.5 extension).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quibrel::mpeg2 {

inline constexpr std::uint32_t kCodecMpegLayer1 = 0x1001;
inline constexpr std::uint32_t kCodecMpegLayer2 = 0x1002;
inline constexpr std::uint32_t kCodecMpegLayer3 = 0x1003;

struct MpaFrameHeader {
  std::size_t frame_length = 0;  // whole frame, header included
  std::uint32_t codec = 0;
};

std::optional<MpaFrameHeader> parse_mpa_header(std::span<const std::uint8_t> bytes);

}  // namespace quibrel::mpeg2
