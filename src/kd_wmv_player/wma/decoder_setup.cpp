// WMA version 1/2 decoder creation: stream checks, sizes, band layouts and tables.
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "kd_wmv_player/wma/decoder.h"
#include "kd_wmv_player/wma/wma_tables.h"

namespace quibrel::wma {

namespace {

// Single precision, like the sine and cosine tables built from it below.
constexpr float kPi = 3.1415927f;
// A signed 32-bit value times this spans about -1.732 to 1.732 (2147483648 * 8.0654899e-10).
// Values spread evenly over that range have an RMS near 1, so noise_level_ sets the RMS of the
// finished noise table.
constexpr float kNoiseK = 8.0654899e-10f;

// Upper band edges in Hz, in ascending order. create() maps an edge to coefficient 2 * block_len *
// f / rate, which puts half the sample rate at block_len, and stops at the first edge that reaches
// the end of the block.
constexpr std::uint16_t kCriticalFreqs[25] = {100,  200,  300,  400,  510,  630,  770,  920,  1080,
                                              1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400,
                                              5300, 6400, 7700, 9500, 12000, 15500, 24500};

struct BandRow {
  std::initializer_list<std::uint16_t> widths;
};

// Version 2 exponent bands for the rates 44,100, 32,000 and 22,050; row a serves 128 << a.
const std::initializer_list<std::uint16_t> kBands44k[3] = {
    {4, 4, 4, 4, 4, 8, 8, 8, 12, 16, 20, 36},
    {4, 8, 4, 8, 8, 4, 8, 8, 12, 12, 12, 24, 28, 40, 76},
    {4, 8, 8, 4, 12, 12, 8, 8, 24, 16, 20, 24, 32, 40, 60, 80, 152}};
// The widths in each row of these three tables add up to the row's block length, here
// 4+4+8+4+4+12+16+24+20+28+4 = 128 for row 0. The bands are laid end to end over the block, so an
// edited row has to keep its sum.
const std::initializer_list<std::uint16_t> kBands32k[3] = {
    {4, 4, 8, 4, 4, 12, 16, 24, 20, 28, 4},
    {4, 8, 4, 4, 8, 8, 16, 20, 12, 20, 20, 28, 40, 56, 8},
    {8, 4, 8, 8, 12, 16, 20, 24, 40, 32, 32, 44, 56, 80, 112, 16}};
const std::initializer_list<std::uint16_t> kBands22k[3] = {
    {4, 8, 4, 8, 8, 12, 20, 24, 24, 16},
    {4, 8, 8, 4, 12, 12, 16, 24, 16, 20, 24, 32, 40, 36},
    {4, 4, 4, 8, 4, 4, 8, 8, 8, 8, 8, 12, 12, 16, 16, 24, 24, 32, 44, 48, 60, 84, 72}};

// Setting the lowest bit makes 0 give 0 instead of -1 and changes no other result: 372 gives 8,
// since 256 <= 372 < 512.
int floor_log2(std::uint32_t v) { return 31 - std::countl_zero(v | 1u); }

// Converting a float outside the target range is undefined in C++, so both ends are clamped first.
// The negated comparison also sends NaN to 0.
std::uint32_t float_to_u32_sat(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// The code tables come from constant data: each is built once and copied into every decoder.
WmaResult<WmaVlc> spectrum_vlc(int pair, int t) {
  // A failed build is stored as a result too, so later calls report the same error without
  // building again. Initialisation of a local static runs once even when several threads create
  // decoders.
  static const std::vector<WmaResult<WmaVlc>> built = [] {
    std::vector<WmaResult<WmaVlc>> v;
    for (const auto& row : kWmaCoefficientTables) {
      for (const WmaCoefficientTable& ct : row) {
        const WmaList lengths{ct.lengths, 1, 1};
        const WmaList codes{reinterpret_cast<const std::uint8_t*>(ct.codes), 4, 4};
        v.push_back(WmaVlc::build(9, ct.count, lengths, codes));
      }
    }
    return v;
  }();
  // The tables were pushed row by row with two to a row, so pair 1, t 0 is element 2.
  return built[static_cast<std::size_t>(pair * 2 + t)];
}

// Unlike the other two tables, this one has no stored codes and is built from code lengths and
// symbols alone.
WmaResult<WmaVlc> band_gain_vlc() {
  static const WmaResult<WmaVlc> built = [] {
    const WmaList lengths{kWmaBandGainLengths, 1, 1};
    const WmaList symbols{kWmaBandGainSymbols, 1, 1};
    return WmaVlc::build_from_lengths(9, 37, lengths, &symbols, -18);
  }();
  return built;
}

WmaResult<WmaVlc> envelope_vlc() {
  static const WmaResult<WmaVlc> built = [] {
    const WmaList lengths{kWmaScalefactorLengths, 1, 1};
    const WmaList codes{reinterpret_cast<const std::uint8_t*>(kWmaScalefactorCodes), 4, 4};
    return WmaVlc::build(8, 121, lengths, codes);
  }();
  return built;
}

}  // namespace

// Either returns a fully built decoder or the first error met. The order matters: the frame size
// fixes how many block sizes fit, and the band layouts, windows and transforms are then made once
// per block size. The bit rate per sample, computed midway, steers the noise settings and the
// choice of spectrum tables.
WmaResult<WmaDecoder> WmaDecoder::create(const AsfAudioStream& s) {
  WmaDecoder d;
  if (s.format_tag == 0x0160) {
    d.version_ = 1;
  } else if (s.format_tag == 0x0161) {
    d.version_ = 2;
  } else {
    return unsupported(fmt::format("unsupported WMA format tag: 0x{:04x}", s.format_tag));
  }
  // decode_superframe cuts its input into pieces of this size, and a size of 0 would consume
  // nothing per turn of its loop.
  if (s.block_align == 0) return invalid_data("block_align is not set");
  if (s.channels != 1 && s.channels != 2) return unsupported("only mono/stereo supported");
  d.channels_ = s.channels;
  d.block_align_ = s.block_align;

  // The flags sit in byte 2 for version 1 and in byte 4 for version 2. Extradata that is too short
  // leaves them at 0, which turns off coded envelopes, the bit reservoir and variable blocks
  // alike.
  std::uint8_t flags = 0;
  const auto& ex = s.extradata;
  if (d.version_ == 1) {
    if (ex.size() >= 4) flags = ex[2];
  } else if (ex.size() >= 6) {
    flags = ex[4];
  }
  d.envelope_vlc_on_ = (flags & 1) != 0;
  d.reservoir_on_ = (flags & 2) != 0;
  d.variable_blocks_on_ = (flags & 4) != 0;
  // 0x0D has bit 2 set, so the line above has just turned variable blocks on; this exception has
  // to come after it.
  if (d.version_ == 2 && ex.size() >= 8 && ex[4] == 0x0D && ex[5] == 0x00) d.variable_blocks_on_ = false;

  // A rate of 0 would divide by zero below; it gets the text of the neighbouring check.
  if (s.bit_rate == 0 || s.sample_rate > 50000 || s.sample_rate == 0) return invalid_data("invalid audio params");
  d.sample_rate_ = s.sample_rate;
  d.bit_rate_ = s.bit_rate;
  const std::uint32_t rate = s.sample_rate;

  // Frames are 512, 1024 or 2048 samples long. The versions differ between 22,050 and 32,000: at
  // 32,000 version 1 uses 1024 samples and version 2 uses 2048.
  if (rate <= 16000) {
    d.frame_bits_ = 9;
  } else if (rate <= 22050 || (d.version_ == 1 && rate <= 32000)) {
    d.frame_bits_ = 10;
  } else {
    d.frame_bits_ = 11;
  }
  d.frame_len_ = 1 << d.frame_bits_;

  if (d.variable_blocks_on_) {
    int nb = ((flags >> 3) & 3) + 1;
    if (s.bit_rate / static_cast<std::uint32_t>(d.channels_) >= 32000) nb += 2;
    // The cap keeps the smallest block at 128 samples. With 2048-sample frames, flag bits of 3 and
    // a high bit rate, nb is 4 + 2 = 6, capped to 4, which gives the five sizes 2048, 1024, 512,
    // 256 and 128.
    nb = std::min(nb, d.frame_bits_ - 7);
    d.block_size_count_ = nb + 1;
  } else {
    d.block_size_count_ = 1;
  }

  d.noise_on_ = true;
  // Version 2 snaps the rate down to a listed one, so 48,000 is handled as 44,100. Version 1 keeps
  // the exact rate and takes the default case below unless it matches a listed rate.
  std::uint32_t norm_rate = rate;
  if (d.version_ == 2) {
    if (rate >= 44100) norm_rate = 44100;
    else if (rate >= 22050) norm_rate = 22050;
    else if (rate >= 16000) norm_rate = 16000;
    else if (rate >= 11025) norm_rate = 11025;
    else if (rate >= 8000) norm_rate = 8000;
  }
  // Bits per sample and channel. 128,000 bits per second in stereo at 44,100 gives about 1.451,
  // and 2.322 once weighted.
  const float density = static_cast<float>(s.bit_rate) /
                        static_cast<float>(static_cast<std::uint64_t>(d.channels_) * rate);
  const float weighted = d.channels_ == 2 ? 1.6f * density : density;
  float noise_freq = 0.5f * static_cast<float>(rate);

  {
    const float v = static_cast<float>(d.frame_len_) * density * 0.125f + 0.5f;
    std::uint32_t u = float_to_u32_sat(v);
    if (u == 0) u = 1;
    // Width of the field in which a superframe states how many bits finish the carried frame. For
    // 2048-sample frames at density 1.451, u is 372 and the field has 8 + 5 = 13 bits.
    d.tail_field_bits_ = floor_log2(u) + 5;
  }

  // Noise either goes off or starts at a fraction of half the sample rate. Mono at 44,100 and
  // 20,000 bits per second has density 0.45, below 0.61, so noise starts at 22,050 * 0.4 = 8820
  // Hz. The cases for 16,000, 11,025 and the default leave noise on at any bit rate.
  switch (norm_rate) {
    case 44100:
      if (weighted >= 0.61f) d.noise_on_ = false;
      else noise_freq *= 0.4f;
      break;
    case 22050:
      if (weighted >= 1.16f) d.noise_on_ = false;
      else if (weighted >= 0.72f) noise_freq *= 0.7f;
      else noise_freq *= 0.6f;
      break;
    case 16000:
      noise_freq *= density > 0.5f ? 0.5f : 0.3f;
      break;
    case 11025:
      noise_freq *= 0.7f;
      break;
    case 8000:
      if (density <= 0.625f) noise_freq *= 0.5f;
      else if (density > 0.75f) d.noise_on_ = false;
      else noise_freq *= 0.65f;
      break;
    default:
      if (density >= 0.8f) noise_freq *= 0.75f;
      else if (density >= 0.6f) noise_freq *= 0.6f;
      else noise_freq *= 0.5f;
      break;
  }
  d.noise_freq_ = noise_freq;
  d.coded_start_ = d.version_ == 1 ? 3 : 0;

  for (int bsize = 0; bsize < d.block_size_count_; ++bsize) {
    const auto b = static_cast<std::size_t>(bsize);
    const std::int64_t block_len = d.frame_len_ >> bsize;
    std::vector<std::uint16_t> widths;
    // Row index for a block of 128 << a samples. It can't go negative, because block_size_count_
    // was capped to stop at 128. Blocks of 1024 and 2048 have no row, so their bands are computed
    // from kCriticalFreqs.
    const int a = d.frame_bits_ - 7 - bsize;
    const std::initializer_list<std::uint16_t>* table = nullptr;
    if (d.version_ == 2 && a < 3) {
      if (rate >= 44100) table = &kBands44k[a];
      else if (rate >= 32000) table = &kBands32k[a];
      else if (rate >= 22050) table = &kBands22k[a];
    }
    if (table) {
      widths.assign(table->begin(), table->end());
    } else if (d.version_ == 1) {
      std::int64_t lpos = 0;
      for (std::uint16_t f : kCriticalFreqs) {
        // Rounds to the nearest coefficient: 100 Hz in a 2048 block at 44,100 gives 431650 / 44100
        // = 9. Edges that fall on the same coefficient yield a band of width 0, which this version
        // keeps in the list.
        std::int64_t pos = (2 * block_len * f + rate / 2) / rate;
        if (pos > block_len) pos = block_len;
        widths.push_back(static_cast<std::uint16_t>(pos - lpos));
        if (pos >= block_len) break;
        lpos = pos;
      }
    } else {
      std::int64_t lpos = 0;
      for (std::uint16_t f : kCriticalFreqs) {
        // Rounds to a multiple of 4 instead: 100 Hz in a 2048 block at 44,100 gives 4 * (497800 /
        // 176400) = 8. Edges that coincide are merged by the width check below, so no band is
        // empty.
        std::int64_t pos = 4 * ((2 * block_len * f + 2 * static_cast<std::int64_t>(rate)) / (4 * static_cast<std::int64_t>(rate)));
        if (pos > block_len) pos = block_len;
        if (pos > lpos) widths.push_back(static_cast<std::uint16_t>(pos - lpos));
        if (pos >= block_len) break;
        lpos = pos;
      }
    }
    // Has to precede the copy, as band_widths_ has a fixed number of places per block size.
    if (widths.size() > static_cast<std::size_t>(kWmaMaxBands)) return invalid_data("WMA band layout too large");
    std::copy(widths.begin(), widths.end(), d.band_widths_[b].begin());
    d.band_count_[b] = static_cast<int>(widths.size());

    // Drops the top 9 percent of the spectrum: 2048 - 184 = 1864 for a full frame and 932 for the
    // next size down.
    d.coded_end_[b] = (d.frame_len_ - (9 * d.frame_len_) / 100) >> bsize;
    {
      float t = 2.0f * static_cast<float>(block_len);
      t = t * noise_freq;
      t = t / static_cast<float>(rate);
      t = t + 0.5f;
      // The coefficient nearest noise_freq: 8820 Hz in a 2048 block at 44,100 is 819.2, so 819.
      d.noise_start_[b] = t > 0.0f ? static_cast<int>(t) : 0;
    }
    int pos = 0;
    int count = 0;
    for (std::uint16_t w : widths) {
      // Clips each band to the range from noise_start_ to coded_end_ and drops bands wholly
      // outside it. With a noise start of 819, a band over 800 to 900 is recorded with width 81.
      const int start = std::max(pos, d.noise_start_[b]);
      const int end = std::min(pos + static_cast<int>(w), d.coded_end_[b]);
      if (start < end) {
        if (count >= kWmaMaxNoiseBands) return invalid_data("WMA band layout too large");
        d.noise_band_widths_[b][static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(end - start);
      }
      pos += w;
    }
    d.noise_band_count_[b] = count;
  }

  for (int bsize = 0; bsize < d.block_size_count_; ++bsize) {
    const int n = 1 << (d.frame_bits_ - bsize);
    auto& w = d.windows_[static_cast<std::size_t>(bsize)];
    w.resize(static_cast<std::size_t>(n));
    const float denom = 2.0f * static_cast<float>(n);
    // A quarter sine wave rising from near 0 to near 1. The squares of w[m] and w[n - 1 - m] add
    // up to 1, so a rising and a reversed window complement each other in an overlap.
    for (int m = 0; m < n; ++m) w[static_cast<std::size_t>(m)] = std::sin((static_cast<float>(m) + 0.5f) * kPi / denom);
  }

  if (d.noise_on_) {
    d.noise_level_ = d.envelope_vlc_on_ ? 0.02f : 0.04f;
    d.noise_values_.resize(kWmaNoiseTableSize);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < kWmaNoiseTableSize; ++i) {
      // The unsigned product wraps modulo 2^32 by design of the type, and the fixed seed gives
      // every decoder with the same noise level the same table.
      seed = seed * 314159u + 1u;
      d.noise_values_[i] = static_cast<float>(static_cast<std::int32_t>(seed)) * d.noise_level_ * kNoiseK;
    }
  } else {
    d.noise_values_.assign(kWmaNoiseTableSize, 0.0f);
  }

  // Pair 2 serves every rate below 32,000 and the higher densities above that.
  d.pair_ = 2;
  if (rate >= 32000) {
    if (weighted < 0.72f) d.pair_ = 0;
    else if (weighted < 1.16f) d.pair_ = 1;
  }
  for (int t = 0; t < 2; ++t) {
    const WmaCoefficientTable& ct = kWmaCoefficientTables[d.pair_][t];
    WMA_ASSIGN(d.spectrum_vlc_[static_cast<std::size_t>(t)], spectrum_vlc(d.pair_, t));
    d.spectrum_runs_[static_cast<std::size_t>(t)] = ct.runs;
    d.spectrum_levels_[static_cast<std::size_t>(t)] = ct.levels;
  }

  for (int bsize = 0; bsize < d.block_size_count_; ++bsize) {
    d.mdct_[static_cast<std::size_t>(bsize)] = Mdct(std::size_t{1} << (d.frame_bits_ - bsize), 1.0 / 32768.0);
  }

  if (d.noise_on_) {
    WMA_ASSIGN(d.band_gain_vlc_, band_gain_vlc());
  }

  for (std::size_t i = 0; i < 156; ++i) {
    // Sixteen steps are a factor of 10: index 60 gives 1 and index 76 gives 10.
    d.exponent_values_[i] = static_cast<float>(std::pow(10.0, (static_cast<double>(i) - 60.0) / 16.0));
  }
  for (std::size_t r = 0; r < 10; ++r) {
    for (std::size_t k = 0; k < 16; ++k) d.lsp_codebook_[r][k] = std::bit_cast<float>(kWmaLspCodebookBits[r][k]);
  }

  if (!d.envelope_vlc_on_) {
    d.lsp_cosines_.assign(2048, 0.0f);
    const float wdel = kPi / static_cast<float>(d.frame_len_);
    for (int i = 0; i < d.frame_len_; ++i) {
      d.lsp_cosines_[static_cast<std::size_t>(i)] = 2.0f * std::cos(static_cast<float>(i) * wdel);
    }
    d.root4_exp_.resize(256);
    for (int i = 0; i < 256; ++i) {
      // Inverse fourth root of 2^(i - 126), the scale of a float with biased exponent i when its
      // mantissa is taken as 0.5 to 1. For 1.0 the exponent is 127, and 2^-0.25 times 0.5^-0.25
      // gives 1 again.
      d.root4_exp_[static_cast<std::size_t>(i)] = std::exp2(static_cast<float>(i - 126) * -0.25f);
    }
    d.root4_base_.resize(128);
    d.root4_slope_.resize(128);
    float b = 1.0f;
    // Runs downwards because each segment needs the value at its upper edge, which is the previous
    // turn's a. Base plus slope times t gives a at t = 1 and b at t = 2, a straight line across
    // the segment.
    for (int i = 127; i >= 0; --i) {
      const float a = 1.0f / std::sqrt(std::sqrt(static_cast<float>(128 + i) / 256.0f));
      d.root4_base_[static_cast<std::size_t>(i)] = 2.0f * a - b;
      d.root4_slope_[static_cast<std::size_t>(i)] = b - a;
      b = a;
    }
  } else {
    WMA_ASSIGN(d.envelope_vlc_, envelope_vlc());
  }

  // Decoding state and work buffers, sized for the largest frame.
  d.block_len_bits_ = d.prev_block_len_bits_ = d.next_block_len_bits_ = d.frame_bits_;
  d.lengths_restart_ = true;
  for (std::size_t c = 0; c < 2; ++c) {
    d.exponents_[c].assign(2048, 0.0f);
    d.decoded_values_[c].assign(2048, 0.0f);
    d.spectrum_[c].assign(2048, 0.0f);
    d.frame_accum_[c].assign(4096, 0.0f);
  }
  d.imdct_out_.assign(4096, 0.0f);
  d.reservoir_.assign(kWmaReservoirCapacity + 64, 0);
  return d;
}

}  // namespace quibrel::wma
