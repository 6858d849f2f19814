#include "kd_wmv_player/wma/audio_decoder.h"

#include <fmt/format.h>

namespace quibrel::wma {

WmaResult<WmaAudioDecoder> WmaAudioDecoder::create(const AsfAudioStream& stream) {
  WMA_ASSIGN(WmaDecoder d, WmaDecoder::create(stream));
  return from(std::move(d));
}

WmaResult<std::optional<WmaAudioBlock>> WmaAudioDecoder::decode_packet(std::span<const std::uint8_t> data,
                                                                       std::uint32_t pts_ms) {
  return v1v2_->decode_superframe(data, pts_ms);
}

}  // namespace quibrel::wma
