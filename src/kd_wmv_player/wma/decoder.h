// WMA version 1 and 2 decoder: set-up, superframes with the bit reservoir, frames and blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kd_wmv_player/wma/asf_stream.h"
#include "kd_wmv_player/wma/audio_block.h"
#include "kd_wmv_player/wma/bitstream.h"
#include "kd_wmv_player/wma/mdct.h"
#include "kd_wmv_player/wma/vlc.h"

namespace quibrel::wma {

// Block sizes are indexed by bsize, the number of times the frame length is halved: with
// 2048-sample frames, bsize 0 is 2048 and bsize 2 is 512, so five sizes reach down to 128.
inline constexpr int kWmaMaxBlockSizes = 5;
inline constexpr int kWmaMaxBands = 25;
inline constexpr int kWmaMaxNoiseBands = 16;
inline constexpr std::size_t kWmaReservoirCapacity = 32768;
// Must stay a power of two, because next_noise() wraps its index with size - 1 as a mask.
inline constexpr std::size_t kWmaNoiseTableSize = 8192;

// Keeps overlap, envelopes and block lengths from one frame to the next, so frames have to be
// decoded in stream order with the same object.
class WmaDecoder {
 public:
  // Checks the stream description and builds every table; fails with the text of the first
  // failing check.
  static WmaResult<WmaDecoder> create(const AsfAudioStream& stream);

  // One reassembled media object (or an empty span: end of stream). Returns the samples of the
  // frames finished by this call, or nothing.
  WmaResult<std::optional<WmaAudioBlock>> decode_superframe(std::span<const std::uint8_t> data,
                                                            std::uint32_t pts_ms);
  // Decodes one frame; writes frame_len samples per channel at `offset` of out[c].
  WmaStatus decode_frame(WmaBitReader& r, float* const* out, std::size_t offset);

