// Wmv12Decoder: the frame-decoding entry of WMV1/WMV2 streams, and a whole-file helper that
// decodes the WMV1/WMV2 video of an ASF file held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "kd_wmv_player/color.h"
#include "kd_wmv_player/wmv12/wmv2.h"
#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wmv {

class Wmv12Decoder {
 public:
  // The size limit, then the engine, its extradata settings and the output frame.
  static WmvResult<Wmv12Decoder> create(uint32_t width, uint32_t height, std::span<const uint8_t> extradata);

  // One complete media object with its ASF key-frame flag. Returns the output frame (valid until
  // the next call) or nullptr when no picture could be read from the object.
  WmvResult<const YuvFrame*> decode_frame(std::span<const uint8_t> data, bool key);

  const Wmv2Engine& engine() const noexcept { return engine_; }
  Wmv2Engine& engine() noexcept { return engine_; }
  const YuvFrame& frame() const noexcept { return frame_; }
  std::optional<uint32_t> header_offset() const noexcept { return header_offset_; }
  uint32_t width() const noexcept { return width_; }
  uint32_t height() const noexcept { return height_; }

 private:
  Wmv12Decoder(uint32_t w, uint32_t h) : engine_(w, h), frame_(YuvFrame::make(w, h)), width_(w), height_(h) {}
  Wmv2Engine engine_;
  YuvFrame frame_;
  std::optional<uint32_t> header_offset_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// True for the FourCCs "WMV1" and "WMV2".
bool is_wmv12_fourcc(uint32_t fourcc);

// What decode_wmv12_asf hands to the sink for every complete object of the chosen stream.
struct Wmv12ObjectResult {
  const YuvFrame* frame = nullptr;  // the decoded picture, or nullptr (nothing read / an error)
  const WmvError* error = nullptr;  // the object's error, if any
  uint32_t pts_ms = 0;
  bool key = false;
};

// Reads the ASF header, takes the first video stream whose FourCC is WMV1, WMV2, WMV3 or WVC1
// (failing with Unsupported when that stream is not WMV1/WMV2 or none exists), builds the
// decoder and decodes every complete object of the stream in order. The sink returns false to
// stop. Header and packet errors of the file are returned; object errors go to the sink.
WmvStatus decode_wmv12_asf(std::span<const uint8_t> file, const std::function<bool(const Wmv12ObjectResult&)>& sink);

}  // namespace quibrel::wmv
