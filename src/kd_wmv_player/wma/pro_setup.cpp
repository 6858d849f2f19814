// WMA Pro decoder creation: stream checks, frame and subframe sizes, band layouts, transforms,
// windows and code tables.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "kd_wmv_player/wma/pro_decoder.h"
#include "kd_wmv_player/wma/wmapro_tables.h"

namespace quibrel::wma {

namespace {

// Upper band edges in Hz, in ascending order. create turns them into coefficient positions for
// each block size.
constexpr std::uint32_t kProCriticalFreqs[28] = {100,  200,  300,  400,  510,  630,  770,   920,   1080,  1270,
                                                 1480, 1720, 2000, 2320, 2700, 3150, 3700,  4400,  5300,  6400,
                                                 7700, 9500, 12000, 15500, 20675, 28575, 41375, 63875};

// Setting the lowest bit makes an input of 0 return 0 and changes no other result: 4096 gives 12,
// 5 gives 2.
int floor_log2(std::uint32_t v) { return 31 - std::countl_zero(v | 1u); }

// Does no bounds check, so the caller must make sure that o + 1 is inside the vector. create
// checks for 18 bytes and reads no further than byte 15.
std::uint32_t le16(const std::vector<std::uint8_t>& e, std::size_t o) {
  return static_cast<std::uint32_t>(e[o] | (e[o + 1] << 8));
}

}  // namespace

WmaResult<WmaVlc> build_wma_pro_vlc(int bits, std::span<const std::uint8_t> lengths,
                                    std::span<const std::uint16_t> symbols, std::int16_t offset) {
  const std::vector<std::uint16_t> copy(symbols.begin(), symbols.end());
  const WmaList sl = WmaList::of<std::uint16_t>(copy);
  return WmaVlc::build_from_lengths(bits, lengths.size(), WmaList{lengths.data(), 1, 1}, &sl, offset);
}

// A failed build is kept just like a good one, so later calls return the same error without trying
// again.
WmaResult<WmaProVlcSet> init_wma_pro_vlcs() {
  // Built once from constant data; every decoder gets a copy.
  static const WmaResult<WmaProVlcSet> built = []() -> WmaResult<WmaProVlcSet> {
    WmaProVlcSet v;
    WMA_ASSIGN(v.scale_factor, build_wma_pro_vlc(8, kWmaProScaleFactorLengths, kWmaProScaleFactorSymbols, -60));
    WMA_ASSIGN(v.scale_factor_run_level,
               build_wma_pro_vlc(9, kWmaProScaleFactorRunLevelLengths, kWmaProScaleFactorRunLevelSymbols, 0));
    WMA_ASSIGN(v.coefficient[0], build_wma_pro_vlc(9, kWmaProCoefficient0Lengths, kWmaProCoefficient0Symbols, 0));
    WMA_ASSIGN(v.coefficient[1], build_wma_pro_vlc(9, kWmaProCoefficient1Lengths, kWmaProCoefficient1Symbols, 0));
    WMA_ASSIGN(v.vec4, build_wma_pro_vlc(9, kWmaProVec4Lengths, kWmaProVec4Symbols, -1));
    WMA_ASSIGN(v.vec2, build_wma_pro_vlc(9, kWmaProVec2Lengths, kWmaProVec2Symbols, -1));
    WMA_ASSIGN(v.vec1, build_wma_pro_vlc(9, kWmaProVec1Lengths, kWmaProVec1Symbols, 0));
    return v;
  }();
  return built;
}

// Validates the stream fields first, then derives the frame size, and from that the band layouts
// and cutoffs. Later steps index fixed tables with these values, so the range checks must stay
// ahead of them.
WmaResult<WmaProDecoder> WmaProDecoder::create(const AsfAudioStream& s) {
  WmaProDecoder d;
  if (s.format_tag != 0x0162) {
    return unsupported(fmt::format("WMA Pro decoder requires format tag 0x0162, got 0x{:04x}", s.format_tag));
  }
  if (s.block_align == 0) return invalid_data("WMA Pro block_align is zero");
  // A rate of 0 would divide by zero in the band layout.
  if (s.sample_rate == 0) return invalid_data("WMA Pro sample rate is zero");
  const auto& ex = s.extradata;
  if (ex.size() < 18) return invalid_data(fmt::format("WMA Pro extradata too short: {} < 18", ex.size()));
  const std::uint32_t bps = le16(ex, 0);
  if (bps == 0 || bps > 32) return unsupported(fmt::format("WMA Pro bits per sample {}", bps));
  d.bits_per_sample_ = static_cast<int>(bps);
  // The channel mask is stored as two 16-bit halves, low half first. A mask of zero falls back to
  // the stream's channel count. A mask naming more channels than the stream has is refused; one
  // naming fewer sets the count.
  const std::uint32_t mask = le16(ex, 2) | (le16(ex, 4) << 16);
  const int count = mask ? std::popcount(mask) : s.channels;
  if (count == 0 || count > 8 || count > s.channels) {
    return unsupported(fmt::format("WMA Pro channel layout: stream={}, mask=0x{:08x}", s.channels, mask));
  }
  d.num_channels_ = count;
  const std::uint32_t flags = le16(ex, 14);
  const std::uint32_t rate = s.sample_rate;
  d.sample_rate_ = rate;
  // The frame size as a power of two: 44100 Hz gives 11, so 2048 samples. Flag value 2 doubles
  // that to 4096, 4 halves it and 6 quarters it.
  int bits = rate <= 16000 ? 9 : rate <= 22050 ? 10 : rate <= 48000 ? 11 : rate <= 96000 ? 12 : 13;
  switch (flags & 6) {
    case 2:
      ++bits;
      break;
    case 4:
      --bits;
      break;
    case 6:
      bits -= 2;
      break;
    default:
      break;
  }
  // 13 is the largest size for which a transform and window are built below.
  if (bits > 13) return unsupported(fmt::format("WMA Pro {}-bit frame size", bits));
  d.samples_per_frame_ = 1 << bits;
  // The number of times a frame can be halved. The smallest block must keep 64 samples, the
  // smallest transform: a frame of 128 allows t = 1 but not t = 2.
  const int t = static_cast<int>((flags >> 3) & 7);
  if (t > 5) return invalid_data("WMA Pro too many subframes");
  d.min_samples_per_subframe_ = d.samples_per_frame_ >> t;
  if (d.min_samples_per_subframe_ < 64) return invalid_data("WMA Pro subframe too small");
  d.max_subframes_ = 1 << t;
  d.num_block_sizes_ = t + 1;
  d.max_subframe_len_bit_ = t == 2 || t == 4;
  // Yields 1 bit for t of 0 or 1, 2 bits for 2 or 3, and 3 bits for 4 or 5.
  d.subframe_len_bits_ = floor_log2(static_cast<std::uint32_t>(std::max(t, 1))) + 1;
  d.block_align_ = s.block_align;
  d.log2_frame_size_ = floor_log2(s.block_align) + 4;

  // Builds one band layout per block size, with edges rounded to multiples of 4. At 44100 Hz and n
  // = 2048, 100 Hz gives 9 + 2 = 11, cut to 8, and 200 Hz gives 18 + 2 = 20.
  for (int i = 0; i <= t; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const std::uint64_t n = static_cast<std::uint64_t>(d.samples_per_frame_ >> i);
    auto& off = d.band_offsets_[ii];
    off[0] = 0;
    int band = 1;
    for (int x = 0; x < 28 && band <= 28; ++x) {
      std::uint64_t o = (kProCriticalFreqs[x] * 2 * n) / rate + 2;
      o &= ~std::uint64_t{3};
      // In short blocks neighbouring edges can round to the same position. Keeping only rising
      // ones avoids empty bands, so small blocks have fewer bands.
      if (o > static_cast<std::uint64_t>(off[static_cast<std::size_t>(band - 1)])) {
        off[static_cast<std::size_t>(band++)] = static_cast<int>(o);
      }
      if (o >= n) break;
    }
    // The last edge is moved to n, so the bands cover the block exactly, whether the loop passed n
    // or ran out of frequencies.
    off[static_cast<std::size_t>(band - 1)] = static_cast<int>(n);
    d.num_bands_[ii] = band - 1;
    // A very high sample rate can round every edge down to 0, which leaves no band.
    if (d.num_bands_[ii] == 0) return invalid_data("WMA Pro scale-factor bands invalid");
  }
  // For each band b of block size i, finds the band of block size x that covers the same
  // frequency, so values can be carried between block sizes.
  for (int i = 0; i <= t; ++i) {
    const auto& oi = d.band_offsets_[static_cast<std::size_t>(i)];
    for (int b = 0; b < d.num_bands_[static_cast<std::size_t>(i)]; ++b) {
      // The band's middle, scaled to full-frame positions. For i = 0 and edges 8 and 20 it is 27
      // >> 1 = 13, which falls into band 1 of the layout 0, 8, 20.
      const int mid = ((oi[static_cast<std::size_t>(b)] + oi[static_cast<std::size_t>(b + 1)] - 1) << i) >> 1;
      for (int x = 0; x <= t; ++x) {
        const auto& ox = d.band_offsets_[static_cast<std::size_t>(x)];
        int v = 0;
        while (v < 28 && (ox[static_cast<std::size_t>(v + 1)] << x) < mid) ++v;
        d.sf_offsets_[static_cast<std::size_t>(i)][static_cast<std::size_t>(x)][static_cast<std::size_t>(b)] = v;
      }
    }
  }
  // Covers block lengths from 64 to 8192, stored at index k - 6. The scale also divides by the
  // sample range: for 16 bits and k = 11 it is 1 / 1024 / 32768.
  for (int k = 6; k <= 13; ++k) {
    const double scale = 1.0 / std::ldexp(1.0, k - 1) / std::ldexp(1.0, d.bits_per_sample_ - 1);
    d.mdct_[static_cast<std::size_t>(k - 6)] = Mdct(std::size_t{1} << k, scale);
    const int n = 1 << k;
    auto& w = d.windows_[static_cast<std::size_t>(k - 6)];
    w.resize(static_cast<std::size_t>(n));
    for (int m = 0; m < n; ++m) {
      // A rising quarter sine. The squares of w[m] and w[n - 1 - m] add up to 1, so overlapping
      // halves keep their level.
      w[static_cast<std::size_t>(m)] =
          static_cast<float>(std::sin((m + 0.5) * std::numbers::pi / (2.0 * static_cast<double>(n))));
    }
  }
  for (int i = 0; i <= t; ++i) {
    const std::uint64_t n = static_cast<std::uint64_t>(d.samples_per_frame_ >> i);
    // At 44100 Hz and n = 2048 this gives 967269 / 44100 = 21. For n = 64 it gives 2, which the
    // clamp raises to 4.
    std::uint64_t c = (440 * n + 3 * (rate >> 1) - 1) / rate;
    c = std::clamp<std::uint64_t>(c, 4, n);
    d.subwoofer_cutoffs_[static_cast<std::size_t>(i)] = static_cast<int>(c);
  }
  // The channel's index is the number of lower mask bits that are set: mask 0x3f gives 3.
  if (mask & 8) d.lfe_channel_ = std::popcount(mask & 7u);
  WMA_ASSIGN(d.vlc_, init_wma_pro_vlcs());
  d.channels_.resize(static_cast<std::size_t>(d.num_channels_));
  // Silent history and a full-length previous block give the first frame something defined to
  // overlap with.
  for (auto& ch : d.channels_) {
    ch.out.assign(kWmaProOutSize, 0.0f);
    ch.prev_block_len = d.samples_per_frame_;
  }
  // Decides whether decode_packet_one reads frames by their length or leaves them to the
  // reservoir.
  d.len_prefix_ = (flags & 0x40) != 0;
  d.drc_ = (flags & 0x80) != 0;
  d.tmp_.assign(8192, 0.0f);
  d.band_factor_cache_.assign(2 * WmaProDecoder::kPowCacheHalf, 0.0f);
  return d;
}

}  // namespace quibrel::wma
