/*
 * Builds WMA Pro bitstreams from seeded random values and cuts them into fixed-size packets.
 * write_wmapro_stream encodes the frames with ProEncoder first, since their size decides the
 * packet size, and then makes a second decoder to learn the field widths for that size. ProEncoder
 * picks a subframe tiling for each channel and writes the subframes in the order a decoder visits
 * them. Packing has two paths: length-prefixed frames form one stream cut at equal steps, while
 * frames without a prefix are placed packet by packet, with padding and joining bits chosen along
 * the way.
 */
#include "kd_wma/wmapro_writer.h"

#include <algorithm>
#include <bit>
#include <map>
#include <random>

#include "kd_wma/bit_writer.h"
#include "kd_wmv_player/asf_writer.h"
#include "kd_wmv_player/wma/pro_decoder.h"
#include "kd_wmv_player/wma/wmapro_tables.h"

namespace quibrel::wma::test {

namespace {

struct Code {
  std::uint32_t code = 0;
  int length = 0;
};

// Canonical codes of a list in code order, indexed by listed symbol (length 0: not listed).
class CodeMap {
 public:
  // Grows the list on demand, so the symbols may arrive in an order other than ascending. The gaps
  // stay at length 0.
  Code& operator[](int sym) {
    if (static_cast<std::size_t>(sym) >= v_.size()) v_.resize(static_cast<std::size_t>(sym) + 1);
    return v_[static_cast<std::size_t>(sym)];
  }
  // Throws beyond the highest listed symbol; a gap below it comes back with length 0, which count
  // can tell apart.
  const Code& at(int sym) const { return v_.at(static_cast<std::size_t>(sym)); }
  bool count(int sym) const { return sym >= 0 && static_cast<std::size_t>(sym) < v_.size() && v_[static_cast<std::size_t>(sym)].length > 0; }

 private:
  std::vector<Code> v_;
};

// Hands out codes in list order from a left-aligned running value. Lengths 1, 2, 2 give 0, 10, 11.
// The lists need not be sorted by symbol, as the result is indexed by it.
CodeMap codes_of(const std::uint8_t* lengths, const std::uint16_t* symbols, std::size_t n) {
  CodeMap m;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int len = lengths[i];
    m[symbols[i]] = {static_cast<std::uint32_t>(running >> (32 - len)), len};
    running += std::uint64_t{1} << (32 - len);
  }
  return m;
}

// Setting the lowest bit makes 0 give 0 instead of -1 and changes no other result; 2048 gives 11.
int floor_log2(std::uint32_t v) { return 31 - std::countl_zero(v | 1u); }

// A prefix selects the width: 0 for 8 bits, 10 for 16, 110 for 24 and 111 for 31. The value 300 is
// written as 10 followed by 16 bits. Values must stay below 2^31.
void put_large_val(BitWriter& w, std::uint32_t v) {
  if (v < 256) {
    w.put(0, 1);
    w.put(v, 8);
  } else if (v < 65536) {
    w.put(2, 2);
    w.put(v, 16);
  } else if (v < (1u << 24)) {
    w.put(6, 3);
    w.put(v, 24);
  } else {
    w.put(7, 3);
    w.put(v, 31);
  }
}

// Progress of one channel within a frame: lengths is its tiling, cur the index of its next
// subframe and decoded the samples already covered. reuse turns true once scale factors were sent,
// and later ones are then written as changes. The state is made anew for every frame.
struct ChanState {
  bool reuse = false;
  int cur = 0;
  int decoded = 0;
  std::vector<int> lengths;
};

class ProEncoder {
 public:
  ProEncoder(const WmaProWriterConfig& cfg, const WmaProDecoder& d, WmaProWrittenStream& st)
      : cfg_(cfg), d_(d), st_(st) {
    sf_ = codes_of(kWmaProScaleFactorLengths, kWmaProScaleFactorSymbols, 121);
    sfrl_ = codes_of(kWmaProScaleFactorRunLevelLengths, kWmaProScaleFactorRunLevelSymbols, 120);
    coef_[0] = codes_of(kWmaProCoefficient0Lengths, kWmaProCoefficient0Symbols, 272);
    coef_[1] = codes_of(kWmaProCoefficient1Lengths, kWmaProCoefficient1Symbols, 244);
    vec4_ = codes_of(kWmaProVec4Lengths, kWmaProVec4Symbols, 127);
    vec2_ = codes_of(kWmaProVec2Lengths, kWmaProVec2Symbols, 137);
    vec1_ = codes_of(kWmaProVec1Lengths, kWmaProVec1Symbols, 101);
  }

