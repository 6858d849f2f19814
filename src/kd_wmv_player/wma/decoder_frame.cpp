// WMA version 1/2 frame and block decoding: block lengths, exponents, run-level coefficients,
// noise substitution, mid/side and synthesis.
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "kd_wmv_player/wma/decoder.h"
#include "kd_wmv_player/wma/dsp.h"

namespace quibrel::wma {

namespace {
// Together the two constants turn a gain g into 10^(g/20) through exp2, so one gain step is one
// decibel: g = 20 gives a factor of about 10.
constexpr float kGainStep = 0.05f;
constexpr float kLog2Of10 = 3.321928f;
}  // namespace

WmaStatus WmaDecoder::decode_frame(WmaBitReader& r, float* const* out, std::size_t offset) {
  reader_ = &r;
  block_pos_ = 0;
  for (;;) {
    WMA_TRY(decode_block());
    // decode_block() refuses a block that would pass the frame end, so the loop leaves with
    // block_pos_ equal to frame_len_.
    if (block_pos_ >= frame_len_) break;
  }
  const auto n = static_cast<std::size_t>(frame_len_);
  for (int c = 0; c < channels_; ++c) {
    float* acc = frame_accum_[static_cast<std::size_t>(c)].data();
    std::memcpy(out[c] + offset, acc, n * sizeof(float));
    // The second half holds the tails of this frame's last blocks. It moves to the front, where
    // the next frame's blocks add their rising slopes; without it the frame borders would lose
    // their overlap.
    std::memmove(acc, acc + n, n * sizeof(float));
  }
  return {};
}

// The bit order is fixed: block lengths, mid/side flag, presence flags, gain, noise bands,
// envelope, coefficients. Reconstruction waits until the coefficients of both channels are read,
// because mid/side needs both spectra.
WmaStatus WmaDecoder::decode_block() {
  WmaBitReader& r = *reader_;
  if (variable_blocks_on_) {
    // Just wide enough for the largest size index: 5 sizes give bit_width(4) = 3 bits, 4 sizes
    // give 2.
    const unsigned n = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(block_size_count_ - 1)));
    if (lengths_restart_) {
      lengths_restart_ = false;
      std::uint32_t v = r.bits(n);
      if (v >= static_cast<std::uint32_t>(block_size_count_)) return invalid_data("prev_block_len_bits out of range");
      // The field counts halvings of the frame: with frame_bits_ 11, a value of 2 gives 9, a block
      // of 512 samples.
      prev_block_len_bits_ = frame_bits_ - static_cast<int>(v);
      v = r.bits(n);
      if (v >= static_cast<std::uint32_t>(block_size_count_)) return invalid_data("block_len_bits out of range");
      block_len_bits_ = frame_bits_ - static_cast<int>(v);
    } else {
      // The length announced as next by the previous block becomes the current one, which keeps
      // the window slopes of both blocks matched.
      prev_block_len_bits_ = block_len_bits_;
      block_len_bits_ = next_block_len_bits_;
    }
    const std::uint32_t v = r.bits(n);
    if (v >= static_cast<std::uint32_t>(block_size_count_)) return invalid_data("next_block_len_bits out of range");
    next_block_len_bits_ = frame_bits_ - static_cast<int>(v);
  } else {
    next_block_len_bits_ = frame_bits_;
    prev_block_len_bits_ = frame_bits_;
    block_len_bits_ = frame_bits_;
  }
  const int bsize = frame_bits_ - block_len_bits_;
  // Guards the per-size arrays indexed below. A length still at its initial 0 gives bsize 11 for
  // 2048-sample frames and is refused here.
  if (bsize < 0 || bsize >= block_size_count_) return invalid_data("block_len_bits not initialized");
  block_len_ = 1 << block_len_bits_;
  // Blocks have to tile the frame exactly. At position 1536 a block of 512 fits a 2048-sample
  // frame and one of 1024 does not; accepting it would let synthesis write past frame_accum_.
  if (block_pos_ + block_len_ > frame_len_) {
    return invalid_data(fmt::format("frame_len overflow: block_pos={} block_len={} frame_len={} prev_bits={} block_bits={} next_bits={}",
                                    block_pos_, block_len_, frame_len_, prev_block_len_bits_, block_len_bits_,
                                    next_block_len_bits_));
  }

  mid_side_ = false;
  if (channels_ == 2) mid_side_ = r.bit() != 0;
  bool any = false;
  for (int c = 0; c < channels_; ++c) {
    channel_present_[static_cast<std::size_t>(c)] = r.bit() != 0;
    any = any || channel_present_[static_cast<std::size_t>(c)];
  }
  // With no channel present the block's bits end here, yet synthesis below still runs to finish
  // the previous overlap and advance block_pos_.
  if (any) {
    int total_gain = 1;
    for (;;) {
      // Reads past the end give zeros, which would look like a valid last gain field, so too few
      // bits is reported as an error.
      if (r.bits_left() < 7) return invalid_data("total_gain overread");
      const int a = static_cast<int>(r.bits(7));
      total_gain += a;
      // 127 means another field follows: 127 then 5 gives 1 + 127 + 5 = 133.
      if (a != 127) break;
    }
    // The escape level field narrows as the gain grows: 12 bits at gain 31, 11 at gain 32.
    const int escape_bits = total_gain < 15 ? 13 : total_gain < 32 ? 12 : total_gain < 40 ? 11 : total_gain < 45 ? 10 : 9;
    const auto b = static_cast<std::size_t>(bsize);
    for (int c = 0; c < channels_; ++c) coded_count_[static_cast<std::size_t>(c)] = coded_end_[b] - coded_start_;

    if (noise_on_) {
      const int nbands = noise_band_count_[b];
      for (int c = 0; c < channels_; ++c) {
        const auto cc = static_cast<std::size_t>(c);
        if (!channel_present_[cc]) continue;
        // The on/off flags of all present channels come before the first gain, hence two separate
        // channel loops.
        for (int j = 0; j < nbands; ++j) {
          const bool on = r.bit() != 0;
          noise_band_on_[cc][static_cast<std::size_t>(j)] = on;
          // A noise band carries no coefficients, so its width leaves the count that
          // decode_coefficients() expects.
          if (on) coded_count_[cc] -= noise_band_widths_[b][static_cast<std::size_t>(j)];
        }
      }
      for (int c = 0; c < channels_; ++c) {
        const auto cc = static_cast<std::size_t>(c);
        if (!channel_present_[cc]) continue;
        bool have = false;
        int val = 0;
        for (int j = 0; j < nbands; ++j) {
          if (!noise_band_on_[cc][static_cast<std::size_t>(j)]) continue;
          if (!have) {
            // The first active band has an absolute gain (raw 30 gives 11); later active bands add
            // a coded difference to the one before, skipping inactive bands.
            val = static_cast<int>(r.bits(7)) - 19;
            have = true;
          } else {
            val += band_gain_vlc_.read(r, 2);
          }
          noise_band_gain_[cc][static_cast<std::size_t>(j)] = val;
        }
      }
    }

    bool new_exponents = true;
    // A full-length block always brings new exponents; a shorter one spends a bit to say whether
    // it does or reuses the stored envelope.
    if (block_len_bits_ != frame_bits_) new_exponents = r.bit() != 0;
    if (new_exponents) {
      for (int c = 0; c < channels_; ++c) {
        const auto cc = static_cast<std::size_t>(c);
        if (!channel_present_[cc]) continue;
        if (envelope_vlc_on_) {
          WMA_TRY(decode_exponents_vlc(c));
        } else {
          decode_exponents_lsp(c);
        }
        // reconstruct() needs this size to map coefficient positions when a later block of another
        // length reuses the envelope.
        envelope_size_[cc] = bsize;
        envelope_ready_[cc] = true;
      }
    }
    for (int c = 0; c < channels_; ++c) {
      const auto cc = static_cast<std::size_t>(c);
      // Catches a short block that asks for reuse before this channel has had an envelope.
      if (channel_present_[cc] && !envelope_ready_[cc]) return invalid_data("exponents not initialized");
    }

    for (int c = 0; c < channels_; ++c) {
      if (channel_present_[static_cast<std::size_t>(c)]) {
        const int t = (c == 1 && mid_side_) ? 1 : 0;
        WMA_TRY(decode_coefficients(r, c, t, escape_bits));
      }
      // Version 1 stereo starts the next field on a byte boundary after each channel, even an
      // absent one.
      if (version_ == 1 && channels_ == 2) r.align();
    }

    for (int c = 0; c < channels_; ++c) {
      if (channel_present_[static_cast<std::size_t>(c)]) reconstruct(c, total_gain);
    }
    if (mid_side_ && channel_present_[1]) {
      float* s0 = spectrum_[0].data();
      float* s1 = spectrum_[1].data();
      if (!channel_present_[0]) {
        // Channel 0's buffer still holds an earlier block, so it is cleared before the sum and
        // difference. It then counts as present, because the side signal alone gives sound in both
        // outputs.
        std::memset(s0, 0, static_cast<std::size_t>(block_len_) * sizeof(float));
        channel_present_[0] = true;
      }
      dsp::sum_difference(s0, s1, static_cast<std::size_t>(block_len_));
    }
  }
  synthesize_block(bsize);
  return {};
}

