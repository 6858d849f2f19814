// WMA Pro decoder: set-up, frames and subframes, reconstruction and the packet layer.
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

// Holds the state that takes WMA Pro audio from bits to samples. The channel records keep the
// frame's tiling, the quantiser state and one sample buffer in which coefficients, transformed
// blocks and finished samples take turns. decode_frame reads the tiling, runs decode_subframe
// until the channels cover the frame, then copies the finished samples out. Channel groups live
// for a single subframe, while sample buffers, previous block lengths and the skip flag pass from
// frame to frame, so frames must be decoded in stream order.
inline constexpr std::size_t kWmaProMaxChannels = 8;
inline constexpr std::size_t kWmaProMaxBands = 29;
// Room for a frame and a half, since a block is written half a frame late: 12288 samples serve
// frames of up to 8192.
inline constexpr std::size_t kWmaProOutSize = 12288;
inline constexpr std::uint64_t kWmaProReservoirBits = 0x40000;

struct WmaProVlcSet {
  WmaVlc scale_factor;
  WmaVlc scale_factor_run_level;
  std::array<WmaVlc, 2> coefficient;
  WmaVlc vec4, vec2, vec1;
};

// Builds one VLC from lengths and listed symbols in code order, adding `offset` to every symbol.
WmaResult<WmaVlc> build_wma_pro_vlc(int bits, std::span<const std::uint8_t> lengths,
                                    std::span<const std::uint16_t> symbols, std::int16_t offset);
WmaResult<WmaProVlcSet> init_wma_pro_vlcs();

struct WmaProChannel {
  // At the end of a frame its first samples_per_frame values are finished; the half frame behind
  // them still awaits overlap and is moved to the front.
  std::vector<float> out;  // kWmaProOutSize samples
  // Length of the block before the next one, also across frames. overlap_add rejects anything
  // below 64, so the zero default must be replaced before the first subframe.
  int prev_block_len = 0;
  std::array<int, 32> subframe_len{};
  std::array<int, 32> subframe_offset{};
  int num_subframes = 0;
  int cur_subframe = 0;
  int decoded_samples = 0;
  // Two rows used in turn: newly sent factors go to the other row, then scale_factor_row flips to
  // it.
  std::array<std::array<int, kWmaProMaxBands>, 2> saved_scale_factors{};
  int scale_factor_row = 0;
  int saved_block_size = 0;
  // Coefficients open to the vector codes: a sent multiple of four, or the whole subframe length.
  int num_vec_coeffs = 0;
  int quant_step = 0;
  int scale_factor_step = 1;
  int max_scale_factor = 0;
  std::array<int, kWmaProMaxBands> scale_factors{};
  bool transmit_coefs = false;
  bool grouped = false;
  // False until factors are first sent in a frame. It selects absolute coding before that and
  // run-level changes to the saved set after it.
  bool reuse_sf = false;
};

struct WmaProChannelGroup {
  // The order of this list fixes which channel belongs to which row and column of the matrix.
  std::vector<int> channels;
  bool transform = false;
  std::vector<float> matrix;  // n x n, row-major
  std::array<bool, kWmaProMaxBands> band_flags{};
};

using WmaProFrame = std::vector<std::vector<float>>;

class WmaProDecoder {
 public:
  static WmaResult<WmaProDecoder> create(const AsfAudioStream& stream);

  // The packet layer: one media object, or an empty span for the flush.
  WmaResult<std::optional<WmaAudioBlock>> decode_packet(std::span<const std::uint8_t> data, std::uint32_t pts_ms);

  struct FrameResult {
    bool more_frames = false;
    // Left empty for the frame decoded while skip_frame_ is set; that frame still runs in full,
    // because the next one needs its overlap.
    std::optional<WmaProFrame> frame;
  };
  WmaResult<FrameResult> decode_frame(WmaBitReader& r, std::uint64_t frame_bits);
  static void decode_decorrelation_matrix(WmaBitReader& r, WmaProChannelGroup& g);
  static std::optional<WmaAudioBlock> interleave_frames(int channels, std::uint32_t sample_rate,
                                                        const std::vector<WmaProFrame>& frames, std::uint32_t pts_ms);

