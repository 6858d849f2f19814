/*
 * Builds WMA version 1 and 2 bitstreams from seeded random values and packs them into superframes.
 * write_wma_stream sets up a decoder from the stream header, and Encoder takes block sizes, band
 * widths and limits from it so that both sides agree. Encoder plans the block sizes of the whole
 * stream in its constructor and then encodes single frames. Without the reservoir each frame gets
 * its own superframe; with it, frames lie end to end and may continue in later ones. FrameState
 * must pass through the frames in order, because short blocks may reuse earlier exponents.
 */
#include "kd_wma/wma_writer.h"

#include <algorithm>
#include <bit>
#include <random>

#include "kd_wma/bit_writer.h"
#include "kd_wmv_player/wma/decoder.h"
#include "kd_wmv_player/wma/wma_tables.h"
#include "kd_wmv_player/asf.h"
#include "kd_wmv_player/asf_writer.h"

namespace quibrel::wma::test {

namespace {

struct Code {
  std::uint32_t code = 0;
  int length = 0;
};

// ready means that exponents were written for the channel at some earlier point, so a short block
// may refer back to them.
struct ChannelState {
  bool ready = false;
};

struct FrameState {
  ChannelState ch[2];
};

// Holds references to the configuration, the decoder and the statistics, so all three must outlive
// it.
class Encoder {
 public:
  Encoder(const WmaWriterConfig& cfg, const WmaDecoder& d, WmaWrittenStream& stats)
      : cfg_(cfg), d_(d), stats_(stats) {
    // Canonical codes of the high-band gain list.
    std::uint64_t running = 0;
    // running is the next free code, left-aligned in 32 bits. Lengths 2, 2, 3 give the codes 00,
    // 01, 100: each step adds 2^(32 - len), and the shift takes the top len bits. The sum is 64
    // bits wide so that a full code space of 2^32 does not wrap.
    for (int i = 0; i < 37; ++i) {
      const int len = kWmaBandGainLengths[i];
      gain_codes_[kWmaBandGainSymbols[i]] = {static_cast<std::uint32_t>(running >> (32 - len)), len};
      running += std::uint64_t{1} << (32 - len);
    }
    // Block sizes of every frame.
    std::mt19937 rng(cfg.seed * 7919u + 11u);
    const int fl = d.frame_len();
    for (int k = 0; k < cfg.frames; ++k) {
      frame_first_block_.push_back(block_bits_.size());
      int pos = 0;
      while (pos < fl) {
        int bsize = 0;
        // Only the start of a frame can skip the draw and take the full block; after a short block
        // the rest must be filled with sizes that fit. With a frame of 2048 at position 1024, size
        // 0 is refused and size 1 (1024) is accepted.
        if (d.variable_blocks_on() && (pos != 0 || static_cast<int>(rng() % 100) < cfg.short_blocks)) {
          for (int tries = 0; tries < 20; ++tries) {
            const int b = static_cast<int>(rng() % static_cast<unsigned>(d.block_size_count()));
            const int bl = fl >> b;
            if (pos % bl == 0 && pos + bl <= fl) {
              bsize = b;
              break;
            }
          }
          // Twenty failed draws leave bsize at 0, which does not fit in mid-frame. The smallest
          // block does, since every position is a multiple of it.
          if ((fl >> bsize) + pos > fl || pos % (fl >> bsize) != 0) bsize = d.block_size_count() - 1;
        }
        block_bits_.push_back(d.frame_bits() - bsize);
        pos += fl >> bsize;
      }
    }
    // The extra end entry lets frame k use the range from entry k to entry k + 1, the last frame
    // included.
    frame_first_block_.push_back(block_bits_.size());
  }

  // Encodes frame k; `start_mod8` is the frame's first bit position modulo 8 in the byte grid its
  // reader uses (it matters for version 1 stereo alignment).
  BitWriter encode_frame(int k, bool restart, unsigned start_mod8, FrameState& st, bool count_stats) {
    // Frames of reservoir streams must fit the tail-length field: lower the coefficient share
    // until they do.
    fill_ = cfg_.fill;
    // Trials run on a copy of the state and do not count statistics, so only the final encode
    // below leaves a mark. A fill of 60 goes 60, 30, 15, 7, 3, 1, 0; at 0 the frame is taken
    // whatever its length.
    for (;;) {
      FrameState trial = st;
      BitWriter w = encode_frame_once(k, restart, start_mod8, trial, false);
      if (w.bit_count() <= max_frame_bits_ || fill_ == 0) break;
      fill_ /= 2;
    }
    BitWriter w = encode_frame_once(k, restart, start_mod8, st, count_stats);
    return w;
  }
  std::uint64_t max_frame_bits_ = UINT64_MAX;