// Fills the envelope band by band with one constant value per band, each exponent coded as a
// difference from the previous one.
WmaStatus WmaDecoder::decode_exponents_vlc(int ch) {
  WmaBitReader& r = *reader_;
  const int bsize = frame_bits_ - block_len_bits_;
  const auto b = static_cast<std::size_t>(bsize);
  const std::uint16_t* widths = band_widths_[b].data();
  const int nbands = band_count_[b];
  float* exps = exponents_[static_cast<std::size_t>(ch)].data();
  int filled = 0;
  int band = 0;
  int last;
  float max = 0.0f;
  if (version_ == 1) {
    // Version 1 sends the first exponent directly, 10 to 41, which lands at table index 70 to 101
    // and needs no range check.
    last = static_cast<int>(r.bits(5)) + 10;
    const float v = exponent_values_[static_cast<std::size_t>(last + 60)];
    max = v;
    const int w = nbands > 0 ? std::min<int>(widths[0], block_len_) : 0;
    for (int i = 0; i < w; ++i) exps[i] = v;
    filled = w;
    band = 1;
  } else {
    // Version 2 codes the first band too as a difference, starting from 36.
    last = 36;
  }
  while (filled < block_len_) {
    const int code = envelope_vlc_.read(r, 3);
    // Code 60 means no change; 62 raises the exponent by 2.
    last += code - 60;
    // The running sum can drift out of the 156-entry table, so it is checked before being used as
    // an index.
    if (last + 60 < 0 || last + 60 > 155) return invalid_data(fmt::format("Exponent out of range: {}", last));
    if (band >= nbands) {
      return invalid_data(fmt::format("exponent band table exhausted: bsize={} block_len={} q={} bands={}", bsize,
                                      block_len_, filled, nbands));
    }
    const int w = widths[band];
    // Checked before the fill, so that band widths which do not add up to the block length cannot
    // write past it.
    if (filled + w > block_len_) {
      return invalid_data(fmt::format("exponent band table overrun: bsize={} block_len={} q={} band={}", bsize,
                                      block_len_, filled, w));
    }
    const float v = exponent_values_[static_cast<std::size_t>(last + 60)];
    dsp::fill(exps + filled, v, static_cast<std::size_t>(w));
    filled += w;
    if (v > max) max = v;
    ++band;
  }
  envelope_peak_[static_cast<std::size_t>(ch)] = max;
  return {};
}

