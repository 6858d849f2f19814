// ASF container reader: the Header Object's stream descriptions, the Data Object's packets and
// the joining of payloads into whole media objects.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wmv {

// A read position over the whole file held in memory (the data is not owned).
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const uint8_t> data) : data_(data) {}
  uint64_t position() const noexcept { return pos_; }
  uint64_t size() const noexcept { return data_.size(); }
  uint64_t remaining() const noexcept { return pos_ >= data_.size() ? 0 : data_.size() - pos_; }
  std::span<const uint8_t> data() const noexcept { return data_; }
  // Moves to an absolute position (positions past the end are allowed, reads there fail).
  void seek(uint64_t pos) noexcept { pos_ = pos; }
  // Moves by a signed amount; Io "invalid seek to a negative or overflowing position".
  WmvStatus seek_relative(int64_t delta);
  // Copies exactly n bytes; Io "failed to fill whole buffer" when fewer remain (the cursor
  // then stands at the end).
  WmvStatus read_exact(uint8_t* out, size_t n);
  WmvResult<uint8_t> read_u8();
  WmvResult<uint16_t> read_u16();
  WmvResult<uint32_t> read_u32();
  WmvResult<uint64_t> read_u64();

 private:
  std::span<const uint8_t> data_;
  uint64_t pos_ = 0;
};

using AsfGuid = std::array<uint8_t, 16>;

struct AsfVideoStream {
  std::vector<uint8_t> extradata;
  int32_t width = 0;
  uint32_t height = 0;
  uint32_t fourcc = 0;
  uint8_t stream_number = 0;
};

struct AsfAudioStream {
  std::vector<uint8_t> extradata;
  uint32_t sample_rate = 0;
  uint32_t bit_rate = 0;
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t spread_packet_len = 0;
  uint16_t spread_chunk_len = 0;
  uint8_t stream_number = 0;
  uint8_t spread_span = 0;
};

struct AudioSpread {
  uint16_t packet_len = 0;
  uint16_t chunk_len = 0;
  uint8_t span = 0;
};

struct OpenObject {
  std::vector<uint8_t> buffer;
  uint32_t received = 0;
  uint32_t object_number = 0;
  uint32_t pts = 0;
  bool key = false;
};

struct AsfHeader {
  std::optional<uint64_t> duration_ms;
  std::vector<AsfVideoStream> video_streams;
  std::vector<AsfAudioStream> audio_streams;
  std::array<OpenObject, 128> open_objects{};
  std::array<bool, 128> is_audio{};
  uint64_t data_offset = 0;
  uint64_t packet_count = 0;
  std::array<AudioSpread, 128> spread{};
  uint32_t max_packet_size = 0;
  uint32_t min_packet_size = 0;
  uint32_t preroll_ms = 0;
};

struct AsfPayload {
  std::vector<uint8_t> data;
  uint32_t object_number = 0;
  uint32_t offset = 0;
  uint32_t object_size = 0;
  uint32_t pts = 0;
  bool key = false;
  uint8_t stream_number = 0;
};

struct MediaObject {
  uint32_t pts = 0;
  bool key = false;
  std::vector<uint8_t> data;
};

// Reads the Header Object; on success the cursor stands at the first data packet.
WmvResult<AsfHeader> parse_asf_header(ByteCursor& input);

// Reads one max_packet_size packet and returns the whole objects completed in it.
WmvResult<std::vector<AsfPayload>> read_asf_packet(AsfHeader& header, ByteCursor& input);

// De-interleaves an audio object of a stream that uses ASF audio spreading.
std::vector<uint8_t> descramble_spread_audio(const AsfHeader& header, uint8_t stream_number,
                                             std::vector<uint8_t> data);

// Joins payloads of (stream, object number) into whole media objects.
class MediaObjectAssembler {
 public:
  std::optional<MediaObject> push_payload(AsfPayload payload);
  size_t pending() const noexcept { return pending_.size(); }

 private:
  struct Pending {
    std::vector<uint8_t> buffer;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    uint32_t object_size = 0;
    uint32_t pts = 0;
    bool key = false;
  };
  std::map<std::pair<uint8_t, uint32_t>, Pending> pending_;
};

// FourCC helper: the four bytes as a little-endian number ("WMV3" -> 0x33564D57).
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// The video and sound streams a movie plays: the first video stream, in header order, whose
// FourCC is "WMV3", "WMV2", "WMV1" or "WVC1", and the first audio stream whose format tag is
// 0x0160, 0x0161 (WMA version 1 and 2) or 0x0162 (WMA Pro); nullptr when there is none.
constexpr bool is_playable_video_fourcc(uint32_t f) {
  return f == fourcc("WMV3") || f == fourcc("WMV2") || f == fourcc("WMV1") || f == fourcc("WVC1");
}
constexpr bool is_playable_audio_tag(uint16_t tag) { return tag == 0x0160 || tag == 0x0161 || tag == 0x0162; }
const AsfVideoStream* first_playable_video_stream(const AsfHeader& header);
const AsfAudioStream* first_playable_audio_stream(const AsfHeader& header);

}  // namespace quibrel::wmv
