// WMV1/WMV2 stream settings, picture-header probing and rating, and the picture and
// macroblock layers of I and P pictures.
#include <algorithm>
#include <cstdlib>

#include "kd_wmv_player/kd_simple_idct.h"
#include "kd_wmv_player/vc1_tables.h"
#include "kd_wmv_player/wmv12/wmv2.h"

namespace quibrel::wmv {

namespace {

// Reads past the end count as 0 here and in bit_or_zero, so callers cannot tell a missing field
// from a zero one. Where truncation must be an error, the caller checks bits_left or the optional
// result itself.
inline uint32_t bits_or_zero(BitReader& r, unsigned n) { return r.read_bits(n).value_or(0); }
inline bool bit_or_zero(BitReader& r) { return r.read_bit().value_or(false); }
// 0, 10 -> 1, 11 -> 2; bits past the end give 0.
inline uint32_t decode012(BitReader& r) {
  const auto first = r.read_bit();
  if (!first || !*first) return 0;
  const auto second = r.read_bit();
  if (!second) return 0;
  return *second ? 2 : 1;
}

// The larger of min(a, b) and min(max(a, b), c). For 5, -3, 9 that is max(-3, min(5, 9)) = 5.
inline int32_t median3(int32_t a, int32_t b, int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Folds a vector component back by a single step of 64: 70 becomes 6, -70 becomes -6, and both 64
// and -64 become 0. One step is enough for a stored component (-63..63) plus an escape-coded
// difference (-32..31).
inline int32_t wrap_mv(int32_t v) {
  if (v >= 64) return v - 64;
  if (v <= -64) return v + 64;
  return v;
}

// The code tables come from constant data and are only read: they are built once per process.
std::shared_ptr<const WmvDecoder> shared_code_tables() {
  static const std::shared_ptr<const WmvDecoder> tables = std::make_shared<const WmvDecoder>(0, 0);
  return tables;
}

}  // namespace

uint8_t wmv2_mb_code_table(uint32_t quantiser, uint32_t index) {
  // The quantiser picks the row (up to 10, up to 20, above) and the coded index the column.
  // Quantiser 15 with index 0 gives table 1. An index above 2 is treated as 2.
  static constexpr uint8_t kMap[3][3] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
  const int row = quantiser <= 10 ? 0 : (quantiser <= 20 ? 1 : 2);
  return kMap[row][std::min<uint32_t>(index, 2)];
}

// Sizes round up to whole macroblocks, so a height of 1080 gives 68 rows. Stores with 4 * n
// entries hold one per 8x8 luma block, the others one per macroblock.
Wmv2Engine::Wmv2Engine(uint32_t w, uint32_t h)
    : width(w), height(h), mb_width((w + 15) / 16), mb_height((h + 15) / 16),
      tables_(shared_code_tables()) {
  // With as many slice rows as macroblock rows, only row 0 starts a slice until the extradata says
  // otherwise.
  settings.slice_rows = mb_height;
  const size_t n = size_t(mb_width) * mb_height;
  skip_map.assign(n, 0);
  mv_store.assign(n, {});
  dc_luma.assign(4 * n, 1024);
  for (auto& s : dc_chroma) s.assign(n, 1024);
  ac_luma.assign(4 * n, {});
  for (auto& s : ac_chroma) s.assign(n, {});
  coded_block_flags.assign(4 * n, 0);
}

// Reads flags from the third and fourth bytes. Shorter extradata leaves the settings as they were.
void Wmv2Engine::parse_wmv2_extradata(std::span<const uint8_t> extradata) {
  if (extradata.size() < 4) return;
  BitReader r(extradata.first(4));
  r.skip(16);
  settings.filter_mc_allowed = bit_or_zero(r);
  r.skip(1);
  settings.split_transform_allowed = bit_or_zero(r);
  settings.alt_intra_allowed = bit_or_zero(r);
  settings.mv_choice_allowed = bit_or_zero(r);
  settings.mb_coef_table_allowed = bit_or_zero(r);
  const uint32_t slice_code = bits_or_zero(r, 3);
  // Code 0 keeps the current slice height. Otherwise the division rounds down: 30 rows with code 4
  // give 7, so rows 0, 7, 14, 21 and 28 start slices. A code above mb_height gives 0, which
  // decode_p_macroblocks tests before using it as a divisor.
  if (slice_code != 0) settings.slice_rows = mb_height / slice_code;
}

// Returns false and leaves the frame untouched when there is no reference.
bool Wmv2Engine::copy_reference_to_current(YuvFrame& frame) const {
  if (!reference) return false;
  if (reference->y.size() == frame.y.size() && reference->u.size() == frame.u.size() &&
      reference->v.size() == frame.v.size()) {
    std::copy(reference->y.begin(), reference->y.end(), frame.y.begin());
    std::copy(reference->u.begin(), reference->u.end(), frame.u.begin());
    std::copy(reference->v.begin(), reference->v.end(), frame.v.begin());
    // Equal plane sizes do not prove equal dimensions (32x16 and 16x32 have the same count), so
    // the dimensions are copied along with the samples.
    frame.width = reference->width;
    frame.height = reference->height;
  } else {
    frame = reference->clone();
  }
  return true;
}

// Returns one candidate or none. header_bits is the position from which parse_wmv2_picture_header
// and decode_wmv2_picture go on reading.
std::vector<Wmv2HeaderCandidate> probe_wmv2_header_candidates(std::span<const uint8_t> data, uint32_t mb_width,
                                                              uint32_t mb_height) {
  if (data.empty()) return {};
  BitReader r(data);
  Wmv2HeaderCandidate c;
  // A leading 1 bit marks a predicted picture: 1 + 5 bits of quantiser make 6. Otherwise 8 bits
  // are passed over before the quantiser, which makes 13 and needs a second byte.
  c.predicted = r.peek(1) == 1;
  if (c.predicted) {
    r.skip(1);
    c.quantiser = bits_or_zero(r, 5);
    c.header_bits = 6;
  } else {
    if (data.size() < 2) return {};
    r.skip(8);
    c.quantiser = bits_or_zero(r, 5);
    c.header_bits = 13;
  }
  // A quantiser of 0 rejects the data. A missing quantiser also reads as 0 and ends here.
  if (c.quantiser == 0) return {};
  if (c.predicted) {
    // A second reader looks ahead from bit 6, so the skip type is read again when the header is
    // decoded. Its first bit is 1 only for types 2 and 3, the ones with a flag per row or column.
    BitReader s(data, 6);
    if (s.peek(1) == 1 && s.bits_left() > 0) {
      const uint32_t skip_type = bits_or_zero(s, 2);
      uint64_t count = skip_type == 3 ? mb_width : mb_height;
      bool all = true;
      while (count > 0) {
        // The flags are compared in groups of at most 25 bits, which keeps the shift within 32
        // bits: 68 flags go as 25, 25 and 18. A group that is not all ones proves some row or
        // column is not wholly skipped, and the scan stops.
        const unsigned chunk = unsigned(std::min<uint64_t>(count, 25));
        if (s.bits_left() < chunk) return {};
        const uint32_t v = *s.read_bits(chunk);
        if (v != (1u << chunk) - 1) {
          all = false;
          break;
        }
        count -= chunk;
      }
      c.all_skipped = all;
    }
  }
  return {c};
}

// A trial parse of header fields and the start of the first macroblock. It works on its own reader
// and is const, so a rejected candidate leaves the engine's state as it was.
bool Wmv2Engine::parse_wmv2_picture_header(std::span<const uint8_t> data, const Wmv2HeaderCandidate& cand) const {
  BitReader r(data, cand.header_bits);
  const WmvDecoder& t = *tables_;
  if (!cand.predicted) {
    if (settings.alt_intra_allowed && bit_or_zero(r)) return true;
    // The && reads the bit only when the stream settings allow the field; otherwise no bit is
    // consumed. The same pattern guards the optional fields in the real header readers.
    const bool per_mb = settings.mb_coef_table_allowed && bit_or_zero(r);
    if (!per_mb) {
      decode012(r);
      decode012(r);
    }
    const uint32_t dc = bit_or_zero(r) ? 1 : 0;
    const auto code = t.i_cbpcy_tree.read(r);
    if (!code) return false;
    bit_or_zero(r);
    if (per_mb && *code != 0) decode012(r);
    for (int b = 0; b < 6; ++b) {
      const auto sym = t.dc_trees[dc][b < 4 ? 0 : 1].read(r);
      if (!sym) return false;
      // Symbol 0 carries no further bits. Symbol 119 is followed by 8 extra bits, and each nonzero
      // symbol by one more.
      if (*sym == 0) continue;
      if (*sym == 119) r.skip(8);
      r.skip(1);
    }
    return true;
  }
  const uint32_t first_skip_type = bits_or_zero(r, 2);
  bool skipped = false;
  if (first_skip_type == 1) {
    skipped = bit_or_zero(r);
  } else if (first_skip_type >= 2) {
    // The second bit is read only when the row or column flag is 0, since a set flag already
    // covers the macroblock.
    skipped = bit_or_zero(r) || bit_or_zero(r);
  }
  const uint8_t table = wmv2_mb_code_table(cand.quantiser, decode012(r));
  if (settings.filter_mc_allowed) bit_or_zero(r);
  if (settings.split_transform_allowed && bit_or_zero(r)) decode012(r);
  const bool per_mb = settings.mb_coef_table_allowed && bit_or_zero(r);
  if (!per_mb) decode012(r);
  const uint32_t dc = bit_or_zero(r) ? 1 : 0;
  const uint32_t mv = bit_or_zero(r) ? 1 : 0;
  if (skipped) return true;
  const auto code = t.p_mb_trees[table].read(r);
  if (!code) return false;
  // Bit 0x40 marks an inter macroblock. Vector symbol 0 is an escape followed by two 6-bit
  // components, hence the 12 bits.
  if (*code & 0x40) {
    const auto m = t.mv_trees[mv].read(r);
    if (!m) return false;
    if (*m == 0) r.skip(12);
    return true;
  }
  bit_or_zero(r);
  if (per_mb && (*code & 0x3F) != 0) decode012(r);
  const auto sym = t.dc_trees[dc][0].read(r);
  if (!sym) return false;
  return true;
}

void Wmv2Engine::read_i_header(BitReader& r) {
  mb_coef_table = settings.mb_coef_table_allowed && bit_or_zero(r);
  if (!mb_coef_table) {
    chroma_coef_table = uint8_t(decode012(r));
    coef_table = uint8_t(decode012(r));
  }
  dc_table = bit_or_zero(r) ? 1 : 0;
}

WmvStatus Wmv2Engine::read_p_header(BitReader& r, uint32_t q) {
  const auto st = r.read_bits(2);
  if (!st) return WmvError::invalid_data("WMV2: missing skip_type");
  skip_type = uint8_t(*st);
  // Type 0 sends no map, so the flags of the previous picture must be cleared or its skips would
  // carry over.
  std::fill(skip_map.begin(), skip_map.end(), 0);
  const size_t n = skip_map.size();
  switch (skip_type) {
    case 1:
      if (r.bits_left() < n) return WmvError::invalid_data("WMV2: skip map truncated");
      for (size_t i = 0; i < n; ++i) skip_map[i] = bit_or_zero(r) ? 1 : 0;
      break;
    case 2:
      for (uint32_t y = 0; y < mb_height; ++y) {
        if (r.bits_left() == 0) return WmvError::invalid_data("WMV2: skip row flag missing");
        const bool row = bit_or_zero(r);
        for (uint32_t x = 0; x < mb_width; ++x) {
          // A set row flag replaces the per-macroblock bits: a skipped row costs 1 bit, any other
          // 1 + mb_width. Type 3 does the same by columns.
          skip_map[size_t(y) * mb_width + x] = row ? 1 : (bit_or_zero(r) ? 1 : 0);
        }
      }
      break;
    case 3:
      for (uint32_t x = 0; x < mb_width; ++x) {
        if (r.bits_left() == 0) return WmvError::invalid_data("WMV2: skip col flag missing");
        const bool col = bit_or_zero(r);
        for (uint32_t y = 0; y < mb_height; ++y) {
          skip_map[size_t(y) * mb_width + x] = col ? 1 : (bit_or_zero(r) ? 1 : 0);
        }
      }
      break;
    default:
      break;
  }
  // Each macroblock that is not skipped needs at least one bit, so a map leaving 300 coded
  // macroblocks with 200 bits left is refused before any sample is written.
  const size_t coded = size_t(std::count(skip_map.begin(), skip_map.end(), uint8_t(0)));
  if (coded > r.bits_left()) return WmvError::invalid_data("WMV2: coded MB count exceeds remaining bits");
  mb_code_table = wmv2_mb_code_table(q, decode012(r));
  filter_mc = settings.filter_mc_allowed && bit_or_zero(r);
  if (settings.split_transform_allowed) {
    const auto b = r.read_bit();
    // A 0 bit, or a missing one, moves the transform choice to the macroblocks. transform_type
    // then keeps an old value, but decode_p_macroblocks replaces it from the stream before a coded
    // block can use it.
    mb_transform_flags = !b || !*b;
    if (b && *b) transform_type = uint8_t(decode012(r));
  } else {
    mb_transform_flags = false;
    transform_type = 0;
  }
  mb_coef_table = settings.mb_coef_table_allowed && bit_or_zero(r);
  if (!mb_coef_table) {
    coef_table = uint8_t(decode012(r));
    chroma_coef_table = coef_table;
  }
  if (r.bits_left() < 2) return WmvError::invalid_data("WMV2: truncated secondary header");
  dc_table = bit_or_zero(r) ? 1 : 0;
  mv_table = bit_or_zero(r) ? 1 : 0;
  return {};
}

// The reference is replaced only after the macroblock layer succeeds, so a failed picture leaves
// the previous reference in place.
WmvStatus Wmv2Engine::decode_wmv2_picture(std::span<const uint8_t> data, const Wmv2HeaderCandidate& cand,
                                          YuvFrame& frame) {
  if (cand.all_skipped) {
    // A skipped picture still flips the rounding, so the alternation stays in step for the next
    // predicted picture.
    round_down = !round_down;
    copy_reference_to_current(frame);
    return {};
  }
  const uint32_t q = std::clamp<uint32_t>(cand.quantiser, 1, 31);
  BitReader r(data, cand.header_bits);
  if (cand.predicted) {
    WMV_TRY(read_p_header(r, q));
    round_down = !round_down;
    reset_block_stores();
    std::fill(mv_store.begin(), mv_store.end(), MotionVector{});
    const YuvFrame* ref = reference ? &*reference : nullptr;
    if (!ref || ref->y.size() != frame.y.size() || ref->u.size() != frame.u.size()) {
      // flat_ stands in when there is no reference at all. It is kept between pictures and remade
      // only when the frame dimensions change.
      if (!flat_ || flat_->width != frame.width || flat_->height != frame.height) {
        flat_ = YuvFrame::make(frame.width, frame.height);
      }
      if (!ref) ref = &*flat_;
    }
    WMV_TRY(decode_p_macroblocks(r, q, frame, *ref));
  } else {
    alt_intra = settings.alt_intra_allowed && bit_or_zero(r);
    if (alt_intra) return {};
    read_i_header(r);
    round_down = true;
    reset_block_stores();
    std::fill(coded_block_flags.begin(), coded_block_flags.end(), 0);
    WMV_TRY(decode_i_macroblocks(r, q, frame));
  }
  // The finished frame becomes the next reference. Planes of matching size are overwritten in
  // place, which saves an allocation per picture.
  if (reference && reference->y.size() == frame.y.size() && reference->u.size() == frame.u.size()) {
    std::copy(frame.y.begin(), frame.y.end(), reference->y.begin());
    std::copy(frame.u.begin(), frame.u.end(), reference->u.begin());
    std::copy(frame.v.begin(), frame.v.end(), reference->v.begin());
    reference->width = frame.width;
    reference->height = frame.height;
  } else {
    reference = frame.clone();
  }
  return {};
}

// Bit 5 of cbp belongs to block 0 and bit 0 to block 5. A clear bit does not skip the block: its
// coefficients are still decoded, with the flag passed on, and the result overwrites the plane.
WmvStatus Wmv2Engine::decode_intra_blocks(BitReader& r, uint32_t mb_y, uint32_t mb_x, unsigned cbp, uint32_t q,
                                          bool ac_pred, YuvFrame& frame) {
  const uint32_t cw = frame.width / 2, ch = frame.height / 2;
  for (int b = 0; b < 6; ++b) {
    Coeffs c{};
    WMV_TRY(decode_wmv2_intra_coeffs(r, mb_y, mb_x, b, ((cbp >> (5 - b)) & 1) != 0, q, ac_pred, c));
    if (b < 4) {
      wmv2_idct_put(frame.y.data(), frame.width, frame.width, frame.height, 16 * mb_x + 8 * uint32_t(b & 1),
                    16 * mb_y + 8 * uint32_t(b >> 1), c);
    } else if (size_t(cw) * ch <= frame.u.size()) {
      wmv2_idct_put((b == 4 ? frame.u : frame.v).data(), cw, cw, ch, 8 * mb_x, 8 * mb_y, c);
    }
  }
  return {};
}

WmvStatus Wmv2Engine::decode_i_macroblocks(BitReader& r, uint32_t q, YuvFrame& frame) {
  // coded_block_flags is a grid of 8x8 luma blocks, two across and two down per macroblock.
  const uint32_t gw = 2 * mb_width;
  for (uint32_t mb_y = 0; mb_y < mb_height; ++mb_y) {
    for (uint32_t mb_x = 0; mb_x < mb_width; ++mb_x) {
      // Data that ends between macroblocks is not an error: the rest of the frame keeps what it
      // held.
      if (r.bits_left() == 0) return {};
      const unsigned code = unsigned(tables_->i_cbpcy_tree.read(r).value_or(0)) & 0x3F;
      // The two chroma bits are sent as they are; only the four luma bits are predicted.
      unsigned cbp = code & 3;
      for (int b = 0; b < 4; ++b) {
        const uint32_t bx = 2 * mb_x + uint32_t(b & 1), by = 2 * mb_y + uint32_t(b >> 1);
        const uint8_t a = bx > 0 ? coded_block_flags[size_t(by) * gw + bx - 1] : 0;
        const uint8_t bb = (bx > 0 && by > 0) ? coded_block_flags[size_t(by - 1) * gw + bx - 1] : 0;
        const uint8_t c = by > 0 ? coded_block_flags[size_t(by - 1) * gw + bx] : 0;
        // If the above-left and above flags agree, the left flag predicts, otherwise the one
        // above. With left 1, above-left 0 and above 0 the prediction is 1, so a code bit of 1
        // gives flag 0. Blocks outside the picture count as 0.
        const uint8_t pred = bb == c ? a : c;
        const uint8_t flag = uint8_t(((code >> (5 - b)) & 1) ^ pred);
        // Stored at once because the next blocks of the same macroblock predict from it.
        coded_block_flags[size_t(by) * gw + bx] = flag;
        cbp |= unsigned(flag) << (5 - b);
      }
      const bool ac_pred = bit_or_zero(r);
      if (mb_coef_table && cbp != 0) {
        coef_table = uint8_t(decode012(r));
        chroma_coef_table = coef_table;
      }
      WMV_TRY(decode_intra_blocks(r, mb_y, mb_x, cbp, q, ac_pred, frame));
    }
  }
  return {};
}

// Adds residuals to samples already in the frame, so motion compensation of the macroblock must
// come first. A block with a clear cbp bit reads nothing and keeps its prediction.
WmvStatus Wmv2Engine::decode_inter_blocks(BitReader& r, uint32_t mb_y, uint32_t mb_x, unsigned cbp, uint32_t q,
                                          bool per_block_type, uint8_t mb_type, YuvFrame& frame) {
  const Wmv2Scans& scans = wmv2_scans();
  const uint32_t cw = frame.width / 2, ch = frame.height / 2;
  for (int b = 0; b < 6; ++b) {
    if (((cbp >> (5 - b)) & 1) == 0) continue;
    // Type 0 is one 8x8 transform, 1 two 8x4 halves stacked vertically, 2 two 4x8 halves side by
    // side.
    const uint8_t type = per_block_type ? uint8_t(decode012(r)) : mb_type;
    uint8_t* plane;
    uint32_t stride, pw, ph, x, y;
    if (b < 4) {
      plane = frame.y.data();
      stride = pw = frame.width;
      ph = frame.height;
      x = 16 * mb_x + 8 * uint32_t(b & 1);
      y = 16 * mb_y + 8 * uint32_t(b >> 1);
    } else {
      plane = (b == 4 ? frame.u : frame.v).data();
      stride = pw = cw;
      ph = size_t(cw) * ch <= frame.u.size() ? ch : 0;  // a plane too small takes no writes
      x = 8 * mb_x;
      y = 8 * mb_y;
    }
    if (type == 0) {
      Coeffs c{};
      WMV_TRY(decode_wmv2_inter_coeffs(r, q, scans.inter.data(), c));
      wmv2_idct_add(plane, stride, pw, ph, x, y, c);
      continue;
    }
    const uint32_t pattern = decode012(r);  // 0 second only, 1 both, 2 first only
    const uint8_t* scan = type == 1 ? scans.inter_8x4.data() : scans.inter_4x8.data();
    // Both halves start at zero, so one the pattern leaves out goes through the transform as
    // zeros.
    Coeffs halves[2] = {};
    if (pattern >= 1) WMV_TRY(decode_wmv2_inter_coeffs(r, q, scan, halves[0]));
    if (pattern <= 1) WMV_TRY(decode_wmv2_inter_coeffs(r, q, scan, halves[1]));
    // Blocks wholly outside the plane are dropped only here, after their coefficients are read, so
    // the reader stands at the next block.
    if (x >= pw || y >= ph) continue;
    // Add through an 8x8 copy when the block reaches past the plane.
    const bool inside = x + 8 <= pw && y + 8 <= ph;
    uint8_t tmp[64];
    std::span<uint8_t> dest;
    size_t start, dstride;
    if (inside) {
      dest = std::span<uint8_t>(plane, size_t(stride) * ph);
      start = size_t(y) * stride + x;
      dstride = stride;
    } else {
      // Zeros give defined values to the samples outside the plane. They take part in the add but
      // are not copied back.
      std::fill(tmp, tmp + 64, uint8_t(0));
      for (uint32_t rr = 0; rr < 8 && y + rr < ph; ++rr)
        for (uint32_t cc = 0; cc < 8 && x + cc < pw; ++cc) tmp[rr * 8 + cc] = plane[size_t(y + rr) * stride + x + cc];
      dest = std::span<uint8_t>(tmp, 64);
      start = 0;
      dstride = 8;
    }
    for (int h = 0; h < 2; ++h) {
      // The second half starts four rows down for 8x4 and four samples right for 4x8: in the
      // 8-wide copy, offsets 32 and 4.
      const size_t offset = h == 0 ? 0 : (type == 1 ? 4 * dstride : 4);
      if (type == 1) {
        simple_idct_8x4_add(dest, start + offset, dstride, halves[h].data());
      } else {
        simple_idct_4x8_add(dest, start + offset, dstride, halves[h].data());
      }
    }
    if (!inside) {
      for (uint32_t rr = 0; rr < 8 && y + rr < ph; ++rr)
        for (uint32_t cc = 0; cc < 8 && x + cc < pw; ++cc) plane[size_t(y + rr) * stride + x + cc] = tmp[rr * 8 + cc];
    }
  }
  return {};
}

WmvStatus Wmv2Engine::decode_p_macroblocks(BitReader& r, uint32_t q, YuvFrame& frame, const YuvFrame& ref) {
  const WmvDecoder& t = *tables_;
  for (uint32_t mb_y = 0; mb_y < mb_height; ++mb_y) {
    // The zero test comes first because slice_rows can be 0, which would make the remainder
    // undefined.
    const bool first_slice_row = settings.slice_rows != 0 && mb_y % settings.slice_rows == 0;
    for (uint32_t mb_x = 0; mb_x < mb_width; ++mb_x) {
      if (r.bits_left() == 0) return {};
      const size_t m = size_t(mb_y) * mb_width + mb_x;
      if (skip_map[m]) {
        if (filter_mc) {
          mc_wmv2_macroblock(frame, ref, mb_y, mb_x, 0, 0, 0, round_down);
        } else {
          mc_wmv1_macroblock(frame, ref, mb_y, mb_x, 0, 0, round_down);
        }
        // A skipped or intra macroblock stores a zero vector, which its right and lower neighbours
        // then use in their prediction.
        mv_store[m] = {};
        continue;
      }
      const auto code_opt = t.p_mb_trees[mb_code_table].read(r);
      if (!code_opt) return WmvError::invalid_data("WMV2: MB header VLC underrun");
      const unsigned code = unsigned(*code_opt);
      const unsigned cbp = code & 0x3F;
      if ((code & 0x40) == 0) {
        const bool ac_pred = bit_or_zero(r);
        if (mb_coef_table && cbp != 0) {
          coef_table = uint8_t(decode012(r));
          chroma_coef_table = coef_table;
        }
        WMV_TRY(decode_intra_blocks(r, mb_y, mb_x, cbp, q, ac_pred, frame));
        mv_store[m] = {};
        continue;
      }
      // A is the left neighbour, B the one above and C the one above right. Any of them outside
      // the picture counts as zero, so C is zero in the last column.
      const MotionVector A = mb_x > 0 ? mv_store[m - 1] : MotionVector{};
      const MotionVector B = mb_y > 0 ? mv_store[m - mb_width] : MotionVector{};
      const MotionVector C = (mb_y > 0 && mb_x + 1 < mb_width) ? mv_store[m - mb_width + 1] : MotionVector{};
      MotionVector pred;
      // The choice bit is present only when all these conditions hold. With A = (10, 0) and B =
      // (1, 0) the difference is 9, so a bit selects between them; at a difference of 7 the median
      // is used and no bit is read.
      if (mb_x != 0 && !first_slice_row && !filter_mc && settings.mv_choice_allowed &&
          std::max(std::abs(A.x - B.x), std::abs(A.y - B.y)) >= 8) {
        pred = bit_or_zero(r) ? B : A;
      } else if (first_slice_row) {
        // The first row of a slice takes the left vector alone, so it does not depend on the row
        // above.
        pred = A;
      } else {
        pred = {median3(A.x, B.x, C.x), median3(A.y, B.y, C.y)};
      }
      bool per_block_type = false;
      uint8_t mb_type = transform_type;
      // These fields sit between the macroblock code and the vector, and only when a block is
      // coded. Reading them in another order would misplace all later bits.
      if (cbp != 0) {
        if (mb_coef_table) {
          coef_table = uint8_t(decode012(r));
          chroma_coef_table = coef_table;
        }
        if (settings.split_transform_allowed && mb_transform_flags) {
          per_block_type = bit_or_zero(r);
          if (!per_block_type) mb_type = uint8_t(decode012(r));
        }
      }
      int32_t dx, dy;
      const auto mvs = t.mv_trees[mv_table].read(r);
      // A nonzero symbol packs dx in its high byte and dy in its low one; 0 or an unreadable code
      // falls back to two 6-bit values. Both forms are biased by 32, so 0x2020 means no
      // difference.
      if (mvs && *mvs != 0) {
        dx = (*mvs >> 8) & 0xFF;
        dy = *mvs & 0xFF;
      } else {
        dx = int32_t(bits_or_zero(r, 6));
        dy = int32_t(bits_or_zero(r, 6));
      }
      // With a prediction of 60 and dx = 50 the sum is 60 + 50 - 32 = 78, which wraps to 14.
      const MotionVector mv{wrap_mv(pred.x + dx - 32), wrap_mv(pred.y + dy - 32)};
      // The extra bit exists only with filtered prediction and an odd component. Reading it for a
      // vector with two even components would take a bit of the residual data.
      const int quarter = (filter_mc && ((mv.x & 1) || (mv.y & 1))) ? (bit_or_zero(r) ? 1 : 0) : 0;
      mv_store[m] = mv;
      if (filter_mc) {
        mc_wmv2_macroblock(frame, ref, mb_y, mb_x, mv.x, mv.y, quarter, round_down);
      } else {
        mc_wmv1_macroblock(frame, ref, mb_y, mb_x, mv.x, mv.y, round_down);
      }
      WMV_TRY(decode_inter_blocks(r, mb_y, mb_x, cbp, q, per_block_type, mb_type, frame));
    }
  }
  return {};
}

}  // namespace quibrel::wmv