// Builds a smooth envelope from ten codebook values: even entries feed one product, odd entries
// the other, and their weighted squares go through a table-driven power function at each position.
void WmaDecoder::decode_exponents_lsp(int ch) {
  WmaBitReader& r = *reader_;
  float lsp[10];
  for (int i = 0; i < 10; ++i) {
    // Entries 0, 8 and 9 take 3 bits and the other seven take 4, so an envelope costs 37 bits.
    const unsigned nbits = (i == 0 || i >= 8) ? 3 : 4;
    lsp[i] = lsp_codebook_[static_cast<std::size_t>(i)][r.bits(nbits)];
  }
  float* exps = exponents_[static_cast<std::size_t>(ch)].data();
  const float* cosines = lsp_cosines_.data();
  float max = 0.0f;
  for (int i = 0; i < block_len_; ++i) {
    const float w = cosines[i];
    float q = 0.5f;
    q *= w - lsp[0];
    q *= w - lsp[2];
    q *= w - lsp[4];
    q *= w - lsp[6];
    q *= w - lsp[8];
    float p = 0.5f;
    p *= w - lsp[1];
    p *= w - lsp[3];
    p *= w - lsp[5];
    p *= w - lsp[7];
    p *= w - lsp[9];
    const float v = (2.0f + w) * q * q + (2.0f - w) * p * p;
    const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
    // Splits the float for the tables: e is its exponent byte, m the top 7 mantissa bits, and t
    // the low 16 bits rescaled to 1.0 up to 2.0 for linear interpolation. For v = 1.5, e is 127, m
    // is 64 and t is 1.0.
    const std::uint32_t e = (u >> 23) & 0xFF;
    const std::uint32_t m = (u >> 16) & 127;
    const float t = std::bit_cast<float>(0x3F800000u | ((u & 0xFFFFu) << 7));
    const float res = (t * root4_slope_[m] + root4_base_[m]) * root4_exp_[e];
    exps[i] = res;
    if (res > max) max = res;
  }
  envelope_peak_[static_cast<std::size_t>(ch)] = max;
}

