// WMA Pro frames: the subframe tiling, subframe headers, channel groups, quantiser steps, scale
// factors, coefficients, reconstruction and the frame output.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "kd_wmv_player/wma/dsp.h"
#include "kd_wmv_player/wma/pro_decoder.h"
#include "kd_wmv_player/wma/wmapro_tables.h"

namespace quibrel::wma {

namespace {
// Decodes one WMA Pro frame from a bit reader into samples for each channel. The tiling splits the
// frame per channel into subframes; decode_subframe then takes the earliest undecoded position,
// gathers the channels that share it and a length, and reads their groups, steps, scale factors
// and coefficients. These are unmixed, scaled, inverse transformed and overlapped in place in each
// channel's out buffer, half a frame behind the decoding position. Every step reads from the same
// reader, so the order of the calls is the order of the bitstream, and an error leaves the channel
// state partly updated.
int floor_log2(std::uint32_t v) { return 31 - std::countl_zero(v | 1u); }
}  // namespace

// Builds the channel tilings in parallel. min_len is the lowest end reached so far; channels
// standing there may take the next subframe, which has one length for all takers. With a 2048
// frame, if channel 0 alone takes 1024, min_len falls back to 0 and channel 1 goes next.
WmaStatus WmaProDecoder::decode_tiling(WmaBitReader& r) {
  const int nch = num_channels_;
  const int spf = samples_per_frame_;
  std::array<int, kWmaProMaxChannels> running{};
  for (auto& ch : channels_) ch.num_subframes = 0;
  // A stream with at most one subframe per frame carries no flag here, so reading one would shift
  // every later field.
  const bool fixed = max_subframes_ == 1 ? true : r.bit() != 0;
  int min_len = 0;
  int in_cur = nch;
  while (min_len < spf) {
    std::array<bool, kWmaProMaxChannels> take{};
    // When just one minimum subframe is left, neither the takers nor the length are coded.
    const bool last_min = min_len == spf - min_samples_per_subframe_;
    for (int c = 0; c < nch; ++c) {
      if (running[static_cast<std::size_t>(c)] != min_len) continue;
      // A lone channel at the front has to take the subframe, so no bit is spent on it.
      if (fixed || in_cur == 1 || last_min) {
        take[static_cast<std::size_t>(c)] = true;
      } else {
        take[static_cast<std::size_t>(c)] = r.bit() != 0;
      }
    }
    // A step that no channel takes makes no progress (a damaged or truncated frame would read
    // zero bits here for ever): the tiling cannot be completed.
    if (std::none_of(take.begin(), take.begin() + nch, [](bool t) { return t; })) {
      return invalid_data("WMA Pro incomplete channel tiling");
    }
    int len;
    if (last_min) {
      len = min_samples_per_subframe_;
    } else {
      int shift;
      if (max_subframe_len_bit_) {
        // A 0 bit means the full frame. Otherwise the remaining bits give the shift less one: with
        // three length bits, 1 followed by 10 gives shift 3, and 2048 >> 3 is 256.
        shift = r.bit() ? 1 + static_cast<int>(subframe_len_bits_ >= 2 ? r.bits(static_cast<unsigned>(subframe_len_bits_ - 1)) : 0)
                        : 0;
      } else {
        shift = static_cast<int>(r.bits(static_cast<unsigned>(subframe_len_bits_)));
      }
      len = spf >> shift;
      if (len < min_samples_per_subframe_) return invalid_data("broken WMA Pro subframe length");
    }
    // Raised as if all channels had moved on; the loop below lowers it again for a channel left
    // behind and recounts in_cur, the number of channels at the new front.
    min_len += len;
    for (int c = 0; c < nch; ++c) {
      WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
      int& run = running[static_cast<std::size_t>(c)];
      if (take[static_cast<std::size_t>(c)]) {
        // Checked before the write, as the length and offset arrays have 32 entries.
        if (ch.num_subframes >= 32) return invalid_data("WMA Pro num_subframes > 31");
        ch.subframe_len[static_cast<std::size_t>(ch.num_subframes++)] = len;
        run += len;
        if (run > spf) return invalid_data("WMA Pro channel tiling overflow");
      } else if (run <= min_len) {
        if (run < min_len) {
          min_len = run;
          in_cur = 1;
        } else {
          ++in_cur;
        }
      }
    }
  }
  // Offsets are running sums of the lengths, and each channel must fill the frame exactly;
  // decode_subframe relies on this to finish all channels at the same total.
  for (int c = 0; c < nch; ++c) {
    WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
    int off = 0;
    for (int i = 0; i < ch.num_subframes; ++i) {
      ch.subframe_offset[static_cast<std::size_t>(i)] = off;
      off += ch.subframe_len[static_cast<std::size_t>(i)];
    }
    if (off != spf) return invalid_data("WMA Pro incomplete channel tiling");
  }
  return {};
}

// Starts from a diagonal of signs and applies one rotation for each pair of rows (x, i), x < i.
// Angles are in steps of pi / 64: a value of 32 is pi / 2, with sine 1 and cosine near 0, and
// leaves both rows as they were.
void WmaProDecoder::decode_decorrelation_matrix(WmaBitReader& r, WmaProChannelGroup& g) {
  const int n = static_cast<int>(g.channels.size());
  std::vector<int> angles(static_cast<std::size_t>(n * (n - 1) / 2));
  // All angles precede the sign bits in the stream, so they are stored before the matrix is begun.
  for (auto& a : angles) a = static_cast<int>(r.bits(6));
  g.matrix.assign(static_cast<std::size_t>(n * n), 0.0f);
  auto m = [&](int row, int col) -> float& { return g.matrix[static_cast<std::size_t>(row * n + col)]; };
  for (int i = 0; i < n; ++i) m(i, i) = r.bit() ? 1.0f : -1.0f;
  int offset = 0;
  for (int i = 1; i < n; ++i) {
    for (int x = 0; x < i; ++x) {
      const float angle = static_cast<float>(angles[static_cast<std::size_t>(offset + x)]) * 3.1415927f * 0.015625f;
      const float s = std::sin(angle);
      const float c = std::cos(angle);
      // Columns past i are still zero in both rows, so the rotation can stop at i.
      for (int y = 0; y <= i; ++y) {
        const float p = m(x, y), q = m(i, y);
        m(x, y) = p * s - q * c;
        m(i, y) = p * c + q * s;
      }
    }
    // Row i used i angles: for three channels, row 1 takes angle 0 and row 2 takes angles 1 and 2.
    offset += i;
  }
}

// Shares out the subframe's channels until each belongs to one group, and reads each group's
// matrix and band flags before the next group's members.
WmaStatus WmaProDecoder::decode_channel_groups(WmaBitReader& r, std::span<const int> chans, int band_count,
                                               std::vector<WmaProChannelGroup>& groups) {
  groups.clear();
  if (r.bit()) return unsupported("WMA Pro channel-transform extension");
  int remaining = static_cast<int>(chans.size());
  while (remaining > 0) {
    WmaProChannelGroup g;
    for (int c : chans) {
      WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
      if (ch.grouped) continue;
      // remaining stays fixed during this pass, so the last one or two channels join together
      // without a selection bit.
      if (remaining < 3 || r.bit()) {
        ch.grouped = true;
        g.channels.push_back(c);
      }
    }
    // An empty group would leave remaining unchanged, and zero bits at the end of the data could
    // then repeat it endlessly.
    if (g.channels.empty()) return invalid_data("WMA Pro empty channel group");
    const int n = static_cast<int>(g.channels.size());
    g.matrix.assign(static_cast<std::size_t>(n * n), 0.0f);
    if (n == 2) {
      if (r.bit() == 0) {
        g.transform = true;
        // With two channels in the stream the matrix has a gain of about the square root of 2,
        // which inverse_channel_transform matches in unmixed bands; otherwise 0.70703125 brings
        // the gain close to 1.
        const float v = num_channels_ == 2 ? 1.0f : 0.70703125f;
        g.matrix = {v, -v, v, v};
      } else if (r.bit()) {
        return unsupported("WMA Pro unknown stereo transform");
      }
    } else if (n > 2) {
      if (r.bit()) {
        g.transform = true;
        if (r.bit()) {
          decode_decorrelation_matrix(r, g);
        } else {
          if (n > 6) return unsupported("WMA Pro default coupling > 6 channels");
          std::size_t base = 0;
          // The default matrices lie one after another by size, so the one for n follows those for
          // 1 to n - 1: for n = 4 it starts at 1 + 4 + 9 = 14.
          for (int k = 1; k < n; ++k) base += static_cast<std::size_t>(k * k);
          for (std::size_t i = 0; i < static_cast<std::size_t>(n * n); ++i) {
            g.matrix[i] = std::bit_cast<float>(kWmaProDefaultMatrixBits[base + i]);
          }
        }
      }
    }
    if (g.transform) {
      // One set bit mixes all bands; otherwise each band has its own flag.
      if (r.bit()) {
        g.band_flags.fill(true);
      } else {
        for (int b = 0; b < band_count; ++b) g.band_flags[static_cast<std::size_t>(b)] = r.bit() != 0;
      }
    }
    groups.push_back(std::move(g));
    // Uses the saved count because g has just been moved from.
    remaining -= n;
    if (remaining > 0 && groups.size() >= chans.size()) return invalid_data("WMA Pro incomplete channel grouping");
  }
  return {};
}

// Prepares each channel's factors and their maximum for this block size. Factors are kept as sent,
// with their block size, so a later subframe resamples the sent set and not one already resampled.
WmaStatus WmaProDecoder::decode_scale_factors(WmaBitReader& r, std::span<const int> chans, int band_count, int bsize) {
  for (int c : chans) {
    WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
    if (ch.reuse_sf) {
      const auto& saved = ch.saved_scale_factors[static_cast<std::size_t>(ch.scale_factor_row)];
      const auto& map = sf_offsets_[static_cast<std::size_t>(bsize)][static_cast<std::size_t>(ch.saved_block_size)];
      for (int b = 0; b < band_count; ++b) {
        ch.scale_factors[static_cast<std::size_t>(b)] = saved[static_cast<std::size_t>(map[static_cast<std::size_t>(b)])];
      }
    }
    // The first subframe of a channel has to send its factors and spends no bit on saying so.
    if (ch.cur_subframe == 0 || r.bit()) {
      // The test is on reuse_sf and not on the subframe index: when no channel of the first
      // subframe sent coefficients, a channel reaches its second one with nothing saved in this
      // frame.
      if (!ch.reuse_sf) {
        ch.scale_factor_step = static_cast<int>(r.bits(2)) + 1;
        // The starting level shrinks as the step grows (45, 22, 15, 11 for steps 1 to 4), and each
        // code then adds a difference to the band before.
        int val = 45 / ch.scale_factor_step;
        for (int b = 0; b < band_count; ++b) {
          val += vlc_.scale_factor.read(r, 3);
          ch.scale_factors[static_cast<std::size_t>(b)] = val;
        }
      } else {
        int band = 0;
        while (band < band_count) {
          const int sym = vlc_.scale_factor_run_level.read(r, 3);
          if (sym < 0) return invalid_data("WMA Pro scale-factor VLC");
          // Bands not reached before the end code keep the resampled value.
          if (sym == 1) break;
          int skip, level;
          bool positive;
          if (sym == 0) {
            // Eight bits of level, five of skip and one of sign: 197 = 3 * 64 + 2 * 2 + 1 skips
            // two bands and adds 3 to the next.
            const std::uint32_t code = r.bits(14);
            level = static_cast<int>(code >> 6);
            skip = static_cast<int>((code >> 1) & 31);
            positive = (code & 1) != 0;
          } else {
            if (sym > 119) return invalid_data("WMA Pro scale-factor VLC index");
            skip = kWmaProScaleFactorRunLevelRuns[sym];
            level = kWmaProScaleFactorRunLevelLevels[sym];
            positive = r.bit() != 0;
          }
          band += skip;
          // Tested before the write, since the skip comes from the stream and could point past the
          // last band.
          if (band >= band_count) return invalid_data("WMA Pro scale-factor run overflow");
          ch.scale_factors[static_cast<std::size_t>(band)] += positive ? level : -level;
          ++band;
        }
      }
      const int row = 1 - ch.scale_factor_row;
      for (int b = 0; b < band_count; ++b) {
        ch.saved_scale_factors[static_cast<std::size_t>(row)][static_cast<std::size_t>(b)] = ch.scale_factors[static_cast<std::size_t>(b)];
      }
      ch.scale_factor_row = row;
      ch.saved_block_size = bsize;
      ch.reuse_sf = true;
    }
    int mx = 0;
    for (int b = 0; b < band_count; ++b) {
      // Band 0 sets the start value, so the maximum is right even when all factors are negative.
      if (b == 0 || ch.scale_factors[static_cast<std::size_t>(b)] > mx) mx = ch.scale_factors[static_cast<std::size_t>(b)];
    }
    ch.max_scale_factor = mx;
  }
  return {};
}

// Reads the spectrum in two parts: groups of four from vector codes, then run-level codes up to
// the end. Both write into the out buffer at position, which the caller has zeroed, so a run
// merely moves k forward.
WmaStatus WmaProDecoder::decode_coefficients(WmaBitReader& r, int c, int position, int length, bool vec_flag) {
  WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
  float* coef = ch.out.data() + position;
  const int table = static_cast<int>(r.bit());
  const WmaVlc& vlc = vlc_.coefficient[static_cast<std::size_t>(table)];
  const std::uint16_t* runs = table ? kWmaProCoefficient1Runs : kWmaProCoefficient0Runs;
  const float* levels = table ? kWmaProCoefficient1Levels : kWmaProCoefficient0Levels;
  const int max_sym = table ? 243 : 271;
  int k = 0;
  const int count = ch.num_vec_coeffs;
  // Both parts read from a register cache of the reader's bits while a whole step fits before
  // its end, and from the reader itself on the last bits.
  WmaBitCache bc(r);
  if (count >= 4) {
    int zero_run = 0;
    bool rl_mode = false;
    // For 2048 samples more than 8 zeros in a row end the vector part; below 256 the limit is 0
    // and a single zero does.
    const int zero_limit = length >> 8;
    // Four coefficients: a non-zero magnitude is followed by its sign bit (1: positive), a zero
    // has none, without a branch on the data (the magnitudes come in at random). False for an
    // invalid code.
    auto group = [&](auto& src) {
      std::uint32_t mags[4];
      const int s = vlc_.vec4.read(src, 2);
      // A valid code packs four 4-bit magnitudes, so 0x1203 gives 1, 2, 0, 3. A negative result
      // sends the group on to two pair codes, and a negative pair to two single codes.
      if (s >= 0) {
        mags[0] = static_cast<std::uint32_t>(s) >> 12;
        mags[1] = (static_cast<std::uint32_t>(s) >> 8) & 15;
        mags[2] = (static_cast<std::uint32_t>(s) >> 4) & 15;
        mags[3] = static_cast<std::uint32_t>(s) & 15;
      } else {
        for (int pair = 0; pair < 2; ++pair) {
          const int p = vlc_.vec2.read(src, 2);
          if (p >= 0) {
            mags[2 * pair] = static_cast<std::uint32_t>(p) >> 4;
            mags[2 * pair + 1] = static_cast<std::uint32_t>(p) & 15;
          } else {
            for (int one = 0; one < 2; ++one) {
              const int v = vlc_.vec1.read(src, 2);
              if (v < 0) return false;
              mags[2 * pair + one] = v == 100 ? 100u + src.get_large_val() : static_cast<std::uint32_t>(v);
            }
          }
        }
      }
      // The signs of the non-zero magnitudes are the next (up to four) bits, in order.
      const std::uint32_t signs = src.peek(4);
      unsigned used = 0;
      for (std::uint32_t m : mags) {
        const bool nonzero = m != 0;
        // used counts the signs taken so far. For magnitudes 1, 0, 2, 0 and next bits 10, the
        // first becomes +1, the zero takes no bit and the third becomes -2, so two bits are
        // skipped.
        const std::uint32_t negative = (((signs >> (3 - used)) & 1u) ^ 1u) & static_cast<std::uint32_t>(nonzero);
        coef[k] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(static_cast<float>(m)) ^ (negative << 31));
        // Runs on from one group to the next, while rl_mode stays set once reached; the group in
        // hand is still completed.
        zero_run = nonzero ? 0 : zero_run + 1;
        rl_mode = rl_mode || zero_run > zero_limit;
        used += static_cast<unsigned>(nonzero);
        ++k;
      }
      src.skip(used);
      return true;
    };
    // The most bits of one group: a vector code, or two pair codes each of them or two single
    // codes with their large values, and four signs.
    const auto vb = static_cast<std::uint64_t>(3 * std::max({vlc_.vec4.bits(), vlc_.vec2.bits(), vlc_.vec1.bits()}));
    const std::uint64_t most = vb + 2 * (vb + 2 * (vb + 34)) + 4;
    // An explicit count (vec_flag) is read to its end whatever the zeros. The k + 3 test keeps the
    // four writes of a group inside count.
    while ((vec_flag || !rl_mode) && k + 3 < count) {
      bool ok;
      if (bc.room(most)) {
        ok = group(bc);
      } else {
        // Near the end the reader takes over: it must first be brought to the cache's position,
        // and the cache must then go on from where the reader stopped.
        bc.sync(r);
        ok = group(r);
        bc.resume(r);
      }
      if (!ok) return invalid_data("WMA Pro vec1 VLC");
    }
  }
  // Run-level codes: 1 ends the block, 0 escapes (a large value and a run), the others are
  // table entries. 0: go on, 1: stop, 2: an invalid index, 3: a broken escape.
  auto step = [&](auto& src) {
    const int sym = vlc.read(src, 3);
    if (sym == 1) return 1;
    float level;
    int run;
    if (sym > 1) {
      if (sym > max_sym) return 2;
      run = runs[sym];
      level = levels[sym];
    } else {
      level = static_cast<float>(src.get_large_val());
      // The run after an escape has a prefix: 0 means no run, 10 a run of 1 to 4 in two bits, 110
      // a run of at least 4 in e bits, and 111 is invalid. For length 2048, e is 11.
      if (!src.bit()) {
        run = 0;
      } else if (!src.bit()) {
        run = static_cast<int>(src.bits(2)) + 1;
      } else {
        if (src.bit()) return 3;
        const int e = floor_log2(static_cast<std::uint32_t>(length - 1)) + 1;
        run = static_cast<int>(src.bits(static_cast<unsigned>(e))) + 4;
      }
    }
    k += run;
    // Stops before any write outside the block. A run landing exactly on length is a normal end;
    // one that passes it leaves k above length, which the check after the loop turns into an
    // error.
    if (k >= length) return 1;
    coef[k] = src.signed_by_bit(level);
    ++k;
    return 0;
  };
  // The most bits of one step: the code, a large value, three prefix bits, the run and a sign.
  const auto most = static_cast<std::uint64_t>(3 * vlc.bits() + 34 + 3 + 32 + 1);
  while (k < length) {
    int res;
    if (bc.room(most)) {
      res = step(bc);
    } else {
      bc.sync(r);
      res = step(r);
      bc.resume(r);
    }
    if (res == 1) break;
    if (res == 2) return invalid_data("WMA Pro coefficient VLC index");
    if (res == 3) return invalid_data("WMA Pro broken coefficient escape");
  }
  // Puts the reader where the cache stopped, since the next channel's data is read from the
  // reader.
  bc.sync(r);
  if (k > length) return invalid_data("WMA Pro spectral RLE overflow");
  return {};
}

