/*
 * Reads the first four bytes of an MPEG audio frame and turns their index fields into a codec tag
 * and the length of the whole frame in bytes. It keeps no state, and a combination the tables have
 * no entry for gives nullopt.
 */
#include "kd_mpeg2_decoder/audio.h"

namespace quibrel::mpeg2 {
namespace {

constexpr std::uint32_t kRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};

// kbit/s by bitrate_index 1..14.
constexpr std::uint32_t kMpeg1Layer1[14] = {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr std::uint32_t kMpeg1Layer2[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr std::uint32_t kMpeg1Layer3[14] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::uint32_t kMpeg2Layer1[14] = {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr std::uint32_t kMpeg2Layer23[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

}  // namespace

std::optional<MpaFrameHeader> parse_mpa_header(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] < 0xE0) return std::nullopt;
  // Version 3 is MPEG-1, 2 is MPEG-2 and 0 is MPEG-2.5. Layer bits count backwards: 3 is Layer I,
  // 1 is Layer III.
  const int version = (b[1] >> 3) & 3;
  const int layer = (b[1] >> 1) & 3;
  if (version == 1 || layer == 0) return std::nullopt;
  const int bitrate_index = b[2] >> 4;
  const int freq = (b[2] >> 2) & 3;
  const std::uint32_t padding = (b[2] >> 1) & 1;
  if (bitrate_index < 1 || bitrate_index > 14 || freq == 3) return std::nullopt;
  const int v = version == 3 ? 0 : (version == 2 ? 1 : 2);
  const std::uint32_t rate = kRates[v][freq];
  const int li = bitrate_index - 1;
  std::uint32_t kbps;
  if (v == 0) {
    kbps = layer == 3 ? kMpeg1Layer1[li] : (layer == 2 ? kMpeg1Layer2[li] : kMpeg1Layer3[li]);
  } else {
    kbps = layer == 3 ? kMpeg2Layer1[li] : kMpeg2Layer23[li];
  }
  MpaFrameHeader h;
  if (layer == 3) {
    h.frame_length = (12000 * kbps / rate + padding) * 4;
    h.codec = kCodecMpegLayer1;
  } else if (layer == 2) {
    h.frame_length = 144000 * kbps / rate + padding;
    h.codec = kCodecMpegLayer2;
  } else {
    // Below MPEG-1 a Layer III frame holds half the samples: 64 kbit/s at 22050 Hz gives 208
    // bytes.
    h.frame_length = (v == 0 ? 144000 : 72000) * kbps / rate + padding;
    h.codec = kCodecMpegLayer3;
  }
  return h;
}

}  // namespace quibrel::mpeg2