  // Set-up results.
  int version() const noexcept { return version_; }
  int channels() const noexcept { return channels_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  int frame_bits() const noexcept { return frame_bits_; }
  int frame_len() const noexcept { return frame_len_; }
  int block_size_count() const noexcept { return block_size_count_; }
  int tail_field_bits() const noexcept { return tail_field_bits_; }
  bool envelope_vlc_on() const noexcept { return envelope_vlc_on_; }
  bool reservoir_on() const noexcept { return reservoir_on_; }
  bool variable_blocks_on() const noexcept { return variable_blocks_on_; }
  bool noise_on() const noexcept { return noise_on_; }
  float noise_freq() const noexcept { return noise_freq_; }
  int coefficient_pair() const noexcept { return pair_; }
  int coded_start() const noexcept { return coded_start_; }
  // Indexes without a check; bsize has to lie in 0 to block_size_count() - 1.
  int coded_end(int bsize) const noexcept { return coded_end_[static_cast<std::size_t>(bsize)]; }
  int noise_start(int bsize) const noexcept { return noise_start_[static_cast<std::size_t>(bsize)]; }
  // Covers the band_count_ entries in use. The span points into this object, so it must not
  // outlive the decoder or be kept across a move of it.
  std::span<const std::uint16_t> band_widths(int bsize) const noexcept {
    return {band_widths_[static_cast<std::size_t>(bsize)].data(), static_cast<std::size_t>(band_count_[static_cast<std::size_t>(bsize)])};
  }
  std::span<const std::uint16_t> noise_band_widths(int bsize) const noexcept {
    return {noise_band_widths_[static_cast<std::size_t>(bsize)].data(),
            static_cast<std::size_t>(noise_band_count_[static_cast<std::size_t>(bsize)])};
  }
  std::span<const float> window(int bsize) const noexcept { return windows_[static_cast<std::size_t>(bsize)]; }
  std::span<const float> noise_values() const noexcept { return noise_values_; }
  std::size_t reservoir_fill() const noexcept { return reservoir_fill_; }
  bool flushed() const noexcept { return flushed_; }

 private:
  WmaDecoder() = default;
  // Decodes one block through reader_, adds its sound to frame_accum_ and advances block_pos_;
  // decode_frame() repeats it until the frame is full.
  WmaStatus decode_block();
  WmaStatus decode_exponents_vlc(int ch);
  void decode_exponents_lsp(int ch);
  WmaStatus decode_coefficients(WmaBitReader& r, int ch, int table, int escape_bits);
  void reconstruct(int ch, int total_gain);
  // Returns true once block_pos_ has reached the frame length.
  bool synthesize_block(int bsize);
  WmaStatus decode_one_superframe(std::span<const std::uint8_t> sf, std::vector<float>& out);
  // Steps through the table one value at a time; after index 8191 comes 0.
  float next_noise() noexcept {
    const float v = noise_values_[noise_pos_];
    noise_pos_ = (noise_pos_ + 1) & (kWmaNoiseTableSize - 1);
    return v;
  }

  // Stream constants.
  int version_ = 2;
  int channels_ = 1;
  std::uint32_t sample_rate_ = 0;
  std::uint32_t bit_rate_ = 0;
  std::size_t block_align_ = 0;
  bool envelope_vlc_on_ = false;
  bool reservoir_on_ = false;
  bool variable_blocks_on_ = false;
  bool noise_on_ = false;
  // Base-2 logarithm of frame_len_ (11 for 2048). decode_block() derives block lengths from it, so
  // the two have to change together.
  int frame_bits_ = 11;
  int frame_len_ = 2048;
  int block_size_count_ = 1;
  int tail_field_bits_ = 0;
  float noise_freq_ = 0.0f;
  int pair_ = 2;

  // Band layout.
  std::array<std::array<std::uint16_t, kWmaMaxBands>, kWmaMaxBlockSizes> band_widths_{};
  std::array<int, kWmaMaxBlockSizes> band_count_{};
  int coded_start_ = 0;
  std::array<int, kWmaMaxBlockSizes> coded_end_{};
  std::array<int, kWmaMaxBlockSizes> noise_start_{};
  std::array<std::array<std::uint16_t, kWmaMaxNoiseBands>, kWmaMaxBlockSizes> noise_band_widths_{};
  std::array<int, kWmaMaxBlockSizes> noise_band_count_{};

  // Tables.
  std::array<std::vector<float>, kWmaMaxBlockSizes> windows_;
  std::array<Mdct, kWmaMaxBlockSizes> mdct_;
  std::array<WmaVlc, 2> spectrum_vlc_;
  // Run and level tables indexed by spectrum code, held as plain pointers that this object does
  // not free. Entry 1 serves the second channel of a mid/side block, entry 0 the other cases.
  std::array<const std::uint16_t*, 2> spectrum_runs_{};
  std::array<const float*, 2> spectrum_levels_{};
  WmaVlc envelope_vlc_;
  std::vector<float> lsp_cosines_;
  std::vector<float> root4_exp_, root4_base_, root4_slope_;
  std::array<std::array<float, 16>, 10> lsp_codebook_{};
  // Indexed by exponent + 60, so exponents run from -60 to 95.
  std::array<float, 156> exponent_values_{};
  WmaVlc band_gain_vlc_;
  float noise_level_ = 0.0f;
  std::vector<float> noise_values_;

  // Block decoding state.
  WmaBitReader* reader_ = nullptr;
  // Base-2 logarithms. The neighbours' lengths pick the window slopes on either side of the
  // current block.
  int block_len_bits_ = 0, prev_block_len_bits_ = 0, next_block_len_bits_ = 0;
  // When set, the next variable-length block reads all three lengths; after that one is read per
  // block and the others shift along.
  bool lengths_restart_ = true;
  int block_len_ = 0;
  int block_pos_ = 0;
  std::size_t noise_pos_ = 0;
  std::array<bool, 2> channel_present_{};
  std::array<std::array<bool, kWmaMaxNoiseBands>, 2> noise_band_on_{};
  std::array<std::array<int, kWmaMaxNoiseBands>, 2> noise_band_gain_{};
  // Survives from block to block, since a short block may reuse the last envelope; envelope_size_
  // records the size index it was decoded at.
  std::array<std::vector<float>, 2> exponents_;
  // Largest value in exponents_, used as a divisor when the spectrum is scaled.
  std::array<float, 2> envelope_peak_{1.0f, 1.0f};
  std::array<int, 2> envelope_size_{};
  std::array<bool, 2> envelope_ready_{};
  std::array<std::vector<float>, 2> decoded_values_;
  std::array<std::vector<float>, 2> spectrum_;
  // Coefficients expected from the run-level data: the coded range less the bands replaced by
  // noise.
  std::array<int, 2> coded_count_{};
  bool mid_side_ = false;
  // Two frames per channel: the first becomes finished sound, the second is the overlap carried
  // into the next frame.
  std::array<std::vector<float>, 2> frame_accum_;
  // Used by the channels in turn; a mid/side block without a side signal relies on channel 0's
  // output still being here.
  std::vector<float> imdct_out_;

  // Superframe state.
  std::vector<std::uint8_t> pending_;
  bool pending_time_known_ = false;
  std::uint32_t pending_time_ = 0;
  std::vector<std::uint8_t> reservoir_;
  std::size_t reservoir_fill_ = 0;
  int reservoir_skip_ = 0;
  bool flushed_ = false;
  std::array<std::vector<float>, 2> frame_out_;
};

}  // namespace quibrel::wma
