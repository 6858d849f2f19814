// The video decoder interface of the WMV movie player: WMV3 (VC-1 Simple/Main) and WVC1 (VC-1
// Advanced, progressive) decoders over one ASF video stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kd_wmv_player/color.h"
#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/vc1.h"
#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wmv {

// The largest picture width or height the decoders accept.
constexpr uint32_t kMaxVideoDimension = 4096;
// InvalidData "video size {}x{} exceeds the 4096x4096 limit" when either side is above the cap.
WmvStatus check_video_size(uint32_t width, uint32_t height);

// A picture handed out by a decoder, with the pts of the call that decoded it.
struct DecodedPicture {
  YuvFrame frame;
  uint32_t pts_ms = 0;
};

class Vc1DecoderBase {
 public:
  const SequenceHeader& sequence() const noexcept { return sequence_; }
  const WmvDecoder& engine() const noexcept { return *decoder_; }
  const YuvFrame& coded_frame() const noexcept { return frame_; }
  // The held anchor picture, once; then nothing.
  std::optional<DecodedPicture> flush();

 protected:
  Vc1DecoderBase(SequenceHeader seq, uint32_t coded_w, uint32_t coded_h);
  // Parses and decodes one picture payload; crops to crop_w x crop_h and applies the output
  // order. `label` is "WMV3" or "WVC1" for the debug record.
  WmvResult<std::optional<DecodedPicture>> decode_payload(std::span<const uint8_t> payload, bool key, uint32_t pts,
                                                          uint32_t crop_w, uint32_t crop_h, const char* label);
  YuvFrame crop(uint32_t w, uint32_t h) const;

  std::unique_ptr<WmvDecoder> decoder_;
  YuvFrame frame_;
  SequenceHeader sequence_;
  std::optional<DecodedPicture> held_;
};

class Wmv3Decoder : public Vc1DecoderBase {
 public:
  static WmvResult<Wmv3Decoder> create(uint32_t width, uint32_t height, std::span<const uint8_t> extradata);
  // One whole media object; nothing when the object is empty or the picture is held back.
  WmvResult<std::optional<DecodedPicture>> decode_frame(std::span<const uint8_t> data, bool key, uint32_t pts);

 private:
  using Vc1DecoderBase::Vc1DecoderBase;
};

class Wvc1Decoder : public Vc1DecoderBase {
 public:
  static WmvResult<Wvc1Decoder> create(uint32_t width, uint32_t height, std::span<const uint8_t> extradata);
  WmvResult<std::optional<DecodedPicture>> decode_access_unit(std::span<const uint8_t> data, bool key, uint32_t pts);

 private:
  using Vc1DecoderBase::Vc1DecoderBase;
};

}  // namespace quibrel::wmv
