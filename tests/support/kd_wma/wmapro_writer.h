// A WMA Pro stream writer for tests. Scale factors and coefficients are random (chosen by a seed)
// and written with the decoder's code tables, so that every bitstream feature can be reached and
// compared against a reference decoder.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kd_wmv_player/asf.h"

namespace quibrel::wma::test {

struct WmaProWriterConfig {
  std::uint16_t channels = 2;
  std::uint32_t channel_mask = 0;  // 0: none written
  std::uint32_t sample_rate = 44100;
  std::uint16_t bits_per_sample = 16;
  std::uint16_t decode_flags = 0x18;  // bits 1-2 frame size, 3-5 log2 max subframes, 6 length prefix
  std::uint16_t block_align = 0;      // 0: chosen by the writer
  int frames = 12;
  std::uint32_t seed = 1;
  int seq_gap_at = -1;  // packet index whose sequence number jumps
  // Feature rates in percent.
  int variable_tiling = 70;
  int transmit = 90;
  int transform = 70;
  int angle_matrix = 40;
  int quant_escape = 10;
  int sf_update = 50;
  int vec_flag = 30;
  int escapes = 8;
  int skips = 20;
  int fill_bits = 20;
  int quant_base = -25;  // added to the quantiser step (keeps the output near full scale)
};

struct WmaProWrittenStream {
  wmv::AsfAudioStream stream;
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint32_t> pts_ms;
  int frames_written = 0;
  // Features reached.
  int subframes = 0, short_subframes = 0, groups_transform = 0, angle_matrices = 0, default_matrices = 0,
      band_flags_partial = 0, quant_escapes = 0, sf_plain = 0, sf_run_level = 0, sf_resampled = 0, vec4 = 0,
      vec2 = 0, vec1 = 0, vec1_large = 0, run_level = 0, rl_escapes = 0, vec_count_flag = 0, skips = 0,
      straddling = 0, fill_bits = 0, postproc = 0, rl_by_zero_run = 0;
};

WmaProWrittenStream write_wmapro_stream(const WmaProWriterConfig& cfg);
std::vector<std::uint8_t> wrap_wmapro_asf(const WmaProWrittenStream& s);

}  // namespace quibrel::wma::test

namespace quibrel::wma::test {

enum class ProVlc { ScaleFactor, ScaleFactorRunLevel, Coefficient0, Coefficient1, Vec4, Vec2, Vec1 };
// The canonical code (value, length) of a listed symbol of one of the WMA Pro code lists.
std::pair<std::uint32_t, int> wmapro_code(ProVlc vlc, int listed_symbol);

}  // namespace quibrel::wma::test