  // One frame without its trailer bits (those depend on the packing).
  BitWriter encode_frame(int k) {
    // Each frame has its own seed, so its content does not depend on the frames before it.
    rng_.seed(cfg_.seed * 2654435761u + static_cast<std::uint32_t>(k) * 40503u + 1u);
    BitWriter w;
    const int nch = d_.channels();
    const int spf = d_.samples_per_frame();
    std::vector<ChanState> ch(static_cast<std::size_t>(nch));
    write_tiling(w, ch);
    if (nch > 1) {
      // Code 11 is followed by 4 * nch * nch random bits, 16 of them for stereo; code 10 and a
      // single 0 carry no data.
      if (pct(5)) {
        w.put(3, 2);
        for (int i = 0; i < 4 * nch * nch; ++i) w.put_bit(rng_() & 1);
        ++st_.postproc;
      } else if (pct(10)) {
        w.put(2, 2);
      } else {
        w.put_bit(0);
      }
    }
    if (cfg_.decode_flags & 0x80) w.put(rng_() & 255, 8);
    if (pct(cfg_.skips)) {
      // Each skip field can hold a value up to a whole frame: 2048 samples give 12 bits. The
      // values drawn stay below half a frame, so the two together never reach a full one.
      const unsigned n = static_cast<unsigned>(floor_log2(static_cast<std::uint32_t>(2 * spf)));
      w.put_bit(1);
      const bool s = pct(60), e = pct(60);
      w.put_bit(s);
      if (s) w.put(rng_() % static_cast<unsigned>(spf / 2), n);
      w.put_bit(e);
      if (e) w.put(rng_() % static_cast<unsigned>(spf / 2), n);
      ++st_.skips;
    } else {
      w.put_bit(0);
    }
    // Subframes in the decoder's order.
    for (;;) {
      // Picks the channel that is furthest behind, the lowest index on a tie; when all have
      // reached the frame end, first stays -1 and the loop ends. With the tilings 1024 + 1024 and
      // 2048, the order is channel 0, channel 1, then channel 0 again.
      int offset = spf, first = -1;
      for (int c = 0; c < nch; ++c) {
        if (ch[static_cast<std::size_t>(c)].decoded < offset) {
          offset = ch[static_cast<std::size_t>(c)].decoded;
          first = c;
        }
      }
      if (first < 0) break;
      const int length = ch[static_cast<std::size_t>(first)].lengths[static_cast<std::size_t>(ch[static_cast<std::size_t>(first)].cur)];
      std::vector<int> list;
      for (int c = 0; c < nch; ++c) {
        auto& s = ch[static_cast<std::size_t>(c)];
        // Channels share a subframe only when both its start and its length agree.
        if (s.cur < static_cast<int>(s.lengths.size()) && s.decoded == offset &&
            s.lengths[static_cast<std::size_t>(s.cur)] == length) {
          list.push_back(c);
          s.decoded += length;
        }
      }
      write_subframe(w, ch, list, length);
      // cur moves on only after the subframe is written, because write_subframe tells a channel's
      // first subframe by cur being 0.
      for (int c : list) ++ch[static_cast<std::size_t>(c)].cur;
    }
    return w;
  }

 private:
  bool pct(int p) { return static_cast<int>(rng_() % 100) < p; }

  void put_code(BitWriter& w, const CodeMap& m, int sym) {
    const Code& c = m.at(sym);
    w.put(c.code, static_cast<unsigned>(c.length));
  }

  // A random tiling per channel, written the way the decoder reads it; falls back to a single
  // subframe per channel when a draw is not expressible.
  void write_tiling(BitWriter& w, std::vector<ChanState>& ch) {
    const int nch = d_.channels();
    const int spf = d_.samples_per_frame();
    const int min_len_sub = d_.min_samples_per_subframe();
    // Each attempt is written to a separate buffer, so a refused plan leaves no bits in w. The
    // last attempt is always uniform, with either one full subframe or two halves for every
    // channel.
    for (int attempt = 0; attempt < 30; ++attempt) {
      const bool uniform = attempt == 29 || !pct(cfg_.variable_tiling);
      const bool fixed = d_.max_subframes() == 1 || (uniform ? pct(50) : pct(15));
      std::vector<std::vector<int>> plan(static_cast<std::size_t>(nch));
      for (int c = 0; c < nch; ++c) {
        // A fixed tiling has no flags for single channels, so all of them must copy the plan of
        // channel 0.
        if (uniform || (fixed && c > 0)) {
          plan[static_cast<std::size_t>(c)] = c > 0 && fixed ? plan[0] : std::vector<int>{spf};
          if (uniform && c == 0 && d_.max_subframes() > 1 && pct(50)) {
            const int l = std::max(min_len_sub, spf / 2);
            plan[0] = std::vector<int>(static_cast<std::size_t>(spf / l), l);
          }
          if (c > 0) plan[static_cast<std::size_t>(c)] = plan[0];
          continue;
        }
        int pos = 0;
        while (pos < spf) {
          // Halves a drawn size until it is aligned and fits. With 2048 samples and position 512,
          // a draw of 2048 falls to 1024 and then to 512.
          int l = spf >> (rng_() % static_cast<unsigned>(d_.num_block_sizes()));
          while (pos % l != 0 || pos + l > spf) l /= 2;
          if (l < min_len_sub) l = min_len_sub;
          plan[static_cast<std::size_t>(c)].push_back(l);
          pos += l;
        }
      }
      BitWriter t;
      if (simulate_tiling(t, plan, fixed)) {
        w.append(t);
        for (int c = 0; c < nch; ++c) {
          ch[static_cast<std::size_t>(c)].lengths = plan[static_cast<std::size_t>(c)];
          st_.subframes += static_cast<int>(plan[static_cast<std::size_t>(c)].size());
          for (int l : plan[static_cast<std::size_t>(c)]) {
            if (l < spf) ++st_.short_subframes;
          }
        }
        return;
      }
    }
  }

