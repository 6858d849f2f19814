// The WMA decoder front the movie player drives: one decoder chosen by the stream's format tag.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kd_wmv_player/wma/decoder.h"
#include "kd_wmv_player/wma/pro_decoder.h"

namespace quibrel::wma {

class WmaAudioDecoder {
 public:
  enum class Kind { V1V2, Pro };

  // Creates the decoder for the stream's tag: 0x0160 and 0x0161 version 1/2, 0x0162 Pro.
  static WmaResult<WmaAudioDecoder> create(const AsfAudioStream& stream);
  static WmaAudioDecoder from(WmaDecoder d) {
    WmaAudioDecoder a;
    a.v1v2_ = std::make_unique<WmaDecoder>(std::move(d));
    return a;
  }
  static WmaAudioDecoder from(WmaProDecoder d) {
    WmaAudioDecoder a;
    a.pro_ = std::make_unique<WmaProDecoder>(std::move(d));
    return a;
  }

  Kind kind() const noexcept { return pro_ ? Kind::Pro : Kind::V1V2; }
  // One media object, or an empty span at the end of the stream (the flush).
  WmaResult<std::optional<WmaAudioBlock>> decode_packet(std::span<const std::uint8_t> data, std::uint32_t pts_ms);

  WmaDecoder* v1v2() noexcept { return v1v2_.get(); }
  WmaProDecoder* pro() noexcept { return pro_.get(); }

 private:
  WmaAudioDecoder() = default;
  std::unique_ptr<WmaDecoder> v1v2_;
  std::unique_ptr<WmaProDecoder> pro_;
};

}  // namespace quibrel::wma