 private:
  BitWriter encode_frame_once(int k, bool restart, unsigned start_mod8, FrameState& st, bool count_stats) {
    // Seeding from the frame number alone makes a repeated encode with the same state and fill
    // draw the same values. restart and start_mod8 use no draws; they change only the size fields
    // and the padding.
    std::mt19937 rng(cfg_.seed * 1000003u + static_cast<std::uint32_t>(k) * 7u);
    auto pct = [&](int p) { return static_cast<int>(rng() % 100) < p; };
    BitWriter w;
    const int fb = d_.frame_bits();
    const int nch = d_.channels();
    // Enough bits for the largest size index: 4 sizes give bit_width(3) = 2. Without variable
    // blocks no size is sent.
    const unsigned nbits = d_.variable_blocks_on()
                               ? static_cast<unsigned>(std::bit_width(static_cast<unsigned>(d_.block_size_count() - 1)))
                               : 0;
    for (std::size_t g = frame_first_block_[static_cast<std::size_t>(k)];
         g < frame_first_block_[static_cast<std::size_t>(k) + 1]; ++g) {
      const int cur = block_bits_[g];
      const int prev = g > 0 ? block_bits_[g - 1] : cur;
      // The sizes are planned ahead because each block announces its successor, even across a
      // frame boundary. The last block of the stream announces a full-size one.
      const int next = g + 1 < block_bits_.size() ? block_bits_[g + 1] : fb;
      const int bsize = fb - cur;
      const int block_len = 1 << cur;
      if (d_.variable_blocks_on()) {
        // A reader starting afresh knows neither the previous nor the current size, so both are
        // sent. Otherwise the current size was already given as the next size of the block before.
        if (restart && g == frame_first_block_[static_cast<std::size_t>(k)]) {
          w.put(static_cast<unsigned>(fb - prev), nbits);
          w.put(static_cast<unsigned>(fb - cur), nbits);
          if (count_stats) ++stats_.restarts;
        }
        w.put(static_cast<unsigned>(fb - next), nbits);
      }
      if (count_stats) {
        if (cur != fb) ++stats_.short_blocks;
        if (cur != prev || cur != next) ++stats_.unequal_neighbours;
      }
      bool ms = false;
      if (nch == 2) {
        ms = pct(cfg_.mid_side);
        w.put_bit(ms);
      }
      bool coded[2] = {false, false};
      bool any = false;
      for (int c = 0; c < nch; ++c) {
        coded[c] = pct(cfg_.channel_coded);
        w.put_bit(coded[c]);
        any = any || coded[c];
        if (!coded[c] && count_stats) ++stats_.uncoded_channels;
      }
      // With no coded channel the block ends after its flags, with no gain, exponents or
      // coefficients.
      if (!any) continue;
      if (count_stats && ms) ++stats_.mid_side_blocks;
      const int gain = cfg_.gain_min + static_cast<int>(rng() % static_cast<unsigned>(cfg_.gain_max - cfg_.gain_min + 1));
      // The gain less one goes out in 7-bit steps, where 127 means that more follows. Gain 200
      // gives 127 and 72; gain 128 gives 127 and 0, so the closing value is needed even when it is
      // zero.
      int rem = gain - 1;
      while (rem >= 127) {
        w.put(127, 7);
        rem -= 127;
      }
      w.put(static_cast<unsigned>(rem), 7);
      // The width of an escaped level shrinks as the gain grows. The largest level drawn later is
      // 40, which fits even the narrowest width of 9 bits.
      const int esc_bits = gain < 15 ? 13 : gain < 32 ? 12 : gain < 40 ? 11 : gain < 45 ? 10 : 9;
      int coded_count[2];
      for (int c = 0; c < nch; ++c) coded_count[c] = d_.coded_end(bsize) - d_.coded_start();
      if (d_.noise_on()) {
        const auto nb = d_.noise_band_widths(bsize);
        bool on[2][16] = {};
        for (int c = 0; c < nch; ++c) {
          if (!coded[c]) continue;
          for (std::size_t j = 0; j < nb.size(); ++j) {
            on[c][j] = pct(cfg_.noise_bands);
            w.put_bit(on[c][j]);
            if (on[c][j]) {
              // Coefficients of a noise band are not sent, so its width comes off the count that
              // limits the coefficient list.
              coded_count[c] -= nb[j];
              if (count_stats) ++stats_.noise_bands;
            }
          }
        }
        // A second pass is needed because the band flags of both channels come before the first
        // gain.
        for (int c = 0; c < nch; ++c) {
          if (!coded[c]) continue;
          bool first = true;
          for (std::size_t j = 0; j < nb.size(); ++j) {
            if (!on[c][j]) continue;
            if (first) {
              w.put(static_cast<unsigned>(19 + static_cast<int>(rng() % 30) - 10), 7);
              first = false;
            } else {
              const int diff = static_cast<int>(rng() % 11) - 5;
              // Later bands send the change from the band before, -5 to 5, which lands on symbols
              // 13 to 23 of the 37.
              const Code& gc = gain_codes_[diff + 18];
              w.put(gc.code, static_cast<unsigned>(gc.length));
            }
          }
        }
      }
      // Full-size blocks send exponents without a flag. A short block has a flag, which is forced
      // on when a coded channel has no exponents to reuse.
      bool send = true;
      if (cur != fb) {
        send = pct(cfg_.new_exponents);
        for (int c = 0; c < nch; ++c) send = send || (coded[c] && !st.ch[c].ready);
        w.put_bit(send);
        if (!send && count_stats) ++stats_.reused_exponents;
      }
      if (send) {
        for (int c = 0; c < nch; ++c) {
          if (!coded[c]) continue;
          st.ch[c].ready = true;
          if (d_.envelope_vlc_on()) {
            if (count_stats) ++stats_.vlc_exponents;
            const auto bands = d_.band_widths(bsize);
            int filled = 0;
            std::size_t band = 0;
            int last = 36;
            // Version 1 sends the first band as an absolute value, 10 to 41, so differences begin
            // at band 1. Version 2 codes the first band as a difference from 36.
            if (d_.version() == 1) {
              const int v = static_cast<int>(rng() % 32);
              w.put(static_cast<unsigned>(v), 5);
              last = v + 10;
              filled = std::min<int>(bands[0], block_len);
              band = 1;
            }
            while (filled < block_len && band < bands.size()) {
              int diff = static_cast<int>(rng() % 9) - 4;
              // Turning the step round keeps the exponent within 0 to 60: from 1, a step of -3
              // becomes +3 and gives 4.
              if (last + diff < 0 || last + diff > 60) diff = -diff;
              last += diff;
              w.put(kWmaScalefactorCodes[diff + 60], kWmaScalefactorLengths[diff + 60]);
              filled += bands[band++];
            }
          } else {
            if (count_stats) ++stats_.lsp_exponents;
            for (int i = 0; i < 10; ++i) {
              // Values 0, 8 and 9 take 3 bits and the other seven take 4, which makes 37 bits per
              // channel.
              const unsigned b = (i == 0 || i >= 8) ? 3 : 4;
              w.put(rng() % (1u << b), b);
            }
          }
        }
      }
      for (int c = 0; c < nch; ++c) {
        if (coded[c]) {
          const int t = (c == 1 && ms) ? 1 : 0;
          write_coefficients(w, rng, kWmaCoefficientTables[d_.coefficient_pair()][t], coded_count[c], esc_bits,
                             count_stats);
        }
        // The padding follows each channel, coded or not, and counts from the reader's byte grid.
        // If the frame starts at bit 2 and 9 bits are written, 5 more bring the position to 16.
        if (d_.version() == 1 && nch == 2) {
          while ((start_mod8 + w.bit_count()) % 8 != 0) w.put_bit(0);
        }
      }
    }
    return w;
  }

