// The MPEG movie player: program streams, transport streams and bare MPEG-1/2 video elementary
// streams, read in pieces of 64 KiB, split by the demuxer, pictures decoded and converted to RGBA,
// MPEG audio frames cut from the audio packets and decoded by libmpg123, everything stamped with
// milliseconds from the start of the movie and handed out one picture at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kd_mpeg2_decoder/demux.h"
#include "kd_mpeg2_decoder/video/decoder.h"
#include "quibrel-audio/mpeg_audio.h"
#include "quibrel-core/result.h"
#include "quibrel-video/movie_frame.h"
#include "quibrel-video/video_player.h"

namespace quibrel {

// One decoded picture between decoding and queueing.
struct MpegVideoItem {
  std::vector<std::uint8_t> rgba;
  std::uint64_t time_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One decoded MPEG audio frame: interleaved float samples.
struct MpegAudioItem {
  std::vector<float> samples;
  std::uint64_t time_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

using MpegOutput = std::variant<MpegVideoItem, MpegAudioItem>;

// The sound of an MPEG movie: audio packets cut into whole frames (resynchronising byte by byte
// over anything that is no frame header) and decoded one frame per call, with the audio clock
// that stamps frames without a pts of their own.
class MpegAudioTrack {
 public:
  // Appends the packet's payload and decodes every whole frame it completes into `items`. Errors
  // of the audio decoder itself: InvalidVideo ("mpeg decode", "mpg123 error: ..."); malformed
  // frames are skipped.
  Status push(const mpeg2::DemuxPacket& packet, std::vector<MpegOutput>& items);

  std::size_t held_bytes() const noexcept { return bytes_.size(); }

 private:
  Status decode_frame(std::span<const std::uint8_t> frame, std::vector<MpegOutput>& items);

  std::vector<std::uint8_t> bytes_;
  std::optional<std::uint64_t> clock_ms_;
  std::optional<MpegAudioDecoder> decoder_;
};

class MpegPlayer final : public ContainerPlayer {
 public:
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  // RGBA converted from one decoder call (at least one frame); further pictures of the call are
  // dropped unconverted.
  static constexpr std::uint64_t kPassRgbaBudget = std::uint64_t{128} << 20;
  // While the decoded sound reaches less than this far beyond the next picture, the input is read
  // ahead, keeping the video packets undecoded, up to kMaxPendingVideoBytes of them.
  static constexpr std::uint64_t kSoundLeadMs = 250;
  static constexpr std::size_t kMaxPendingVideoBytes = std::size_t{8} << 20;
  // Sound waiting in the player (stereo 16-bit samples); chunks beyond it are dropped.
  static constexpr std::size_t kMaxWaitingSamples = std::size_t{1} << 22;

  // Opens the file read-only for streaming. Errors: Io.
  static Result<std::unique_ptr<MpegPlayer>> open_file(const std::filesystem::path& path);
  // A player reading shared bytes from position 0.
  explicit MpegPlayer(SharedBytes bytes);
  ~MpegPlayer() override;
  MpegPlayer(const MpegPlayer&) = delete;
  MpegPlayer& operator=(const MpegPlayer&) = delete;

  // The next picture (none at the end of the movie) and all sound decoded so far.
  Result<PlayerOutput> next_output() override;
  // Keeps up to kSpareFrames frames' bytes for the next pictures to be converted into.
  void recycle_frame(std::vector<std::uint8_t> rgba) override;
  static constexpr std::size_t kSpareFrames = 2;
  // Stamps the items with the player's time base and queues them.
  void queue_outputs(std::vector<MpegOutput> items);

  std::size_t queued_frames() const noexcept { return frames_.size(); }
  std::size_t waiting_samples() const noexcept { return waiting_samples_; }

 private:
  MpegPlayer() = default;
  // One read of the input; empty at its end.
  Result<std::span<const std::uint8_t>> read_piece();
  // One piece through the demuxer: its sound decoded and queued, its video packets kept.
  Status read_input();
  // The oldest kept video packet through the decoder, its pictures queued.
  Status decode_video_packet();
  Status flush_video();
  bool wants_sound_ahead() const noexcept;
  // Converts the pictures within the pass's budget into Video items.
  void convert_pictures(const std::vector<mpeg2::PicturePtr>& pictures, std::vector<MpegOutput>& items);

  int fd_ = -1;
  std::string path_;
  std::vector<std::uint8_t> read_buffer_;
  SharedBytes bytes_;
  std::size_t position_ = 0;
  bool input_ended_ = false;
  mpeg2::MpegDemuxer demuxer_;
  std::vector<mpeg2::DemuxPacket> packets_;
  std::deque<mpeg2::DemuxPacket> video_packets_;
  std::size_t video_packet_bytes_ = 0;
  bool audio_seen_ = false;
  bool flushed_ = false;
  std::uint64_t sound_end_ms_ = 0;
  std::unique_ptr<mpeg2::MpegVideoDecoder> video_ = std::make_unique<mpeg2::MpegVideoDecoder>();
  MpegAudioTrack audio_;
  std::optional<std::uint64_t> time_base_;
  std::deque<VideoFrame> frames_;
  std::vector<std::vector<std::uint8_t>> spare_rgba_;
  std::vector<AudioChunk> audio_chunks_;
  std::size_t waiting_samples_ = 0;
  std::uint64_t last_video_time_ = 0;
  std::uint64_t video_frame_count_ = 0;
};

}  // namespace quibrel