WmaStatus WmaDecoder::decode_coefficients(WmaBitReader& r, int ch, int table, int escape_bits) {
  const auto cc = static_cast<std::size_t>(ch);
  float* vals = decoded_values_[cc].data();
  // Runs skip over positions without writing them, so these must already be zero.
  std::memset(vals, 0, static_cast<std::size_t>(block_len_) * sizeof(float));
  const WmaVlc& vlc = spectrum_vlc_[static_cast<std::size_t>(table)];
  const std::uint16_t* runs = spectrum_runs_[static_cast<std::size_t>(table)];
  const float* levels = spectrum_levels_[static_cast<std::size_t>(table)];
  // Works as an index mask because block lengths are powers of two. A run past the end wraps
  // inside the buffer, and the offset check after the loop then fails the block: in a 2048 block,
  // offset 2050 writes slot 2.
  const int mask = block_len_ - 1;
  const int count = coded_count_[cc];
  int offset = 0;
  // One code and what follows it, from the reader or from its register cache (false: the end
  // code).
  auto one = [&](auto& src) {
    // Code 0 is an escape with explicit fields, 1 ends the channel, and 2 upward indexes the run
    // and level tables.
    const int code = vlc.read(src, 3);
    if (code >= 2) {
      offset += runs[code];
      vals[offset & mask] = src.signed_by_bit(levels[code]);
      offset += 1;
    } else if (code == 1) {
      return false;
    } else {
      const std::uint32_t level = src.bits(static_cast<unsigned>(escape_bits));
      // The run field is as wide as the frame's logarithm even in shorter blocks, so with
      // 2048-sample frames it takes 11 bits.
      const int run = static_cast<int>(src.bits(static_cast<unsigned>(frame_bits_)));
      const float lv = static_cast<float>(level);
      const bool positive = src.bit() != 0;
      offset += run;
      vals[offset & mask] = positive ? lv : -lv;
      offset += 1;
    }
    return true;
  };
  // The most bits one code and its escape fields take.
  const auto most = static_cast<std::uint64_t>(3 * vlc.bits() + escape_bits + frame_bits_ + 1);
  WmaBitCache bc(r);
  // Reaching count ends the loop without reading an end code; an end code before that leaves the
  // remaining values zero.
  while (offset < count) {
    if (bc.room(most)) {
      if (!one(bc)) break;
    } else {
      // Near the end the cache must not load, so the reader takes over for one code. The position
      // goes over before it and comes back after it, or bits would be read twice.
      bc.sync(r);
      const bool more = one(r);
      bc.resume(r);
      if (!more) break;
    }
  }
  // Hands the position back for the next channel's data, which is read from r.
  bc.sync(r);
  if (offset > count) return invalid_data("overflow in spectral RLE");
  return {};
}

