/*
 * Dispatches on the format tag once: create() builds one decoder and from() wraps it, leaving the
 * other pointer null, so decode_packet() tests the pointer instead of the tag.
 */
#include "kd_wmv_player/wma/audio_decoder.h"

namespace quibrel::wma {

WmaResult<WmaAudioDecoder> WmaAudioDecoder::create(const AsfAudioStream& stream) {
  if (stream.format_tag == 0x0162) {
    WMA_ASSIGN(WmaProDecoder d, WmaProDecoder::create(stream));
    return from(std::move(d));
  }
  // Takes tags other than 0x0162, unknown ones included.
  WMA_ASSIGN(WmaDecoder d, WmaDecoder::create(stream));
  return from(std::move(d));
}

WmaResult<std::optional<WmaAudioBlock>> WmaAudioDecoder::decode_packet(std::span<const std::uint8_t> data,
                                                                       std::uint32_t pts_ms) {
  if (pro_) return pro_->decode_packet(data, pts_ms);
  return v1v2_->decode_superframe(data, pts_ms);
}

}  // namespace quibrel::wma
