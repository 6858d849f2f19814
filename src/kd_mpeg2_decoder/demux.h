// MpegDemuxer: program streams, transport streams and bare video elementary streams, split
// into video and audio payloads with their presentation times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quibrel::mpeg2 {

enum class MpegStreamKind : std::uint8_t { Undetected = 0, Elementary = 1, TransportStream = 2, ProgramStream = 3 };

struct DemuxPacket {
  std::optional<std::uint64_t> pts;  // 90 kHz
  std::vector<std::uint8_t> data;
  bool is_audio = false;
};

struct PesHeader {
  std::optional<std::uint64_t> pts;
  std::size_t payload_offset = 0;
};

// The PES packet beginning at bytes[0] (with its start code); none on failure.
std::optional<PesHeader> parse_pes_header(std::span<const std::uint8_t> bytes);

// The 33-bit timestamp of the five bytes b[0..4] (marker bits ignored).
std::uint64_t read_pes_timestamp(const std::uint8_t* b);

inline constexpr const char* kDemuxLogTarget = "kd_mpeg2_decoder::demux";

class MpegDemuxer {
 public:
  // An unbounded (length 0) program-stream packet still without an end beyond this size is
  // dropped with a warning.
  static constexpr std::size_t kMaxPendingPacket = 16u << 20;

  // Appends the data, detects the kind on the first push that brings bytes, and appends every
  // complete packet to `out` in stream order. `pts` is used for elementary input only.
  void push(std::span<const std::uint8_t> data, std::optional<std::uint64_t> pts,
            std::vector<DemuxPacket>& out);

  MpegStreamKind kind() const { return kind_; }
  std::optional<std::uint16_t> video_pid() const { return video_pid_; }
  std::optional<std::uint16_t> audio_pid() const { return audio_pid_; }
  std::size_t pending_bytes() const { return pending_.size() - start_; }

 private:
  void detect();
  void push_transport(std::vector<DemuxPacket>& out);
  void push_program(std::vector<DemuxPacket>& out);
  void compact();

  std::vector<std::uint8_t> pending_;
  std::size_t start_ = 0;      // first pending byte
  std::size_t resume_ = 0;     // program stream: where the search for an unbounded packet's end resumes
  MpegStreamKind kind_ = MpegStreamKind::Undetected;
  std::optional<std::uint16_t> video_pid_;
  std::optional<std::uint16_t> audio_pid_;
};

}  // namespace quibrel::mpeg2