// Turns decoded levels into a spectrum: level times envelope times gain, with noise filling bands
// that carry no levels when noise is on.
void WmaDecoder::reconstruct(int ch, int total_gain) {
  const auto cc = static_cast<std::size_t>(ch);
  const int bsize = frame_bits_ - block_len_bits_;
  const auto b = static_cast<std::size_t>(bsize);
  const int env = envelope_size_[cc];
  const float* exps = exponents_[cc].data();
  const float* vals = decoded_values_[cc].data();
  float* coefs = spectrum_[cc].data();
  const int h = block_len_ / 2;
  float norm = 1.0f / static_cast<float>(h);
  // Gives 1/sqrt(h) in version 1: for a 2048 block, 1/32 instead of 1/1024.
  if (version_ == 1) norm *= std::sqrt(static_cast<float>(h));
  float mult = std::exp2(static_cast<float>(total_gain) * kGainStep * kLog2Of10);
  // Dividing by the peak makes the envelope relative, so the total gain sets the level of its
  // highest point.
  mult = mult / envelope_peak_[cc];
  mult = mult * norm;
  const int cs = coded_start_;
  const int ce = coded_end_[b];
  // Maps position i of this block onto an envelope of another size. With a 2048 envelope (env 0)
  // and a 512 block (bsize 2), i = 3 reads entry 12; the other way round, i = 7 reads entry 1.
  auto exp_at = [&](int o, int i) { return exps[o + ((i << bsize) >> env)]; };

  if (!noise_on_) {
    for (int i = 0; i < cs; ++i) coefs[i] = 0.0f;
    const int n = coded_count_[cc];
    if (bsize == env) {
      // With equal sizes the mapping is the identity, so the arrays can be multiplied straight
      // through.
      dsp::product_scale(coefs + cs, vals, exps, mult, static_cast<std::size_t>(n));
    } else {
      for (int i = 0; i < n; ++i) coefs[cs + i] = vals[i] * exp_at(0, i) * mult;
    }
    for (int i = ce; i < block_len_; ++i) coefs[i] = 0.0f;
    return;
  }

  for (int i = 0; i < cs; ++i) coefs[i] = next_noise() * exp_at(0, i) * mult;
  const int nbands = noise_band_count_[b];
  const std::uint16_t* nw = noise_band_widths_[b].data();
  const bool* on = noise_band_on_[cc].data();
  float power[kWmaMaxNoiseBands] = {};
  int last_noise_band = 0;
  {
    int o = (noise_start_[b] << bsize) >> env;
    for (int j = 0; j < nbands; ++j) {
      const int w = nw[j];
      if (on[j]) {
        float sum = 0.0f;
        for (int i = 0; i < w; ++i) {
          const float e = exp_at(o, i);
          sum += e * e;
        }
        // Mean square of the envelope over an active noise band. The last active band becomes the
        // reference for the others' gains.
        power[j] = sum / static_cast<float>(w);
        last_noise_band = j;
      }
      o += (w << bsize) >> env;
    }
  }
  int o = (cs << bsize) >> env;
  int pos = cs;
  const float peak_noise = envelope_peak_[cc] * noise_level_;
  for (int j = -1; j < nbands; ++j) {
    // The pass at j = -1 handles the coded stretch below the first noise band; it is empty if
    // noise starts at or before coded_start_.
    const int w = j < 0 ? std::max(noise_start_[b] - cs, 0) : nw[j];
    if (j >= 0 && on[j]) {
      // The reference band gets a ratio of 1 here, leaving its coded gain to set the level.
      float g = std::sqrt(power[j] / power[last_noise_band]);
      g = g * std::exp2(static_cast<float>(noise_band_gain_[cc][static_cast<std::size_t>(j)]) * kGainStep * kLog2Of10);
      g = g / peak_noise;
      for (int i = 0; i < w; ++i) coefs[pos + i] = next_noise() * exp_at(o, i) * g * norm;
    } else {
      for (int i = 0; i < w; ++i) {
        // vals advances in coded bands alone, matching the widths that decode_block() took out of
        // coded_count_. Noise is added to coded values as well, so zero levels do not leave holes.
        const float v = *vals++ + next_noise();
        coefs[pos + i] = v * exp_at(o, i) * mult;
      }
    }
    pos += w;
    o += (w << bsize) >> env;
  }
  // o now points just past the last band; stepping back one coefficient, in envelope units, gives
  // the exponent held for the noise above coded_end_.
  const float x = exps[o + ((-(1 << bsize)) >> env)];
  for (int i = ce; i < block_len_; ++i) coefs[i] = next_noise() * mult * x;
}