  // Writes run and level pairs until the target is reached. Entry 0 of the table is the escape and
  // entry 1 the end code; the end code is left out when the last pair lands exactly on count.
  void write_coefficients(BitWriter& w, std::mt19937& rng, const WmaCoefficientTable& t, int count, int esc_bits,
                          bool count_stats) {
    auto pct = [&](int p) { return static_cast<int>(rng() % 100) < p; };
    // For count 500 and fill 60 the target lies between 300 and 307. It may exceed count, in which
    // case the loop ends at count.
    const int target = count * fill_ / 100 + static_cast<int>(rng() % 8);
    int offset = 0;
    while (offset < count) {
      if (offset >= target) {
        w.put(t.codes[1], t.lengths[1]);
        break;
      }
      int run = 0;
      const unsigned r = rng() % 100;
      if (r >= 60) run = 1 + static_cast<int>(rng() % (r >= 95 ? 40 : 4));
      // Shortens the run so that its coefficient is still inside the block. With offset 97 of 100,
      // a run of 4 becomes 2.
      if (offset + run + 1 > count) run = count - offset - 1;
      int level = 1;
      const unsigned lv = rng() % 100;
      if (lv >= 95) level = 11 + static_cast<int>(rng() % 30);
      else if (lv >= 80) level = 3 + static_cast<int>(rng() % 8);
      else if (lv >= 60) level = 2;
      const bool positive = (rng() & 1) != 0;
      // Code of (level, run), if the list has one.
      std::size_t code = 0;
      // After the two special entries the table lists level 1 with runs 0, 1, 2 and so on, then
      // level 2, and so forth. Level 2 with run 3 is entry 2 + level_group_sizes[0] + 3. A code of
      // 0 means that the pair is not listed, and it has to be escaped.
      if (static_cast<std::size_t>(level) <= t.level_group_count && run < t.level_group_sizes[level - 1]) {
        std::size_t base = 2;
        for (int l = 0; l < level - 1; ++l) base += t.level_group_sizes[l];
        code = base + static_cast<std::size_t>(run);
      }
      if (code == 0 || pct(cfg_.escapes)) {
        w.put(t.codes[0], t.lengths[0]);
        w.put(static_cast<unsigned>(level), static_cast<unsigned>(esc_bits));
        w.put(static_cast<unsigned>(run), static_cast<unsigned>(d_.frame_bits()));
        w.put_bit(positive);
        if (count_stats) ++stats_.escapes;
      } else {
        w.put(t.codes[code], t.lengths[code]);
        w.put_bit(positive);
      }
      offset += run + 1;
    }
  }

