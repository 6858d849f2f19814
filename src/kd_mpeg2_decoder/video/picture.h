// MpegPicture: one decoded picture, macroblock-aligned, shared by reference count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quibrel::mpeg2 {

struct MpegPicture {
  std::optional<std::uint64_t> pts;  // 90 kHz
  std::vector<std::uint8_t> y, cb, cr;
  std::uint64_t width = 0;   // 16 * mb_width
  std::uint64_t height = 0;  // 16 * mb_height
  std::size_t luma_stride = 0;
  std::size_t cb_stride = 0;
  std::size_t cr_stride = 0;
  int chroma_format_index = 0;  // 0 4:2:0, 1 4:2:2, 2 4:4:4

  // Luma 0, both chroma planes 128, no pts.
  static MpegPicture make(std::uint64_t width, std::uint64_t height, int chroma_format_index);

  std::size_t chroma_width() const { return static_cast<std::size_t>(width >> (chroma_format_index < 2 ? 1 : 0)); }
  std::size_t chroma_height() const { return static_cast<std::size_t>(height >> (chroma_format_index == 0 ? 1 : 0)); }
};

using PicturePtr = std::shared_ptr<const MpegPicture>;

}  // namespace quibrel::mpeg2