bool WmaDecoder::synthesize_block(int bsize) {
  const int bl = block_len_;
  // Centres the transform output so that neighbours overlap. With 2048-sample frames, a 512 block
  // at position 0 starts at 1024 + 0 - 256 = 768, and the next 512 block starts at 1280.
  const std::size_t d = static_cast<std::size_t>(frame_len_ / 2 + block_pos_ - bl / 2);
  float* y = imdct_out_.data();
  for (int c = 0; c < channels_; ++c) {
    const auto cc = static_cast<std::size_t>(c);
    if (channel_present_[cc]) {
      mdct_[static_cast<std::size_t>(bsize)].imdct(y, spectrum_[cc].data());
    } else if (!(c == 1 && mid_side_)) {
      // Silence for an absent channel. In mid/side without a side signal this is skipped for
      // channel 1, so y keeps channel 0's output and both channels sound the same.
      std::memset(y, 0, static_cast<std::size_t>(2 * bl) * sizeof(float));
    }
    float* out = frame_accum_[cc].data() + d;
    // The slope between two blocks follows the shorter one, so that both sides use the same
    // window.
    if (block_len_bits_ <= prev_block_len_bits_) {
      const float* w = windows_[static_cast<std::size_t>(bsize)].data();
      dsp::window_add(out, y, w, static_cast<std::size_t>(bl));
    } else {
      const int p = 1 << prev_block_len_bits_;
      // Centres the short slope in the long half: 2048 after 512 gives k = 768. The first 768
      // samples stay as earlier blocks left them, 512 are overlapped, and the last 768 are copied.
      const int k = (bl - p) / 2;
      const float* w = windows_[static_cast<std::size_t>(frame_bits_ - prev_block_len_bits_)].data();
      dsp::window_add(out + k, y + k, w, static_cast<std::size_t>(p));
      for (int i = k + p; i < bl; ++i) out[i] = y[i];
    }
    float* out2 = out + bl;
    const float* y2 = y + bl;
    if (block_len_bits_ <= next_block_len_bits_) {
      const float* w = windows_[static_cast<std::size_t>(bsize)].data();
      dsp::window_reversed(out2, y2, w, static_cast<std::size_t>(bl));
    } else {
      const int q = 1 << next_block_len_bits_;
      const int k = (bl - q) / 2;
      const float* w = windows_[static_cast<std::size_t>(frame_bits_ - next_block_len_bits_)].data();
      // The mirror case: flat up to the slope, a fade as long as the next block, then zeros so
      // that nothing stale is left for later blocks to add to.
      for (int i = 0; i < k; ++i) out2[i] = y2[i];
      dsp::window_reversed(out2 + k, y2 + k, w, static_cast<std::size_t>(q));
      for (int i = k + q; i < bl; ++i) out2[i] = 0.0f;
    }
  }
  block_pos_ += bl;
  return block_pos_ >= frame_len_;
}

}  // namespace quibrel::wma