void WmaProDecoder::inverse_channel_transform(std::span<WmaProChannelGroup> groups, int position, int length,
                                              std::span<const int> offsets, int band_count) {
  for (WmaProChannelGroup& g : groups) {
    if (!g.transform) continue;
    const int n = static_cast<int>(g.channels.size());
    std::array<float*, kWmaProMaxChannels> data{};
    for (int i = 0; i < n; ++i) data[static_cast<std::size_t>(i)] = channels_[static_cast<std::size_t>(g.channels[static_cast<std::size_t>(i)])].out.data() + position;
    for (int j = 0; j < band_count; ++j) {
      // Band edges are clipped to the subframe, so bands wholly beyond its end are skipped.
      const int start = std::min(offsets[static_cast<std::size_t>(j)], length);
      const int end = std::min(offsets[static_cast<std::size_t>(j + 1)], length);
      if (start >= end) continue;
      if (g.band_flags[static_cast<std::size_t>(j)]) {
        dsp::channel_mix(data.data(), g.matrix.data(), static_cast<std::size_t>(n), static_cast<std::size_t>(start),
                         static_cast<std::size_t>(end));
      } else if (num_channels_ == 2) {
        for (int i = 0; i < n; ++i) {
          float* d = data[static_cast<std::size_t>(i)] + start;
          dsp::scale(d, d, 1.4140625f, static_cast<std::size_t>(end - start));
        }
      }
    }
  }
}

