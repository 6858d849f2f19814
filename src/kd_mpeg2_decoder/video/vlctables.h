// The MPEG-1/2 video code tables, built once per process and then shared read-only.
#pragma once

#include <cstdint>
#include <vector>

#include "kd_mpeg2_decoder/video/bitreader.h"
#include "kd_mpeg2_decoder/video/vlc.h"

namespace quibrel::mpeg2 {

// Macroblock type words.
inline constexpr std::uint16_t kMbIntra = 0x01;
inline constexpr std::uint16_t kMbPattern = 0x02;
inline constexpr std::uint16_t kMbForward = 0x04;
inline constexpr std::uint16_t kMbBackward = 0x08;
inline constexpr std::uint16_t kMbBidir = 0x10;
inline constexpr std::uint16_t kMbQuant = 0x20;
inline constexpr std::uint16_t kMbSkipped = 0x200;
inline constexpr std::uint16_t kMbZeroMv = 0x400;

// One DCT coefficient entry: level (0 escape, 127 end of block, 32767 unreached), the code
// length (minus the second-level width for a pointer; then `level` is the part's start) and
// run + 1 (0 for end of block, 65 unreached).
struct DctEntry {
  std::int16_t level;
  std::int8_t length;
  std::uint8_t run1;
};

inline constexpr std::int16_t kDctEscape = 0;
inline constexpr std::int16_t kDctEob = 127;
inline constexpr std::int16_t kDctUnreached = 32767;

// Width of the coefficient tables' first level: codes of up to 12 bits (about 95 of every 100 in
// busy pictures) resolve in one look-up.
inline constexpr int kDctFirstBits = 12;

struct DctVlc {
  int bits = kDctFirstBits;
  std::vector<DctEntry> table;
  int max_level = 0;  // the largest level of a (run, level) code

  // Looks up one coefficient code (without its sign bit) and consumes it. An unreached code
  // consumes nothing and yields level 32767, run + 1 = 65.
  DctEntry read(BitReader& br) const {
    const std::uint32_t w = br.peek32();
    DctEntry e = table[w >> (32 - bits)];
    if (e.length < 0) {
      const int sub = -e.length;
      e = table[static_cast<std::size_t>(e.level) + ((w << bits) >> (32 - sub))];
      if (e.length > 0) br.skip(static_cast<std::size_t>(bits + e.length));
      return e;
    }
    br.skip(static_cast<std::size_t>(e.length));
    return e;
  }
};

struct MpegVlcTables {
  Vlc dc_size_luminance;    // B.12, 9 bits
  Vlc dc_size_chrominance;  // B.13, 9 bits
  Vlc motion_code;          // B.10, 8 bits, |motion_code|
  Vlc mb_address_increment; // B.1, 9 bits: increment - 1, 33 escape, 34 stuffing, 35 eight 0 bits
  Vlc coded_block_pattern;  // B.9, 9 bits
  Vlc mb_type_p;            // 6 bits, type words
  Vlc mb_type_b;            // 6 bits, type words
  DctVlc dct_b14;
  DctVlc dct_b15;
};

// The one-time initialiser: every decoder shares the tables it returns.
const MpegVlcTables& init_mpeg_vlc_tables();

// Scans (scan index -> raster position), default matrices (raster order), Table 7-6.
const std::uint8_t* scan_zigzag();
const std::uint8_t* scan_alternate();
const std::uint8_t* default_intra_matrix();
const std::uint8_t* default_non_intra_matrix();
const std::uint8_t* non_linear_quantiser_scale();

}  // namespace quibrel::mpeg2
