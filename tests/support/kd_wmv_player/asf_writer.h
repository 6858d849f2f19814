// AsfWriter: builds ASF files for tests (header objects, stream properties, data packets with
// single, multiple and compressed payloads, fragments and deliberately damaged fields).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quibrel::wmv::test {

struct AsfPayloadSpec {
  uint8_t stream = 1;
  bool key = false;
  uint32_t object_number = 0;
  uint32_t offset = 0;               // Offset Into Media Object (the pts for compressed payloads)
  std::vector<uint8_t> replicated;   // replicated data as written (size 8+: object size, pts, ...)
  std::vector<uint8_t> data;         // payload bytes (for compressed payloads the sub-payload run)
};

struct AsfPacketSpec {
  std::vector<AsfPayloadSpec> payloads;
  bool error_correction = true;
  std::optional<bool> multiple;            // default: more than one payload
  std::optional<uint32_t> packet_length;   // default: the packet size (written as a word)
  std::optional<uint32_t> padding;         // default: fills the packet
  uint8_t payload_length_type = 2;         // multiple payloads: 1 byte, 2 word, 3 dword
  std::optional<uint32_t> length_override; // multiple payloads: writes this payload length for the last payload
};

class AsfWriter {
 public:
  uint32_t packet_size = 256;
  std::optional<uint32_t> min_packet_size;  // default: packet_size
  uint64_t preroll_ms = 0;
  uint64_t play_duration_100ns = 0;
  bool write_file_properties = true;

  void add_video_stream(uint8_t number, uint32_t fourcc, int32_t width, int32_t height,
                        const std::vector<uint8_t>& extradata);
  // spread: {span, virtual packet length, virtual chunk length}, written when present.
  struct Spread {
    uint8_t span;
    uint16_t packet_len;
    uint16_t chunk_len;
  };
  void add_audio_stream(uint8_t number, uint16_t format_tag, uint16_t channels, uint32_t sample_rate,
                        uint32_t avg_bytes_per_sec, uint16_t block_align, uint16_t bits_per_sample,
                        const std::vector<uint8_t>& extradata, std::optional<Spread> spread = std::nullopt);
  // An arbitrary extra header object (GUID bytes + body).
  void add_header_object(const std::vector<uint8_t>& guid, const std::vector<uint8_t>& body);

  // One packet of exactly packet_size bytes (longer contents are not cut).
  std::vector<uint8_t> make_packet(const AsfPacketSpec& desc) const;
  void add_packet(const std::vector<uint8_t>& packet) { packets_.push_back(packet); }
  void add_packet(const AsfPacketSpec& desc) { packets_.push_back(make_packet(desc)); }
  // Splits an object into fragments with 8-byte replicated data, one packet each.
  void add_media_object(uint8_t stream, bool key, uint32_t object_number, uint32_t pts_ms,
                        const std::vector<uint8_t>& data);
  std::vector<uint8_t> finish() const;

  static std::vector<uint8_t> replicated(uint32_t object_size, uint32_t pts);
  static std::vector<uint8_t> guid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4);

 private:
  std::vector<std::vector<uint8_t>> header_objects_;
  std::vector<std::vector<uint8_t>> packets_;
};

}  // namespace quibrel::wmv::test
