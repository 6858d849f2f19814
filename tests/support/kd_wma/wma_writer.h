// A WMA version 1/2 stream writer for tests. It needs no psychoacoustics: the exponents and
// coefficients are random, chosen by a seed, and written with the decoder's own code tables and
// set-up, so that every bitstream feature can be reached and compared against a reference decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kd_wmv_player/asf.h"

namespace quibrel::wma::test {

struct WmaWriterConfig {
  std::uint16_t tag = 0x0161;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 44100;
  std::uint32_t bit_rate = 128000;
  std::uint8_t flags = 0x01;      // bit 0 envelope VLC, bit 1 reservoir, bit 2 variable blocks, 3-4 sizes
  std::uint16_t block_align = 0;  // 0: chosen by the writer
  int frames = 20;
  std::uint32_t seed = 1;
  // Feature rates in percent.
  int mid_side = 50;
  int channel_coded = 90;
  int escapes = 5;
  int noise_bands = 30;
  int new_exponents = 50;   // short blocks sending new exponents
  int gain_min = 70, gain_max = 100;
  int short_blocks = 67;    // blocks drawn from all sizes rather than the full frame
  int fill = 60;            // share of coded coefficients written before the end-of-block code
};

struct WmaWrittenStream {
  wmv::AsfAudioStream stream;
  std::vector<std::vector<std::uint8_t>> superframes;  // one media object each
  std::vector<std::uint32_t> pts_ms;
  // Features the stream exercised (for test assertions).
  int lsp_exponents = 0, vlc_exponents = 0, reused_exponents = 0, escapes = 0, noise_bands = 0,
      mid_side_blocks = 0, short_blocks = 0, unequal_neighbours = 0, straddling_frames = 0,
      restarts = 0, uncoded_channels = 0, count_zero_superframes = 0;
};

// Writes a stream; fails (empty superframes) only when the configuration cannot be set up.
WmaWrittenStream write_wma_stream(const WmaWriterConfig& cfg);
// Wraps the stream into an ASF file.
std::vector<std::uint8_t> wrap_asf(const WmaWrittenStream& s);

}  // namespace quibrel::wma::test
