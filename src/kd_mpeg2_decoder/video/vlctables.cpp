/*
 * Converts the raw code rows into look-up tables, built on the first call of
 * init_mpeg_vlc_tables() and shared from then on. Rows are split into parallel arrays for
 * Vlc::from_entries(). DCT tables take a further step that replaces row indexes with run and level
 * or a marker, while scans, matrices and the quantiser scale are handed out raw.
 */
#include "kd_mpeg2_decoder/video/vlctables.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "kd_mpeg2_decoder/video/table_data.h"

namespace quibrel::mpeg2 {
namespace {

template <std::size_t N>
Vlc build(int bits, const tables::Code (&codes)[N]) {
  std::uint8_t lengths[N];
  std::uint32_t values_code[N];
  std::int16_t values[N];
  for (std::size_t i = 0; i < N; ++i) {
    lengths[i] = codes[i].length;
    values_code[i] = codes[i].code;
    values[i] = codes[i].value;
  }
  return Vlc::from_entries(bits, lengths, values_code, values);
}

template <std::size_t N>
Vlc build_types(int bits, const tables::TypeCode (&codes)[N]) {
  std::uint8_t lengths[N];
  std::uint32_t values_code[N];
  std::int16_t values[N];
  for (std::size_t i = 0; i < N; ++i) {
    lengths[i] = codes[i].length;
    values_code[i] = codes[i].code;
    // read() returns this as a signed 16-bit value, so a word must stay below 0x8000 to come back
    // unchanged.
    values[i] = static_cast<std::int16_t>(codes[i].word);
  }
  return Vlc::from_entries(bits, lengths, values_code, values);
}

// Translates the entries of a row-index table one for one and in order, so that second-level start
// indexes stay valid in the new table.
DctVlc build_dct(const tables::DctCode (&codes)[113]) {
  std::uint8_t lengths[113];
  std::uint32_t code_values[113];
  for (std::size_t i = 0; i < 113; ++i) {
    lengths[i] = codes[i].length;
    code_values[i] = codes[i].code;
  }
  const Vlc v = Vlc::from_entries(kDctFirstBits, lengths, code_values);  // value = row index
  DctVlc d;
  d.bits = v.bits();
  d.table.reserve(v.entries().size());
  for (const VlcEntry& e : v.entries()) {
    if (e.length < 0) {
      d.table.push_back(DctEntry{e.value, static_cast<std::int8_t>(e.length), 0});
    } else if (e.length == 0) {
      d.table.push_back(DctEntry{kDctUnreached, 0, 65});
    } else {
      const tables::DctCode& c = codes[static_cast<std::size_t>(e.value)];
      const auto len = static_cast<std::int8_t>(e.length);
      if (c.kind == 1) {
        d.table.push_back(DctEntry{kDctEscape, len, 0});
      } else if (c.kind == 2) {
        d.table.push_back(DctEntry{kDctEob, len, 0});
      } else {
        // Storing run + 1 keeps a pair with run 0 distinct from the 0 that links, escape and end
        // of block carry.
        d.table.push_back(DctEntry{static_cast<std::int16_t>(c.level), len,
                                   static_cast<std::uint8_t>(c.run + 1)});
        d.max_level = std::max(d.max_level, static_cast<int>(c.level));
      }
    }
  }
  return d;
}

// Each first-level width must be at least half the longest code, since from_entries() makes only
// two levels: an 11-bit address increment leaves 2 bits after the first 9.
MpegVlcTables make_tables() {
  MpegVlcTables t;
  t.dc_size_luminance = build(9, tables::kDctDcSizeLuminance);
  t.dc_size_chrominance = build(9, tables::kDctDcSizeChrominance);
  t.motion_code = build(8, tables::kMotionCode);
  t.mb_address_increment = build(9, tables::kMacroblockAddressIncrement);
  t.coded_block_pattern = build(9, tables::kCodedBlockPattern);
  t.mb_type_p = build_types(6, tables::kMacroblockTypeP);
  t.mb_type_b = build_types(6, tables::kMacroblockTypeB);
  t.dct_b14 = build_dct(tables::kDctCoefficientsB14);
  t.dct_b15 = build_dct(tables::kDctCoefficientsB15);
  return t;
}

}  // namespace

const MpegVlcTables& init_mpeg_vlc_tables() {
  static const MpegVlcTables tables = make_tables();  // thread-safe one-time initialisation
  return tables;
}

// These point straight at constant arrays and need no table set-up; the scans and matrices have 64
// entries, the quantiser scale 32.
const std::uint8_t* scan_zigzag() { return tables::kScanZigzag; }
const std::uint8_t* scan_alternate() { return tables::kScanAlternate; }
const std::uint8_t* default_intra_matrix() { return tables::kDefaultIntraMatrix; }
const std::uint8_t* default_non_intra_matrix() { return tables::kDefaultNonIntraMatrix; }
const std::uint8_t* non_linear_quantiser_scale() { return tables::kNonLinearQuantiserScale; }

}  // namespace quibrel::mpeg2