// Folds each channel's new block into the one before it, with a window as long as the shorter of
// the two and centred on position, where they meet.
WmaStatus WmaProDecoder::overlap_add(std::span<const int> chans, int position, int length) {
  for (int c : chans) {
    WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
    const int prev = ch.prev_block_len;
    const int n = std::min(length, prev);
    if (n < 64 || (n & (n - 1)) != 0) return invalid_data("WMA Pro invalid overlap window");
    // Both cases come to position - n / 2. With prev 2048, length 512 and position 1024: 1024 -
    // 1024 + 768 = 768, which is 1024 - 256.
    int start = position - prev / 2;
    if (length < prev) start += (prev - length) / 2;
    const int widx = floor_log2(static_cast<std::uint32_t>(n)) - 6;
    if (start < 0 || static_cast<std::size_t>(start + n) > ch.out.size() || widx >= 8 ||
        windows_[static_cast<std::size_t>(widx)].size() < static_cast<std::size_t>(n)) {
      return invalid_data("WMA Pro overlap buffer overflow");
    }
    const float* w = windows_[static_cast<std::size_t>(widx)].data();
    float* x = ch.out.data() + start;
    dsp::overlap_fold(x, w, static_cast<std::size_t>(n));
    ch.prev_block_len = length;
  }
  return {};
}