  // Replays how a decoder reads the tiling and writes the bits it would ask for. Returns false
  // when the plan needs something that the syntax cannot say; w then holds a partial result that
  // must be dropped.
  bool simulate_tiling(BitWriter& w, const std::vector<std::vector<int>>& plan, bool fixed) {
    const int nch = d_.channels();
    const int spf = d_.samples_per_frame();
    const int msub = d_.min_samples_per_subframe();
    if (d_.max_subframes() > 1) w.put_bit(fixed);
    std::vector<int> running(static_cast<std::size_t>(nch), 0), idx(static_cast<std::size_t>(nch), 0);
    // min_len is the earliest uncovered position and in_cur the number of channels that stand
    // there, which decides whether flags are sent.
    int min_len = 0, in_cur = nch;
    while (min_len < spf) {
      const bool last_min = min_len == spf - msub;
      std::vector<bool> take(static_cast<std::size_t>(nch), false);
      int len = -1;
      for (int c = 0; c < nch; ++c) {
        if (running[static_cast<std::size_t>(c)] != min_len) continue;
        const int next = plan[static_cast<std::size_t>(c)][static_cast<std::size_t>(idx[static_cast<std::size_t>(c)])];
        // Here membership is implied and no flag is written, so all channels at this position must
        // want the same length.
        if (fixed || in_cur == 1 || last_min) {
          if (len >= 0 && next != len) return false;
          len = next;
          take[static_cast<std::size_t>(c)] = true;
        } else {
          // The first channel at this position sets the length, and others join only if their next
          // length matches. One that declines keeps its position and is served in a later round.
          const bool t = len < 0 || next == len;
          if (t) len = next;
          w.put_bit(t);
          take[static_cast<std::size_t>(c)] = t;
        }
      }
      if (len < 0) return false;
      // When only the smallest subframe is left, its length is implied and is not written.
      if (last_min) {
        if (len != msub) return false;
      } else {
        // The length is sent as a power-of-two division: 512 of 2048 gives 2. With the extra
        // leading bit, a full frame is a single 0 and other sizes send a 1 and then shift - 1, so
        // the remaining field is one bit narrower.
        const int shift = floor_log2(static_cast<std::uint32_t>(spf / len));
        if (d_.max_subframe_len_bit()) {
          if (shift == 0) {
            w.put_bit(0);
          } else {
            w.put_bit(1);
            if (d_.subframe_len_bits() >= 2) w.put(static_cast<unsigned>(shift - 1), static_cast<unsigned>(d_.subframe_len_bits() - 1));
            else if (shift != 1) return false;
          }
        } else {
          if (shift >= (1 << d_.subframe_len_bits())) return false;
          w.put(static_cast<unsigned>(shift), static_cast<unsigned>(d_.subframe_len_bits()));
        }
      }
      // Moves on as if all channels had joined; a channel left behind pulls min_len back. After
      // channel 0 takes 1024 and channel 1 declines at 0, min_len goes to 1024 and returns to 0
      // with in_cur 1, so channel 1 needs no flag in the next round.
      min_len += len;
      for (int c = 0; c < nch; ++c) {
        int& run = running[static_cast<std::size_t>(c)];
        if (take[static_cast<std::size_t>(c)]) {
          run += len;
          ++idx[static_cast<std::size_t>(c)];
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
    return true;
  }

  // Writes one subframe for the channels in list: fill bits, channel groups, transmit flags,
  // quantiser steps, scale factors and at last the coefficients. The order is fixed by the syntax,
  // and the later parts depend on flags sent earlier.
  void write_subframe(BitWriter& w, std::vector<ChanState>& ch, const std::vector<int>& list, int length) {
    const int nch = d_.channels();
    const int spf = d_.samples_per_frame();
    const int bsize = floor_log2(static_cast<std::uint32_t>(spf / length));
    const int bands = d_.band_count(bsize);
    if (pct(cfg_.fill_bits)) {
      w.put_bit(1);
      // Fill has two forms. The short one gives a count of 1 to 3 in 2 bits. The long one sends 0
      // there, then a field width of 3 in 4 bits, then the count less one: 4 in that field means 5
      // fill bits.
      if (pct(50)) {
        const unsigned n = 1 + rng_() % 3;
        w.put(n, 2);
        w.put(0, n);
      } else {
        w.put(0, 2);
        w.put(3, 4);
        const unsigned n = rng_() % 8;
        w.put(n, 3);
        w.put(0, n + 1);
      }
      ++st_.fill_bits;
    } else {
      w.put_bit(0);
    }
    w.put_bit(0);  // reserved
    if (nch > 1) {
      w.put_bit(0);  // no transform extension
      std::vector<bool> grouped(list.size(), false);
      std::size_t remaining = list.size();
      while (remaining > 0) {
        std::vector<std::size_t> members;
        // One or two channels left over form the last group without any flags.
        if (remaining < 3) {
          for (std::size_t i = 0; i < list.size(); ++i) {
            if (!grouped[i]) members.push_back(i);
          }
        } else {
          // The LFE channel always forms a group of its own (the reference treats content above
          // its cut-off differently, so none may be moved there by a transform).
          bool any = false, lfe_in = false;
          for (std::size_t i = 0; i < list.size(); ++i) {
            if (grouped[i]) continue;
            const bool is_lfe = d_.lfe_channel() && *d_.lfe_channel() == list[i];
            bool join = pct(60);
            std::size_t left_after = 0;
            for (std::size_t j = i + 1; j < list.size(); ++j) left_after += grouped[j] ? 0 : 1;
            // The last candidate is made to join an empty group. Each pass therefore takes at
            // least one channel, and the loop ends.
            if (!any && left_after == 0) join = true;
            if (is_lfe) join = !any;
            if (lfe_in) join = false;
            w.put_bit(join);
            if (join) {
              members.push_back(i);
              any = true;
              lfe_in = lfe_in || is_lfe;
            }
          }
        }
        for (std::size_t i : members) grouped[i] = true;
        const std::size_t n = members.size();
        bool has_lfe = false;
        // The implied last pair can still contain the LFE channel, so it is checked again here and
        // keeps the transform off.
        for (std::size_t i : members) has_lfe = has_lfe || (d_.lfe_channel() && *d_.lfe_channel() == list[i]);
        bool transform = false;
        // A pair writes 0 for a transform and 10 for none, while larger groups use one bit each
        // for the transform and the kind of matrix. A single channel writes nothing.
        if (n == 2) {
          if (!has_lfe && pct(cfg_.transform)) {
            w.put_bit(0);
            transform = true;
          } else {
            w.put(2, 2);
          }
        } else if (n > 2) {
          transform = !has_lfe && pct(cfg_.transform);
          w.put_bit(transform);
          if (transform) {
            // Groups above 6 channels always send angles. Three channels need 3 angles of 6 bits
            // and 3 single bits, 21 bits in all.
            const bool angles = pct(cfg_.angle_matrix) || n > 6;
            w.put_bit(angles);
            if (angles) {
              for (std::size_t a = 0; a < n * (n - 1) / 2; ++a) w.put(rng_() % 64, 6);
              for (std::size_t r = 0; r < n; ++r) w.put_bit(rng_() & 1);
              ++st_.angle_matrices;
            } else {
              ++st_.default_matrices;
            }
          }
        }
        if (transform) {
          ++st_.groups_transform;
          // A 1 turns the transform on for all bands; a 0 is followed by one flag for each band.
          if (pct(60)) {
            w.put_bit(1);
          } else {
            w.put_bit(0);
            for (int b = 0; b < bands; ++b) w.put_bit(pct(70));
            ++st_.band_flags_partial;
          }
        }
        remaining -= n;
      }
    }
    std::vector<bool> transmit(list.size());
    bool any = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      transmit[i] = pct(cfg_.transmit);
      w.put_bit(transmit[i]);
      any = any || transmit[i];
    }
    std::vector<int> counts(list.size(), length);
    bool vec_flag = false;
    // When no channel sends coefficients, the step and the scale factors are left out too.
    // Otherwise scale factors are written for all channels of the subframe, even those that send
    // no coefficients.
    if (any) {
      vec_flag = pct(cfg_.vec_flag);
      w.put_bit(vec_flag);
      if (vec_flag) {
        ++st_.vec_count_flag;
        // Wide enough for the largest value, length / 4: a length of 128 gives 131 / 4 = 32 and so
        // 6 bits for 0 to 32.
        const unsigned nbits = static_cast<unsigned>(floor_log2(static_cast<std::uint32_t>((length + 3) / 4)) + 1);
        for (std::size_t i = 0; i < list.size(); ++i) {
          const int v = static_cast<int>(rng_() % static_cast<unsigned>(length / 4 + 1));
          counts[i] = v * 4;
          w.put(static_cast<unsigned>(v), nbits);
        }
      }
      // Quantiser step.
      if (pct(cfg_.quant_escape)) {
        // The negative escape: -32, then 5-bit values (31 goes on). The positive one would lift
        // the output far above full scale; it is covered by the hand-made frame tests.
        ++st_.quant_escapes;
        w.put(0x20, 6);
        if (pct(50)) w.put(31, 5);
        w.put(rng_() % 20, 5);
      } else {
        // Clamping keeps an ordinary step off -32 and 31, the two ends of the 6-bit range, of
        // which -32 starts the escape above. The mask gives the two's complement form: -6 is
        // written as 58.
        const int step = std::clamp(cfg_.quant_base + static_cast<int>(rng_() % 13) - 6, -31, 30);
        w.put(static_cast<unsigned>(step) & 63u, 6);
      }
      if (list.size() > 1) {
        // m is the width of the per-channel step values. A width of 0 is possible, and the flag
        // alone then carries the information.
        const unsigned m = rng_() % 3;
        w.put(m, 3);
        for (std::size_t i = 0; i < list.size(); ++i) {
          const bool up = pct(30);
          w.put_bit(up);
          if (up) w.put(rng_() % (1u << m), m);
        }
      }
      // Scale factors.
      for (int c : list) {
        ChanState& s = ch[static_cast<std::size_t>(c)];
        if (s.reuse) ++st_.sf_resampled;
        bool send = true;
        // The first subframe of a channel in a frame sends its scale factors without a flag.
        if (s.cur != 0) {
          send = pct(cfg_.sf_update);
          w.put_bit(send);
        }
        if (!send) continue;
        // The first set in a frame is coded band by band as differences, and later sets as run and
        // level changes to the earlier ones. This can also be a subframe after the first, if the
        // first sent no coefficients at all.
        if (!s.reuse) {
          ++st_.sf_plain;
          w.put(rng_() % 4, 2);
          // Differences of -3 to 3 are offset by 60, giving symbols 57 to 63.
          for (int b = 0; b < bands; ++b) put_code(w, sf_, static_cast<int>(rng_() % 7) - 3 + 60);
        } else {
          ++st_.sf_run_level;
          int band = 0;
          while (band < bands && pct(70)) {
            const int skip = static_cast<int>(rng_() % 3);
            if (band + skip >= bands) break;
            if (pct(30)) {
              const unsigned level = 1 + rng_() % 5;
              // Symbol 0 is the escape. Its 14 bits hold the level in the top 8, the skip in the
              // next 5 and the sign in the last: level 3, skip 2 and sign 1 give 192 + 4 + 1 =
              // 197.
              put_code(w, sfrl_, 0);
              w.put((level << 6) | (static_cast<unsigned>(skip) << 1) | (rng_() & 1), 14);
            } else {
              // A listed run/level pair whose run equals the skip.
              int sym = -1;
              // Each matching pair is taken with a chance of one in three, which varies the choice
              // but may pass over all of them. The fallback has run 0 and so always fits, as band
              // is below bands here.
              for (int t = 2; t < 120; ++t) {
                if (kWmaProScaleFactorRunLevelRuns[t] == skip && kWmaProScaleFactorRunLevelLevels[t] <= 3 &&
                    rng_() % 3 == 0) {
                  sym = t;
                  break;
                }
              }
              if (sym < 0) sym = 2;  // run 0, level 1
              put_code(w, sfrl_, sym);
              w.put_bit(rng_() & 1);
              band += kWmaProScaleFactorRunLevelRuns[sym] + 1;
              continue;
            }
            band += skip + 1;
          }
          if (band < bands) put_code(w, sfrl_, 1);  // the list ends by itself at the last band
        }
        // Reached only after a set was really sent, so an unsent update does not turn on the
        // run-level form.
        s.reuse = true;
      }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      const bool is_lfe = d_.lfe_channel() && *d_.lfe_channel() == list[i];
      // The LFE channel may have nothing above its cut-off, so its limit can be lower than the
      // subframe length.
      const int limit = is_lfe ? std::min(length, d_.subwoofer_cutoff(bsize)) : length;
      if (transmit[i]) write_coefficients(w, length, counts[i], vec_flag, limit);
    }
  }

  // Coefficients from `limit` on are zero.
  void write_coefficients(BitWriter& w, int length, int count, bool vec_flag, int limit) {
    const int table = static_cast<int>(rng_() & 1);
    w.put_bit(static_cast<unsigned>(table));
    int k = 0;
    if (count >= 4) {
      int zero_run = 0;
      bool rl = false;
      // Dense or sparse spectra: zero runs decide when run-level coding starts.
      const int zero_pct = static_cast<int>(rng_() % 60);
      // rl is tested only between groups, so a group in which the zero run grows too long is still
      // written in full.
      while ((vec_flag || !rl) && k + 3 < count) {
        std::uint32_t mags[4];
        for (int q = 0; q < 4; ++q) {
          std::uint32_t& m = mags[q];
          const unsigned r = rng_() % 100;
          if (static_cast<int>(r) < zero_pct || k + q >= limit) m = 0;
          else if (r < 85) m = 1 + rng_() % 3;
          else if (r < 97) m = 4 + rng_() % 12;
          else if (r < 99) m = 16 + rng_() % 80;
          else m = 100 + rng_() % 400;
        }
        // Four magnitudes are packed as hex digits: 1, 0, 2, 0 give 0x1020 = 4128. The symbol is
        // one higher because 0 is the escape.
        const int packed = static_cast<int>((mags[0] << 12) | (mags[1] << 8) | (mags[2] << 4) | mags[3]);
        // Each digit has only 4 bits, so a magnitude of 16 or more would spill into its neighbour
        // and must go to a shorter vector.
        const bool small = std::all_of(mags, mags + 4, [](std::uint32_t m) { return m < 16; });
        if (small && vec4_.count(packed + 1) && !pct(cfg_.escapes)) {
          put_code(w, vec4_, packed + 1);
          ++st_.vec4;
        } else {
          put_code(w, vec4_, 0);
          for (int p = 0; p < 2; ++p) {
            const std::uint32_t a = mags[2 * p], b = mags[2 * p + 1];
            const int pk = static_cast<int>((a << 4) | b);
            // The same scheme for a pair: 3 and 5 give 0x35 = 53, symbol 54. If the pair is too
            // large, unlisted or drawn as an escape, both values are coded singly.
            if (a < 16 && b < 16 && vec2_.count(pk + 1) && !pct(cfg_.escapes)) {
              put_code(w, vec2_, pk + 1);
              ++st_.vec2;
            } else {
              put_code(w, vec2_, 0);
              for (std::uint32_t m : {a, b}) {
                if (m < 100) {
                  put_code(w, vec1_, static_cast<int>(m));
                } else {
                  // Symbol 100 announces a large value, and only the excess is sent: 499 leaves
                  // 399, which takes the 16-bit form.
                  put_code(w, vec1_, 100);
                  put_large_val(w, m - 100);
                  ++st_.vec1_large;
                }
                ++st_.vec1;
              }
            }
          }
        }
        // The signs follow the whole group, one for each nonzero magnitude.
        for (std::uint32_t m : mags) {
          if (m) {
            w.put_bit(rng_() & 1);
            // The permitted zero run grows with the subframe: at length 2048 the ninth zero in a
            // row ends the phase, at 128 the first one does.
            zero_run = 0;
          } else if (++zero_run > (length >> 8)) {
            if (!rl && !vec_flag) ++st_.rl_by_zero_run;
            rl = true;
          }
          ++k;
        }
      }
    }
    const int max_sym = table ? 243 : 271;
    const std::uint16_t* runs = table ? kWmaProCoefficient1Runs : kWmaProCoefficient0Runs;
    // Ends the run-level part somewhere in the first half of what is left: from 1024 of 2048,
    // between 1024 and 1536.
    const int stop = k + static_cast<int>(rng_() % static_cast<unsigned>(std::max(1, (length - k) / 2 + 1)));
    while (k < length) {
      // Symbol 1 ends the list. When a run lands exactly on length, the loop stops without it.
      if (k >= stop || k >= limit || pct(2)) {
        put_code(w, coef_[table], 1);
        return;
      }
      if (pct(cfg_.escapes)) {
        const int room = length - k - 1;
        int run = static_cast<int>(rng_() % 8);
        if (run > room) run = room;
        // This must be checked before the escape code goes out, since the end code could not
        // replace it afterwards.
        if (k + run >= limit) {
          put_code(w, coef_[table], 1);
          return;
        }
        put_code(w, coef_[table], 0);
        put_large_val(w, 1 + rng_() % 300);
        // The run is 0 for none, 10 and 2 bits for 1 to 4, or 110 and a wide field holding run -
        // 4. A run of 6 at length 2048 sends 2 in 11 bits.
        if (run == 0) {
          w.put_bit(0);
        } else if (run <= 4) {
          w.put(2, 2);
          w.put(static_cast<unsigned>(run - 1), 2);
        } else {
          w.put(6, 3);
          w.put(static_cast<unsigned>(run - 4), static_cast<unsigned>(floor_log2(static_cast<std::uint32_t>(length - 1)) + 1));
        }
        w.put_bit(rng_() & 1);
        k += run + 1;
        ++st_.rl_escapes;
        continue;
      }
      // Three draws in four stay within symbols 2 to 21, and the rest range over the whole list, 2
      // to max_sym.
      const unsigned spread = rng_() % 4 == 0 ? static_cast<unsigned>(max_sym - 1) : 20u;
      int sym = 2 + static_cast<int>(rng_() % spread);
      // With run 0 the coefficient lands on k itself, which was found to be below the limit above.
      if (k + runs[sym] >= limit) sym = 2;  // run 0
      put_code(w, coef_[table], sym);
      w.put_bit(rng_() & 1);
      k += runs[sym] + 1;
      ++st_.run_level;
    }
  }

  const WmaProWriterConfig& cfg_;
  const WmaProDecoder& d_;
  WmaProWrittenStream& st_;
  std::mt19937 rng_;
  CodeMap sf_, sfrl_, coef_[2], vec4_, vec2_, vec1_;
};

}  // namespace

WmaProWrittenStream write_wmapro_stream(const WmaProWriterConfig& cfg) {
  WmaProWrittenStream out;
  wmv::AsfAudioStream& s = out.stream;
  s.format_tag = 0x0162;
  s.channels = cfg.channels;
  s.sample_rate = cfg.sample_rate;
  s.bits_per_sample = cfg.bits_per_sample;
  s.bit_rate = 128000;
  s.stream_number = 1;
  // The 18 bytes are little-endian: the sample size at 0, the channel mask at 2 and the decode
  // flags at 14. The other bytes stay zero.
  s.extradata.assign(18, 0);
  s.extradata[0] = static_cast<std::uint8_t>(cfg.bits_per_sample);
  s.extradata[1] = static_cast<std::uint8_t>(cfg.bits_per_sample >> 8);
  for (int i = 0; i < 4; ++i) s.extradata[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(cfg.channel_mask >> (8 * i));
  s.extradata[14] = static_cast<std::uint8_t>(cfg.decode_flags);
  s.extradata[15] = static_cast<std::uint8_t>(cfg.decode_flags >> 8);
  s.block_align = cfg.block_align ? cfg.block_align : 1;
  // The frames do not depend on the block align; encode them with a provisional decoder.
  auto probe = WmaProDecoder::create(s);
  if (!probe) return out;
  std::vector<BitWriter> frames;
  {
    ProEncoder enc(cfg, *probe, out);
    for (int k = 0; k < cfg.frames; ++k) frames.push_back(enc.encode_frame(k));
  }
  std::uint64_t total = 0, longest = 0;
  for (const auto& f : frames) {
    total += f.bit_count();
    longest = std::max(longest, f.bit_count());
  }
  // Packets of about 60 % of an average frame, so that frames straddle packets.
  std::size_t L = cfg.block_align;
  // Choosing the size here needs at least one frame, as the total is divided by their number. Ten
  // frames of 80000 bits together average 1000 bytes and give packets of 600; 64 is the lower
  // bound.
  if (L == 0) L = std::max<std::size_t>(static_cast<std::size_t>(total / frames.size() / 8 * 6 / 10), 64);
  // Length-prefixed frames must fit their length field of log2(block align) + 4 bits.
  if ((cfg.decode_flags & 0x40) && cfg.block_align == 0) L = std::max<std::size_t>(L, static_cast<std::size_t>(longest / 8 + 4));
  s.block_align = static_cast<std::uint16_t>(L);
  // The width of the frame-size fields depends on the block align, so a new decoder is asked for
  // it. Encoding is finished by now, and the frames stay as they are.
  auto dec = WmaProDecoder::create(s);
  if (!dec) return out;
  const unsigned lfs = static_cast<unsigned>(dec->log2_frame_size());
  const bool prefix = dec->len_prefix();
  const std::uint64_t P = 8 * L;
  // The packet header has a 4-bit sequence number, 2 zero bits and the previous-frame length of
  // lfs bits. C is what remains for frame data.
  const std::uint64_t H = 6 + lfs;
  const std::uint64_t C = P - H;

  // The whole bitstream of frames with their trailers, and where each frame ends.
  BitWriter stream;
  std::vector<std::uint64_t> ends;
  if (prefix) {
    for (std::size_t k = 0; k < frames.size(); ++k) {
      // The length counts its own field and the two trailer bits as well.
      const std::uint64_t len = lfs + frames[k].bit_count() + 2;
      stream.put(len, lfs);
      stream.append(frames[k]);
      stream.put_bit(0);                        // the skipped bit
      stream.put_bit(k + 1 < frames.size());    // more frames
      ends.push_back(stream.bit_count());
    }
  } else {
    // Frames are separated by "1" when the next one ends in the same packet's taken bits; the
    // separators are decided while packing, so the stream is built packet by packet below.
  }

  std::vector<BitWriter> payloads;
  std::vector<std::uint64_t> prev_bits;
  std::vector<int> batch;  // frames completed in each packet
  if (prefix) {
    // S is the stream position at which this packet begins. With frames ending at 1000 and 1900
    // and C = 600, the four packets carry the previous-frame lengths 0, 400, all ones and 100.
    std::uint64_t S = 0;
    const std::uint64_t N = stream.bit_count();
    std::size_t next_end = 0;
    std::uint64_t frame_start = 0;
    while (S < N) {
      // The straddling frame (begun before S) completes in this packet when its end is in range.
      std::uint64_t pb = 0;
      while (next_end < ends.size() && ends[next_end] <= S) frame_start = ends[next_end++];
      if (next_end < ends.size() && frame_start < S) {
        pb = ends[next_end] - S;
        // All ones says that the frame does not end in this packet.
        if (pb > C) pb = (std::uint64_t{1} << lfs) - 1;  // goes on into the next packet
        ++out.straddling;
      }
      BitWriter p;
      const std::uint64_t n = std::min<std::uint64_t>(C, N - S);
      for (std::uint64_t i = 0; i < n; ++i) p.put_bit((stream.bytes()[(S + i) / 8] >> (7 - (S + i) % 8)) & 1u);
      int done = 0;
      // Counts the frames that end here. frame_start is left at the last end, so the next packet
      // can tell whether it begins in mid-frame.
      while (next_end < ends.size() && ends[next_end] <= S + n) {
        frame_start = ends[next_end++];
        ++done;
      }
      batch.push_back(done);
      payloads.push_back(p);
      prev_bits.push_back(payloads.size() == 1 ? 0 : pb);
      S += n;
    }
  } else {
    std::size_t k = 0;            // next frame to place
    std::uint64_t carry_pos = 0;  // bits of frame k-1 ... already placed
    BitWriter carry;              // the unfinished tail of the stream (frame begun, not ended)
    bool pending = false;
    while (k < frames.size() || pending) {
      BitWriter p;
      std::uint64_t pb = 0;
      bool completes = false;
      int batch_count = 0;
      if (pending) {
        const std::uint64_t left = carry.bit_count() - carry_pos;
        // When the rest would fill the packet exactly and more frames follow, the other branch is
        // taken. So at least one bit stays free here for the next frame to begin in.
        if (left <= C && !(left == C && k < frames.size())) {
          // The pending frame ends here; later frames may join its batch.
          for (std::uint64_t i = 0; i < left; ++i) p.put_bit((carry.bytes()[(carry_pos + i) / 8] >> (7 - (carry_pos + i) % 8)) & 1u);
          pending = false;
          completes = true;
          batch_count = 1;
          ++out.straddling;
        } else {
          const std::uint64_t n = std::min(left, C);
          for (std::uint64_t i = 0; i < n; ++i) p.put_bit((carry.bytes()[(carry_pos + i) / 8] >> (7 - (carry_pos + i) % 8)) & 1u);
          carry_pos += n;
          if (carry_pos == carry.bit_count()) {
            // Ended exactly at the packet end: a zero after it moves its end into the next packet.
            carry = BitWriter();
            carry.put_bit(0);
            carry_pos = 0;
          }
          pb = (std::uint64_t{1} << lfs) - 1;
        }
      }
      // The first packet has no frame to finish, so it goes straight to starting one. A packet
      // taken up by the middle of a frame skips this block.
      if (completes || payloads.empty()) {
        // Whole frames of the batch, each joined by a "1".
        while (k < frames.size() && completes && p.bit_count() + 1 + frames[k].bit_count() < C) {
          p.put_bit(1);
          p.append(frames[k]);
          ++k;
          ++batch_count;
        }
        // The next frame begins here and must run past the packet end, so that the packet is
        // full: zeros after the batch (skipped by the last frame's trailer, or as previous-frame
        // bits of the first packet) take up any room it would leave.
        if (k < frames.size()) {
          const std::uint64_t room = C - p.bit_count();
          const std::uint64_t fb = frames[k].bit_count();
          // Pads so that the frame runs over by exactly one bit: with room for 500 bits and a
          // frame of 450, 51 zeros leave 449, and the last bit goes to the next packet.
          std::uint64_t pad = room >= fb ? room - fb + 1 : 0;
          if (payloads.empty()) {
            BitWriter z;
            for (std::uint64_t i = 0; i < pad; ++i) z.put_bit(0);
            p = z;
            pb = pad;
          } else {
            for (std::uint64_t i = 0; i < pad; ++i) p.put_bit(0);
            // The previous-frame length covers the finished tail, the joined frames and the
            // padding, so it points to where the next frame starts.
            pb = p.bit_count();
          }
          carry = frames[k];
          ++k;
          const std::uint64_t n = C - p.bit_count();
          for (std::uint64_t i = 0; i < n; ++i) p.put_bit((carry.bytes()[i / 8] >> (7 - i % 8)) & 1u);
          carry_pos = n;
          pending = true;
        } else {
          pb = payloads.empty() ? 0 : p.bit_count();
        }
      }
      batch.push_back(completes ? batch_count : 0);
      payloads.push_back(p);
      prev_bits.push_back(pb);
    }
  }
  std::uint64_t pts_frames = 0;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    BitWriter pk;
    unsigned seq = static_cast<unsigned>(i);
    // From seq_gap_at on, the numbers run one ahead, as if a packet were lost: a gap at 3 gives 0,
    // 1, 2, 4, 5. A negative value turns this off.
    if (cfg.seq_gap_at >= 0 && static_cast<int>(i) >= cfg.seq_gap_at) ++seq;
    pk.put(seq & 15, 4);
    pk.put(0, 2);
    pk.put(prev_bits[i], lfs);
    pk.append(payloads[i]);
    pk.pad_to_bytes(L);
    out.packets.push_back(pk.bytes());
    // The time counts only frames completed in earlier packets, so the batch of this packet is
    // added afterwards.
    out.pts_ms.push_back(static_cast<std::uint32_t>(pts_frames * static_cast<std::uint64_t>(dec->samples_per_frame()) * 1000 / cfg.sample_rate));
    pts_frames += static_cast<std::uint64_t>(batch[i]);
  }
  // Set only on success; an early return above leaves the packets empty.
  out.frames_written = static_cast<int>(frames.size());
  return out;
}

// Relies on packets and pts_ms having the same length, as one media object is made from each pair.
std::vector<std::uint8_t> wrap_wmapro_asf(const WmaProWrittenStream& s) {
  wmv::test::AsfWriter w;
  w.packet_size = 8192;
  w.add_audio_stream(1, 0x0162, s.stream.channels, s.stream.sample_rate, s.stream.bit_rate / 8, s.stream.block_align,
                     s.stream.bits_per_sample, s.stream.extradata);
  for (std::size_t i = 0; i < s.packets.size(); ++i) {
    w.add_media_object(1, true, static_cast<std::uint32_t>(i), s.pts_ms[i], s.packets[i]);
  }
  return w.finish();
}

}  // namespace quibrel::wma::test

namespace quibrel::wma::test {

// Gives a test the code bits and their length for one symbol, so that it can build frames by hand
// with the same tables. The map is rebuilt on each call.
std::pair<std::uint32_t, int> wmapro_code(ProVlc vlc, int listed_symbol) {
  CodeMap m;
  switch (vlc) {
    case ProVlc::ScaleFactor: m = codes_of(kWmaProScaleFactorLengths, kWmaProScaleFactorSymbols, 121); break;
    case ProVlc::ScaleFactorRunLevel:
      m = codes_of(kWmaProScaleFactorRunLevelLengths, kWmaProScaleFactorRunLevelSymbols, 120);
      break;
    case ProVlc::Coefficient0: m = codes_of(kWmaProCoefficient0Lengths, kWmaProCoefficient0Symbols, 272); break;
    case ProVlc::Coefficient1: m = codes_of(kWmaProCoefficient1Lengths, kWmaProCoefficient1Symbols, 244); break;
    case ProVlc::Vec4: m = codes_of(kWmaProVec4Lengths, kWmaProVec4Symbols, 127); break;
    case ProVlc::Vec2: m = codes_of(kWmaProVec2Lengths, kWmaProVec2Symbols, 137); break;
    case ProVlc::Vec1: m = codes_of(kWmaProVec1Lengths, kWmaProVec1Symbols, 101); break;
  }
  // A symbol beyond the list throws, while a gap inside it returns length 0.
  const Code c = m.at(listed_symbol);
  return {c.code, c.length};
}

}  // namespace quibrel::wma::test
