// YuvFrame, the planar 4:2:0 picture that the video decoders write, and its RGBA conversion.
#pragma once

#include <cstdint>
#include <vector>

namespace quibrel::wmv {

struct YuvFrame {
  std::vector<uint8_t> y;  // width * height samples
  std::vector<uint8_t> u;  // (width * height) / 4 samples, rows width / 2 apart
  std::vector<uint8_t> v;
  uint32_t width = 0;
  uint32_t height = 0;

  // A black frame (Y 16, U and V 128). The caller has checked that width * height fits.
  static YuvFrame make(uint32_t width, uint32_t height);
  YuvFrame clone() const { return *this; }
  uint32_t chroma_stride() const { return width / 2; }
};

// Nearest-neighbour scaling and integer YUV -> RGBA8 conversion (BT.601 up to 576 rows, BT.709
// above). Returns out_width * out_height * 4 bytes.
std::vector<uint8_t> yuv420_to_rgba_scaled(const YuvFrame& frame, uint32_t out_width, uint32_t out_height);

}  // namespace quibrel::wmv