// Handles one subframe for the channels that share its start and length. decoded_samples moves on
// at selection, but cur_subframe only after the overlap, because the steps between still index the
// current subframe.
WmaStatus WmaProDecoder::decode_subframe(WmaBitReader& r, std::uint64_t frame_bits) {
  const int spf = samples_per_frame_;
  const int nch = num_channels_;
  for (auto& ch : channels_) ch.grouped = false;
  int offset = spf;
  int first = -1;
  for (int c = 0; c < nch; ++c) {
    const int ds = channels_[static_cast<std::size_t>(c)].decoded_samples;
    // The strict comparison picks the lowest channel number on a tie and passes over channels that
    // are already complete.
    if (ds < offset) {
      offset = ds;
      first = c;
    }
  }
  if (first < 0) return invalid_data("WMA Pro broken subframe index");
  WmaProChannel& fc = channels_[static_cast<std::size_t>(first)];
  if (fc.cur_subframe >= fc.num_subframes) return invalid_data("WMA Pro broken subframe index");
  const int length = fc.subframe_len[static_cast<std::size_t>(fc.cur_subframe)];
  std::array<int, kWmaProMaxChannels> list{};
  int nsub = 0;
  for (int c = 0; c < nch; ++c) {
    WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
    if (ch.cur_subframe < ch.num_subframes && ch.decoded_samples == offset &&
        ch.subframe_len[static_cast<std::size_t>(ch.cur_subframe)] == length) {
      list[static_cast<std::size_t>(nsub++)] = c;
      ch.decoded_samples = offset + length;
    }
  }
  if (nsub == 0) return invalid_data("WMA Pro subframe has no channels");
  const std::span<const int> chans(list.data(), static_cast<std::size_t>(nsub));
  // The index is log2 of the split: 2048 / 256 = 8 gives 3.
  const int bsize = floor_log2(static_cast<std::uint32_t>(spf / length));
  if (bsize >= num_block_sizes_) return invalid_data("WMA Pro invalid block-size index");
  const auto b = static_cast<std::size_t>(bsize);
  const int band_count = num_bands_[b];
  const std::span<const int> offsets(band_offsets_[b].data(), static_cast<std::size_t>(band_count + 1));
  // The half-frame shift leaves room for the first block's overlap to reach back into samples kept
  // from the previous frame.
  const int position = offset + spf / 2;
  if (static_cast<std::size_t>(position + length) > kWmaProOutSize) return invalid_data("WMA Pro coefficient buffer overflow");

  if (r.bit()) {
    unsigned n = r.bits(2);
    // Values 1 to 3 are the fill length itself. Zero announces a longer one: a 4-bit width, then
    // the length less one, so width 5 and value 9 skip 10 bits.
    if (n == 0) {
      const unsigned cnt = r.bits(4);
      n = r.bits(cnt) + 1;
    }
    if (r.position() + n > frame_bits) return invalid_data("WMA Pro fill bits overflow");
    r.skip(n);
  }
  if (r.bit()) return unsupported("WMA Pro reserved subframe bit");

  std::vector<WmaProChannelGroup> groups;
  if (nch > 1) WMA_TRY(decode_channel_groups(r, chans, band_count, groups));

  bool any = false;
  for (int c : chans) {
    WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
    ch.transmit_coefs = r.bit() != 0;
    any = any || ch.transmit_coefs;
  }
  bool vec_flag = false;
  if (any) {
    vec_flag = r.bit() != 0;
    if (vec_flag) {
      // The count is sent in groups of four. For length 2048 there can be 512 groups, which takes
      // 10 bits; larger values still fit the field, hence the check.
      const unsigned nbits = static_cast<unsigned>(floor_log2(static_cast<std::uint32_t>((length + 3) / 4)) + 1);
      for (int c : chans) {
        WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
        ch.num_vec_coeffs = static_cast<int>(r.bits(nbits)) * 4;
        if (ch.num_vec_coeffs > length) return invalid_data("WMA Pro num_vec_coeffs too large");
      }
    } else {
      for (int c : chans) channels_[static_cast<std::size_t>(c)].num_vec_coeffs = length;
    }
    const int step = r.get_sbits_6();
    // The base level follows the sample depth: 16 bits give 1440 >> 4 = 90, to which the signed
    // step is added.
    int quant = ((bits_per_sample_ * 90) >> 4) + step;
    // The two extremes of the 6-bit step mark an extension in 5-bit pieces, where 31 means another
    // follows. Step 31 with pieces 31 and 4 adds a further 31 + 4 = 35.
    if (step == 31 || step == -32) {
      int q = 0;
      int v = step;
      while (r.position() + 5 < frame_bits) {
        v = static_cast<int>(r.bits(5));
        if (v != 31) break;
        q += 31;
      }
      if (step == 31) quant += q + v;
      else quant -= q + v;
    }
    if (nsub == 1) {
      channels_[static_cast<std::size_t>(chans[0])].quant_step = quant;
    } else {
      const unsigned m = r.bits(3);
      for (int c : chans) {
        WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
        ch.quant_step = quant;
        // A set bit adds at least 1: with m = 2 and value 3, the channel's step rises by 4.
        if (r.bit()) ch.quant_step += static_cast<int>(r.bits(m)) + 1;
      }
    }
    WMA_TRY(decode_scale_factors(r, chans, band_count, bsize));
  }

  for (int c : chans) {
    WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
    // Needed even for a channel without coefficients, because the buffer still holds older samples
    // and the run-level codes do not write zeros.
    std::memset(ch.out.data() + position, 0, static_cast<std::size_t>(length) * sizeof(float));
    if (ch.transmit_coefs && r.position() < frame_bits) WMA_TRY(decode_coefficients(r, c, position, length, vec_flag));
  }

  // Channels that sent nothing take part too, since the mix can give them content. If none sent
  // anything, the zeros already stand for the transformed block.
  if (any) {
    inverse_channel_transform(groups, position, length, offsets, band_count);
    const Mdct& mdct = mdct_[static_cast<std::size_t>(floor_log2(static_cast<std::uint32_t>(length)) - 6)];
    for (int c : chans) {
      WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
      float* coef = ch.out.data() + position;
      float* t = tmp_.data();
      // Coefficients outside the bands are not copied below and must reach the transform as zero.
      std::memset(t, 0, static_cast<std::size_t>(length) * sizeof(float));
      for (int bb = 0; bb < band_count; ++bb) {
        const int start = offsets[static_cast<std::size_t>(bb)];
        const int end = std::min(offsets[static_cast<std::size_t>(bb + 1)], length);
        if (start >= end) continue;
        // The band with the largest factor gets quant_step itself. With factor 57, maximum 60,
        // step 2 and quant_step 90, the exponent is 84, a gain of 10^4.2 or about 15849.
        const int exponent = (ch.scale_factors[static_cast<std::size_t>(bb)] - ch.max_scale_factor) * ch.scale_factor_step +
                             ch.quant_step;
        float factor;
        if (exponent >= -kPowCacheHalf && exponent < kPowCacheHalf) {
          float& cached = band_factor_cache_[static_cast<std::size_t>(exponent + kPowCacheHalf)];
          if (cached == 0.0f) cached = std::pow(10.0f, static_cast<float>(exponent / 20.0));
          factor = cached;
        } else {
          factor = std::pow(10.0f, static_cast<float>(exponent / 20.0));
        }
        dsp::scale(t + start, coef + start, factor, static_cast<std::size_t>(end - start));
      }
      // The low-frequency channel keeps nothing from its cutoff upwards.
      if (lfe_channel_ && *lfe_channel_ == c && subwoofer_cutoffs_[b] < length) {
        for (int k = subwoofer_cutoffs_[b]; k < length; ++k) t[k] = 0.0f;
      }
      mdct.imdct_half(coef, t);
    }
  }
  // Runs for silent subframes as well, so that the previous block fades out and prev_block_len
  // stays current.
  WMA_TRY(overlap_add(chans, position, length));
  for (int c : chans) {
    WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
    if (ch.cur_subframe >= ch.num_subframes) return invalid_data("WMA Pro broken subframe");
    ++ch.cur_subframe;
  }
  return {};
}

