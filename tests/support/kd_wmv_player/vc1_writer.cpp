/*
 * Serialises VC-1 headers and bitplanes bit by bit, in the exact order a decoder reads them. The
 * header functions each fill a fresh BitWriter and return its bytes, unescaped; start_code_unit
 * then puts the start code in front and escapes the payload. write_bitplane instead appends to the
 * caller's BitWriter, because a plane sits inside a picture header at any bit position. Field
 * values are not range-checked, so callers must pass ones that fit the widths written.
 */
#include "kd_wmv_player/vc1_writer.h"

#include "kd_wmv_player/vc1_tables.h"

namespace quibrel::wmv::test {

std::vector<uint8_t> bits_from_string(std::string_view s) {
  BitWriter w;
  for (char c : s) {
    if (c == '0' || c == '1') w.put_bit(c == '1');
  }
  return w.bytes();
}

std::vector<uint8_t> write_struct_c(const StructC& c) {
  BitWriter w;
  w.put(c.profile, 2);
  w.put_bit(c.y411);
  w.put_bit(c.res_sprite);
  w.put(c.frmrtq, 3);
  w.put(c.bitrtq, 5);
  w.put_bit(c.loopfilter);
  w.put_bit(c.res_x8);
  w.put_bit(c.multires);
  w.put_bit(c.res_fasttx);
  w.put_bit(c.fastuvmc);
  w.put_bit(c.extended_mv);
  w.put(c.dquant, 2);
  w.put_bit(c.vstransform);
  w.put_bit(c.res_transtab);
  w.put_bit(c.overlap);
  w.put_bit(c.syncmarker);
  w.put_bit(c.rangered);
  w.put(c.maxbframes, 3);
  w.put(c.quantizer, 2);
  w.put_bit(c.finterpflag);
  w.put_bit(c.res_rtm_flag);
  // The fields above add up to exactly 32 bits, so the result is 4 bytes, or 6 when this extra
  // word is written.
  if (!c.res_fasttx) w.put(0, 16);
  return w.bytes();
}

std::vector<uint8_t> write_advanced_sequence(const AdvancedSequence& s) {
  BitWriter w;
  w.put(s.profile, 2);
  w.put(s.level, 3);
  w.put(s.colordiff, 2);
  w.put(0, 3);
  w.put(0, 5);
  w.put_bit(s.postprocflag);
  // Sizes are stored in units of two pixels, minus one: 320 gives 159 and 240 gives 119. A size of
  // 0 would wrap around, since the arithmetic is unsigned.
  w.put(s.coded_width / 2 - 1, 12);
  w.put(s.coded_height / 2 - 1, 12);
  w.put_bit(s.pulldown);
  w.put_bit(s.interlace);
  w.put_bit(s.tfcntrflag);
  w.put_bit(s.finterpflag);
  w.put_bit(true);  // reserved
  w.put_bit(s.psf);
  w.put_bit(s.display_ext);
  if (s.display_ext) {
    // Unlike the coded size, the display size is not halved, so it must be at least 1 here.
    w.put(s.display_width - 1, 14);
    w.put(s.display_height - 1, 14);
    w.put_bit(false);  // aspect ratio
    w.put_bit(s.framerate);
    if (s.framerate) {
      w.put_bit(false);
      w.put(s.frameratenr, 8);
      w.put(s.frameratedr, 4);
    }
    w.put_bit(false);  // colour format
  }
  w.put_bit(s.hrd_buckets > 0);
  if (s.hrd_buckets > 0) {
    w.put(s.hrd_buckets, 5);
    w.put(0, 4);
    w.put(0, 4);
    for (unsigned i = 0; i < s.hrd_buckets; ++i) {
      w.put(0x1234, 16);
      w.put(0x5678, 16);
    }
  }
  // This 1 bit always falls in the last byte, so the unit never ends in a zero byte that could run
  // into a following start code.
  w.put_bit(true);  // stuffing
  w.align();
  return w.bytes();
}

std::vector<uint8_t> write_entry_point(const EntryPoint& e) {
  BitWriter w;
  w.put_bit(e.broken_link);
  w.put_bit(e.closed_entry);
  w.put_bit(e.panscan);
  w.put_bit(e.refdist);
  w.put_bit(e.loopfilter);
  w.put_bit(e.fastuvmc);
  w.put_bit(e.extended_mv);
  w.put(e.dquant, 2);
  w.put_bit(e.vstransform);
  w.put_bit(e.overlap);
  w.put(e.quantizer, 2);
  // The entry point carries no bucket count of its own, so hrd_buckets must equal the value given
  // in the sequence header or the decoder misreads every later field.
  for (unsigned i = 0; i < e.hrd_buckets; ++i) w.put(0x80, 8);
  w.put_bit(e.coded_size);
  if (e.coded_size) {
    w.put(e.coded_width / 2 - 1, 12);
    w.put(e.coded_height / 2 - 1, 12);
  }
  if (e.extended_mv) w.put_bit(e.extended_dmv);
  w.put_bit(e.range_mapy >= 0);
  if (e.range_mapy >= 0) w.put(unsigned(e.range_mapy), 3);
  w.put_bit(e.range_mapuv >= 0);
  if (e.range_mapuv >= 0) w.put(unsigned(e.range_mapuv), 3);
  w.put_bit(true);
  w.align();
  return w.bytes();
}

std::vector<uint8_t> escape_ebdu(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : raw) {
    // Two zeros followed by a byte of 0 to 3 would look like a start code or an escape. Thus 00 00
    // 01 becomes 00 00 03 01, and 00 00 00 00 becomes 00 00 03 00 00, the count restarting after
    // each inserted 3.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> start_code_unit(uint8_t suffix, const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out = {0, 0, 1, suffix};
  // Only the payload is escaped; escaping the prefix too would destroy the start code.
  const auto esc = escape_ebdu(raw);
  out.insert(out.end(), esc.begin(), esc.end());
  return out;
}

namespace {

void put_rowskip(BitWriter& w, const std::vector<uint8_t>& v, uint32_t first_col, uint32_t cols, uint32_t rows,
                 uint32_t stride) {
  for (uint32_t y = 0; y < rows; ++y) {
    bool any = false;
    for (uint32_t x = 0; x < cols; ++x) any = any || v[y * stride + first_col + x];
    w.put_bit(any);
    if (any) {
      for (uint32_t x = 0; x < cols; ++x) w.put_bit(v[y * stride + first_col + x]);
    }
  }
}

void put_colskip(BitWriter& w, const std::vector<uint8_t>& v, uint32_t cols, uint32_t rows, uint32_t stride) {
  for (uint32_t x = 0; x < cols; ++x) {
    bool any = false;
    for (uint32_t y = 0; y < rows; ++y) any = any || v[y * stride + x];
    w.put_bit(any);
    if (any) {
      for (uint32_t y = 0; y < rows; ++y) w.put_bit(v[y * stride + x]);
    }
  }
}

}  // namespace

// Needs at least mw * mh values in row order, each 0 or 1, since they are packed directly into
// code table indexes.
void write_bitplane(BitWriter& w, const std::vector<uint8_t>& values, uint32_t mw, uint32_t mh, PlaneMode mode,
                    bool invert) {
  w.put_bit(invert);
  w.put_code(tables::kImode[int(mode)]);
  // In Raw mode the caller must write each value itself along with its macroblock.
  if (mode == PlaneMode::Raw) return;
  std::vector<uint8_t> v = values;
  const bool diff = mode == PlaneMode::Diff2 || mode == PlaneMode::Diff6;
  if (diff) {
    // Residual = value XOR the prediction the decoder forms from earlier values.
    for (uint32_t y = 0; y < mh; ++y) {
      for (uint32_t x = 0; x < mw; ++x) {
        uint8_t pred;
        if (x == 0 && y == 0) {
          pred = invert;
        } else if (y == 0) {
          pred = values[x - 1];
        } else if (x == 0) {
          pred = values[(y - 1) * mw];
        } else {
          const uint8_t l = values[y * mw + x - 1], a = values[(y - 1) * mw + x];
          // Neighbours that disagree give no prediction, so the invert flag decides: with left 0,
          // above 1 and invert set, pred is 1 and a value of 1 leaves residual 0. Neighbours come
          // from values, not v, which already holds residuals.
          pred = l == a ? l : uint8_t(invert);
        }
        v[y * mw + x] = values[y * mw + x] ^ pred;
      }
    }
  } else if (invert) {
    // The difference modes skip this flip because invert already entered their predictions.
    for (auto& b : v) b ^= 1;
  }
  const uint32_t n = mw * mh;
  switch (mode) {
    case PlaneMode::Norm2:
    case PlaneMode::Diff2: {
      uint32_t i = 0;
      // An odd count sends its first value alone, so that the rest form whole pairs.
      if (n % 2) {
        w.put_bit(v[0]);
        i = 1;
      }
      for (; i < n; i += 2) w.put_code(tables::kNorm2[v[i] | (v[i + 1] << 1)]);
      break;
    }
    case PlaneMode::Norm6:
    case PlaneMode::Diff6:
      // Tiles are 2 wide by 3 high only when the height divides by 3 and the width does not;
      // otherwise they are 3 wide by 2 high. Leftovers lie at the left and top, so tiling starts
      // at the remainder.
      if (mh % 3 == 0 && mw % 3 != 0) {
        for (uint32_t y = 0; y + 3 <= mh; y += 3) {
          for (uint32_t x = mw % 2; x + 2 <= mw; x += 2) {
            unsigned t = 0;
            for (int k = 0; k < 6; ++k) t |= unsigned(v[(y + k / 2) * mw + x + k % 2]) << k;
            w.put_code(tables::kNorm6[t]);
          }
        }
        if (mw % 2) put_colskip(w, v, 1, mh, mw);
      } else {
        for (uint32_t y = mh % 2; y + 2 <= mh; y += 2) {
          for (uint32_t x = mw % 3; x + 3 <= mw; x += 3) {
            unsigned t = 0;
            for (int k = 0; k < 6; ++k) t |= unsigned(v[(y + k / 3) * mw + x + k % 3]) << k;
            w.put_code(tables::kNorm6[t]);
          }
        }
        if (mw % 3) put_colskip(w, v, mw % 3, mh, mw);
        // For a 7x5 plane, tiles cover columns 1 to 6 of rows 1 to 4, column 0 goes out at full
        // height above, and this sends row 0 without its first value. A plane under 3 wide is
        // already complete.
        if (mh % 2 && mw > mw % 3) put_rowskip(w, v, mw % 3, mw - mw % 3, 1, mw);
      }
      break;
    case PlaneMode::RowSkip:
      put_rowskip(w, v, 0, mw, mh, mw);
      break;
    case PlaneMode::ColSkip:
      put_colskip(w, v, mw, mh, mw);
      break;
    case PlaneMode::Raw:
      break;
  }
}

}  // namespace quibrel::wmv::test