  int channels() const noexcept { return num_channels_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  int samples_per_frame() const noexcept { return samples_per_frame_; }
  int bits_per_sample() const noexcept { return bits_per_sample_; }
  int max_subframes() const noexcept { return max_subframes_; }
  int num_block_sizes() const noexcept { return num_block_sizes_; }
  int min_samples_per_subframe() const noexcept { return min_samples_per_subframe_; }
  int subframe_len_bits() const noexcept { return subframe_len_bits_; }
  bool max_subframe_len_bit() const noexcept { return max_subframe_len_bit_; }
  int log2_frame_size() const noexcept { return log2_frame_size_; }
  std::optional<int> lfe_channel() const noexcept { return lfe_channel_; }
  bool len_prefix() const noexcept { return len_prefix_; }
  int band_count(int bsize) const noexcept { return num_bands_[static_cast<std::size_t>(bsize)]; }
  // Spans one entry more than there are bands, so band b runs from entry b to entry b + 1; 29
  // bands thus need the 30 entries of the array.
  std::span<const int> band_offsets(int bsize) const noexcept {
    return {band_offsets_[static_cast<std::size_t>(bsize)].data(), static_cast<std::size_t>(num_bands_[static_cast<std::size_t>(bsize)] + 1)};
  }
  // For band b of block size i, gives the band of block size x whose saved factor applies. The
  // indices are not range-checked.
  int scale_factor_map(int i, int x, int b) const noexcept {
    return sf_offsets_[static_cast<std::size_t>(i)][static_cast<std::size_t>(x)][static_cast<std::size_t>(b)];
  }
  int subwoofer_cutoff(int bsize) const noexcept { return subwoofer_cutoffs_[static_cast<std::size_t>(bsize)]; }
  const WmaProChannel& channel(int c) const { return channels_[static_cast<std::size_t>(c)]; }
  WmaProChannel& channel(int c) { return channels_[static_cast<std::size_t>(c)]; }
  bool skip_frame() const noexcept { return skip_frame_; }
  bool packet_loss() const noexcept { return packet_loss_; }
  std::uint64_t reservoir_bits() const noexcept { return reservoir_bits_; }

  // Exposed for tests of the reconstruction steps.
  WmaStatus overlap_add(std::span<const int> chans, int position, int length);
  void inverse_channel_transform(std::span<WmaProChannelGroup> groups, int position, int length,
                                 std::span<const int> offsets, int band_count);

 private:
  WmaProDecoder() = default;
  WmaStatus decode_tiling(WmaBitReader& r);
  WmaStatus decode_channel_groups(WmaBitReader& r, std::span<const int> chans, int band_count,
                                  std::vector<WmaProChannelGroup>& groups);
  WmaStatus decode_scale_factors(WmaBitReader& r, std::span<const int> chans, int band_count, int bsize);
  WmaStatus decode_coefficients(WmaBitReader& r, int ch, int position, int length, bool vec_flag);
  WmaStatus decode_subframe(WmaBitReader& r, std::uint64_t frame_bits);
  WmaStatus decode_packet_one(std::span<const std::uint8_t> packet, std::vector<WmaProFrame>& frames);

  std::optional<int> lfe_channel_;
  // Indexed by log2(length) - 6, as windows_ is: 64 samples use entry 0 and 8192 use entry 7. Each
  // Mdct writes to its own work buffers even in const calls, so one decoder must not run on two
  // threads at once.
  std::array<Mdct, 8> mdct_;
  std::array<std::vector<float>, 8> windows_;
  WmaProVlcSet vlc_;
  std::vector<WmaProChannel> channels_;
  std::vector<std::uint8_t> reservoir_;
  std::uint64_t reservoir_bits_ = 0;
  std::vector<std::uint8_t> input_;
  bool has_pts_ = false;
  std::uint32_t stored_pts_ = 0;
  int num_channels_ = 0;
  std::size_t block_align_ = 0;
  int bits_per_sample_ = 0;
  int log2_frame_size_ = 0;
  int samples_per_frame_ = 0;
  int max_subframes_ = 0;
  int subframe_len_bits_ = 0;
  int min_samples_per_subframe_ = 0;
  int num_block_sizes_ = 0;
  std::array<int, 8> num_bands_{};
  std::array<std::array<int, 30>, 8> band_offsets_{};
  std::array<std::array<std::array<int, kWmaProMaxBands>, 8>, 8> sf_offsets_{};
  std::array<int, 8> subwoofer_cutoffs_{};
  std::uint32_t sample_rate_ = 0;
  bool have_seq_ = false;
  int prev_seq_ = 0;
  bool len_prefix_ = false;
  bool drc_ = false;
  bool max_subframe_len_bit_ = false;
  bool packet_loss_ = true;
  bool skip_frame_ = true;
  bool flushed_ = false;
  // Per-frame values.
  int start_skip_ = 0, end_skip_ = 0;
  // Scaled coefficients of one channel, the input of the inverse transform; it must hold the
  // longest subframe.
  std::vector<float> tmp_;
  // 10^(e / 20) for band exponents e in [-kPowCacheHalf, kPowCacheHalf), made on first use (0:
  // not yet made; every factor is positive).
  static constexpr int kPowCacheHalf = 2048;
  std::vector<float> band_factor_cache_;
};

}  // namespace quibrel::wma