// Decodes a frame and returns its samples, if it is to be output, and whether another follows.
// frame_bits is an end position in the reader, not a length.
WmaResult<WmaProDecoder::FrameResult> WmaProDecoder::decode_frame(WmaBitReader& r, std::uint64_t frame_bits) {
  // Taken before the length field, because the declared length includes that field.
  const std::uint64_t frame_start = r.position();
  std::uint32_t declared = 0;
  if (len_prefix_) declared = r.bits(static_cast<unsigned>(log2_frame_size_));
  WMA_TRY(decode_tiling(r));
  const int nch = num_channels_;
  const int spf = samples_per_frame_;
  if (nch > 1 && r.bit() && r.bit()) r.skip(static_cast<std::uint64_t>(4 * nch * nch));
  if (drc_) r.skip(8);
  start_skip_ = end_skip_ = 0;
  if (r.bit()) {
    // The field can hold nearly two frames (12 bits, up to 4095, for 2048 samples), so the
    // trimming below must cope with skips longer than the frame.
    const unsigned n = static_cast<unsigned>(floor_log2(static_cast<std::uint32_t>(2 * spf)));
    if (r.bit()) start_skip_ = static_cast<int>(r.bits(n));
    if (r.bit()) end_skip_ = static_cast<int>(r.bits(n));
  }
  // Only per-frame progress is reset; the buffers and prev_block_len must survive for the overlap
  // with the previous frame.
  for (auto& ch : channels_) {
    ch.decoded_samples = 0;
    ch.cur_subframe = 0;
    ch.reuse_sf = false;
  }
  // Each pass moves at least one channel forward or fails, so the loop ends.
  for (;;) {
    int total = 0;
    for (const auto& ch : channels_) total += ch.decoded_samples;
    if (total >= spf * nch) break;
    WMA_TRY(decode_subframe(r, frame_bits));
  }

  FrameResult result;
  WmaProFrame frame(static_cast<std::size_t>(nch));
  const auto n = static_cast<std::size_t>(spf);
  for (int c = 0; c < nch; ++c) {
    WmaProChannel& ch = channels_[static_cast<std::size_t>(c)];
    frame[static_cast<std::size_t>(c)].assign(ch.out.begin(), ch.out.begin() + static_cast<std::ptrdiff_t>(n));
    // Must follow the copy above, as it overwrites the start of the finished samples with the half
    // frame awaiting overlap.
    std::memmove(ch.out.data(), ch.out.data() + n, (n / 2) * sizeof(float));
  }
  // The first frame after the flag is set has no valid predecessor to overlap with, so its samples
  // are dropped.
  if (skip_frame_) {
    skip_frame_ = false;
  } else {
    if (start_skip_ || end_skip_) {
      // With 2048 samples, a start skip of 100 and an end skip of 48, samples 100 to 1999 remain.
      // If the skips meet, the frame is returned with empty channels.
      const int keep_end = end_skip_ > spf ? 0 : spf - end_skip_;
      for (auto& v : frame) {
        if (start_skip_ < keep_end) {
          v = std::vector<float>(v.begin() + start_skip_, v.begin() + keep_end);
        } else {
          v.clear();
        }
      }
    }
    result.frame = std::move(frame);
  }

  // The two bits added to consumed are the one skipped here and the more-frames flag. Without a
  // length field, zero bits are passed over up to a set bit, which is then read as that flag.
  if (len_prefix_) {
    const std::uint64_t consumed = r.position() - frame_start;
    if (consumed + 2 != declared) {
      return invalid_data(fmt::format("WMA Pro frame length mismatch: declared={}, consumed={}", declared, consumed));
    }
    r.skip(1);
  } else {
    while (r.position() < frame_bits && r.peek(1) == 0) r.skip(1);
  }
  result.more_frames = r.position() < frame_bits ? r.bit() != 0 : false;
  return result;
}

}  // namespace quibrel::wma