  const WmaWriterConfig& cfg_;
  int fill_ = 0;
  const WmaDecoder& d_;
  WmaWrittenStream& stats_;
  Code gain_codes_[37];
  std::vector<int> block_bits_;
  std::vector<std::size_t> frame_first_block_;
};

}  // namespace

WmaWrittenStream write_wma_stream(const WmaWriterConfig& cfg) {
  WmaWrittenStream out;
  wmv::AsfAudioStream& s = out.stream;
  s.format_tag = cfg.tag;
  s.channels = cfg.channels;
  s.sample_rate = cfg.sample_rate;
  s.bit_rate = cfg.bit_rate;
  s.bits_per_sample = 16;
  s.stream_number = 1;
  // The flags byte sits at offset 2 for tag 0x0160 and at offset 4 for the other tags.
  if (cfg.tag == 0x0160) {
    s.extradata = {0, 0, cfg.flags, 0};
  } else {
    s.extradata = {0, 0, 0, 0, cfg.flags, 0};
  }
  // A provisional size: the real one depends on frames that can only be encoded once this decoder
  // exists.
  s.block_align = 1;
  auto probe = WmaDecoder::create(s);
  if (!probe) return out;
  const WmaDecoder& d = *probe;
  Encoder enc(cfg, d, out);
  const std::uint32_t fl = static_cast<std::uint32_t>(d.frame_len());
  FrameState st;

  if (!d.reservoir_on()) {
    std::vector<BitWriter> frames;
    std::size_t longest = 0;
    for (int k = 0; k < cfg.frames; ++k) {
      // Only the first frame sends full block sizes, since the reader carries them from one
      // superframe to the next. Each frame starts on a byte boundary, hence the 0.
      frames.push_back(enc.encode_frame(k, k == 0, 0, st, true));
      longest = std::max<std::size_t>(longest, frames.back().bytes().size());
    }
    const std::size_t L = cfg.block_align ? cfg.block_align : longest + 1;
    s.block_align = static_cast<std::uint16_t>(L);
    for (int k = 0; k < cfg.frames; ++k) {
      BitWriter w = frames[static_cast<std::size_t>(k)];
      w.pad_to_bytes(L);
      out.superframes.push_back(w.bytes());
      // Frame 10 of 2048 samples at 44100 Hz gives 20480000 / 44100 = 464 ms. The 64-bit product
      // keeps long streams from overflowing.
      out.pts_ms.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(k) * fl * 1000 / cfg.sample_rate));
    }
    return out;
  }

  // Reservoir streams: the block align holds the longest frame and the superframe header, so
  // that frames straddle two superframes but never span a whole one.
  const unsigned tfb = static_cast<unsigned>(d.tail_field_bits());
  // The rest of a straddling frame is announced in a field of tfb bits, so no frame may be longer
  // than that field can say.
  enc.max_frame_bits_ = (std::uint64_t{1} << tfb) - 1;
  std::size_t L = cfg.block_align;
  if (L == 0) {
    FrameState tmp;
    std::size_t longest = 0;
    for (int k = 0; k < cfg.frames; ++k) longest = std::max<std::size_t>(longest, enc.encode_frame(k, true, 0, tmp, false).bit_count());
    // A longest frame of 1000 bits with tfb 10 gives 1018 / 8 + 2 = 129 bytes, or 1032 bits,
    // enough for the 18 header bits and the frame.
    L = (longest + 8 + tfb) / 8 + 2;
  }
  s.block_align = static_cast<std::uint16_t>(L);
  // A tail is limited both by its field and by the room left after the header.
  const std::uint64_t max_tail = std::min<std::uint64_t>((std::uint64_t{1} << tfb) - 1, 8 * L - 8 - tfb);

  std::vector<std::uint8_t> carry_bytes;
  std::uint64_t carry_pos = 0, carry_len = 0;  // bits of the straddling frame still to write
  bool fill_nonzero = false;
  bool restart_pending = true;  // the decoder's lengths_restart
  int k = 0;
  int index = 0;
  [[maybe_unused]] std::uint32_t frames_started = 0;
  std::uint64_t frames_output = 0;  // frames the decoder has returned before this superframe
  auto pts_now = [&] { return static_cast<std::uint32_t>(frames_output * fl * 1000 / cfg.sample_rate); };
  while (k < cfg.frames || carry_pos < carry_len) {
    BitWriter w;
    w.put(static_cast<unsigned>(index++ & 15), 4);
    const std::uint64_t carry_left = carry_len - carry_pos;
    // fill_nonzero says that the superframe before left an unfinished frame behind. Its rest goes
    // out whole as a tail or, when too long for that, in a superframe with count 0.
    if (fill_nonzero && carry_left > max_tail) {
      // The frame goes on through this whole superframe.
      w.put(0, 4);
      const std::uint64_t n = std::min<std::uint64_t>(carry_left, 8 * L - 8);
      BitWriter part;
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t b = carry_pos + i;
        part.put_bit((carry_bytes[b / 8] >> (7 - b % 8)) & 1u);
      }
      carry_pos += n;
      w.append(part);
      w.pad_to_bytes(L);
      ++out.count_zero_superframes;
      out.superframes.push_back(w.bytes());
      out.pts_ms.push_back(pts_now());
      continue;
    }
    if (!fill_nonzero && k < cfg.frames) {
      FrameState trial = st;
      const BitWriter f = enc.encode_frame(k, true, static_cast<unsigned>((8 + tfb) % 8), trial, false);
      if (8 + tfb + f.bit_count() > 8 * L) {
        // A fresh superframe whose first frame does not fit: with count 1 the decoder keeps
        // everything after the first byte, so the frame starts at bit 8.
        w.put(1, 4);
        FrameState commit = st;
        BitWriter sf = enc.encode_frame(k, restart_pending, 0, commit, true);
        st = commit;
        restart_pending = false;
        // With L = 100, 792 bits are left after the first byte, so a 1000-bit frame leaves 208 for
        // the next superframe.
        const std::uint64_t here = std::min<std::uint64_t>(8 * L - 8, sf.bit_count());
        BitWriter part;
        part.append_bits(sf.bytes(), here);
        w.append(part);
        w.pad_to_bytes(L);
        carry_bytes = sf.bytes();
        carry_len = sf.bit_count();
        carry_pos = here;
        fill_nonzero = true;
        ++k;
        ++frames_started;
        ++out.straddling_frames;
        out.superframes.push_back(w.bytes());
        out.pts_ms.push_back(pts_now());
        continue;
      }
    }
    const std::uint64_t tail = fill_nonzero ? carry_left : 0;
    // The first frame that begins in this superframe must repeat the full block sizes; the tail
    // belongs to a frame encoded earlier.
    restart_pending = true;
    BitWriter tailw;
    for (std::uint64_t i = 0; i < tail; ++i) {
      const std::uint64_t b = carry_pos + i;
      tailw.put_bit((carry_bytes[b / 8] >> (7 - b % 8)) & 1u);
    }
    carry_bytes.clear();
    carry_len = carry_pos = 0;
    BitWriter body;
    // The frame position counts from the start of the superframe. With tfb 10 and a tail of 208 it
    // is 226, so the first new frame starts at bit 2 of a byte.
    std::uint64_t pos = 8 + tfb + tail;
    int whole = 0;
    bool straddle = false;
    while (k < cfg.frames) {
      // The 4-bit count field holds whole + 1, so 14 whole frames give its largest value, 15.
      if (whole < 14) {
        FrameState trial = st;
        BitWriter f = enc.encode_frame(k, restart_pending, static_cast<unsigned>(pos % 8), trial, false);
        if (pos + f.bit_count() <= 8 * L) {
          FrameState commit = st;
          f = enc.encode_frame(k, restart_pending, static_cast<unsigned>(pos % 8), commit, true);
          st = commit;
          restart_pending = false;
          body.append(f);
          pos += f.bit_count();
          ++whole;
          ++k;
          ++frames_started;
          continue;
        }
      }
      // With no bit left, the next frame waits for a new superframe instead of being carried with
      // nothing written here.
      if (pos == 8 * L) break;
      // Starts here and ends in a later superframe (or is carried whole when 14 frames are in).
      FrameState commit = st;
      BitWriter sf = enc.encode_frame(k, restart_pending, static_cast<unsigned>(pos % 8), commit, true);
      st = commit;
      restart_pending = false;
      const std::uint64_t here = std::min<std::uint64_t>(8 * L - pos, sf.bit_count());
      BitWriter part;
      part.append_bits(sf.bytes(), here);
      body.append(part);
      carry_bytes = sf.bytes();
      carry_len = sf.bit_count();
      carry_pos = here;
      straddle = true;
      ++k;
      ++frames_started;
      ++out.straddling_frames;
      break;
    }
    // The time is taken before frames_output moves on, so it belongs to the first frame that this
    // superframe completes.
    out.pts_ms.push_back(pts_now());
    // The finished tail counts as one frame. A tail and three whole frames advance the count by 4;
    // a frame that begins here but does not end is counted where it ends.
    frames_output += static_cast<std::uint64_t>(whole) + (fill_nonzero ? 1 : 0);
    w.put(static_cast<unsigned>(whole + 1), 4);
    w.put(tail, tfb);
    w.append(tailw);
    w.append(body);
    w.pad_to_bytes(L);
    out.superframes.push_back(w.bytes());
    // The decoder keeps the bytes from the end of the last whole frame: the straddling frame.
    fill_nonzero = straddle;
  }
  return out;
}

std::vector<std::uint8_t> wrap_asf(const WmaWrittenStream& s) {
  wmv::test::AsfWriter w;
  w.packet_size = 4096;
  w.add_audio_stream(1, s.stream.format_tag, s.stream.channels, s.stream.sample_rate, s.stream.bit_rate / 8,
                     s.stream.block_align, 16, s.stream.extradata);
  // superframes and pts_ms run in parallel, with one media object for each pair.
  for (std::size_t i = 0; i < s.superframes.size(); ++i) {
    w.add_media_object(1, true, static_cast<std::uint32_t>(i), s.pts_ms[i], s.superframes[i]);
  }
  return w.finish();
}

}  // namespace quibrel::wma::test
