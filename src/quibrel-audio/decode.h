// Whole-file decoding of the games' sound files (WAV PCM/ADPCM/float, Ogg Vorbis, MPEG audio
// layers I-III, each optionally behind a 12-byte "BGM " loop header) into 16-bit stereo PCM.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quibrel-audio/decoded_audio.h"
#include "quibrel-core/result.h"

namespace quibrel {

// Decodes a sound file. `extension` is the file name's extension (leading dots allowed, any
// case), or nullopt to let the first bytes decide. Stateless; callable from any thread.
Result<DecodedAudio> decode_audio_bytes(std::span<const std::uint8_t> bytes,
                                        std::optional<std::string_view> extension = std::nullopt);

// The format hint of a payload (after the BGM header): from the extension when one is given,
// else sniffed from the data ("ogg", "wav" or none).
std::optional<std::string> audio_format_hint(std::span<const std::uint8_t> payload,
                                             std::optional<std::string_view> extension);

// The float rule of the conversion to 16 bits: clamp to -1..1, x 32768, truncate, saturate.
std::int16_t float_to_i16(float x) noexcept;

}  // namespace quibrel
