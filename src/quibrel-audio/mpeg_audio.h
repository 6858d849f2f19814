// MPEG audio (layers I, II and III) over libmpg123: a small reusable decoder that is fed bytes
// and hands out blocks of float samples. Gapless trimming is off, so every decoded frame counts;
// a format change inside the stream updates the rate and channel count of the following blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quibrel-core/result.h"

namespace quibrel {

// What the probe saw of the first frame.
struct MpegFrameHeader {
  int version = 0;  // 1 = MPEG-1, 2 = MPEG-2, 25 = MPEG-2.5
  int layer = 0;    // 1 .. 3
  std::uint32_t sample_rate = 0;
  std::uint32_t frame_bytes = 0;
};

// Parses a frame header at `data` (4 bytes); nullopt when it is no valid header of a known length.
std::optional<MpegFrameHeader> parse_mpeg_frame_header(std::span<const std::uint8_t> data) noexcept;

// Finds the first frame (after an ID3v2 tag, within the first 64 KiB) whose successor at the
// computed length agrees in version, layer and rate. Returns its offset.
std::optional<std::size_t> probe_mpeg_audio(std::span<const std::uint8_t> data) noexcept;

struct MpegAudioBlock {
  std::span<const float> samples;  // interleaved, `channels` per frame; valid until the next call
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

class MpegAudioDecoder {
 public:
  // Errors: InvalidAudio("codec init", library text).
  static Result<MpegAudioDecoder> create();
  // A decoder of whole frames, one per decode_frame call: without read-ahead, so that a frame's
  // samples come out of its own call (the movie players stamp each frame with its own time).
  static Result<MpegAudioDecoder> create_frame_decoder();

  MpegAudioDecoder(MpegAudioDecoder&& o) noexcept;
  MpegAudioDecoder& operator=(MpegAudioDecoder&& o) noexcept;
  MpegAudioDecoder(const MpegAudioDecoder&) = delete;
  MpegAudioDecoder& operator=(const MpegAudioDecoder&) = delete;
  ~MpegAudioDecoder();

  // Appends input bytes. Errors: InvalidAudio("packet decode", library text).
  Status feed(std::span<const std::uint8_t> bytes);
  // The next decoded block, or nullopt when more input is needed (or the input is used up).
  // Damaged frames are skipped. Errors: InvalidAudio("packet decode", library text).
  Result<std::optional<MpegAudioBlock>> next_block();
  // Drops all buffered input and decoder state (for a restart).
  Status reset();

  // Frame mode (create_frame_decoder): decodes the bytes of exactly one whole frame. nullopt when
  // the frame is malformed or yields no samples; the decoder then starts afresh with the next
  // frame. Errors (InvalidAudio "packet decode") only for failures of the library itself (memory,
  // handle, parameters).
  Result<std::optional<MpegAudioBlock>> decode_frame(std::span<const std::uint8_t> frame);

  std::uint32_t sample_rate() const noexcept { return rate_; }
  std::uint16_t channels() const noexcept { return channels_; }

 private:
  explicit MpegAudioDecoder(void* handle) noexcept : handle_(handle) {}
  static Result<MpegAudioDecoder> create_with(long extra_flags);
  // One call of libmpg123's decoder: its code, with `block` set when samples came out. A new
  // output format is taken over (MPG123_ERR when it cannot be read).
  int decode_step(std::optional<MpegAudioBlock>& block);
  void* handle_ = nullptr;  // mpg123_handle
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
};

}  // namespace quibrel
