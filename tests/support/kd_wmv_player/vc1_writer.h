// Writers of VC-1 stream syntax for tests: STRUCT_C and Advanced sequence headers, entry
// points, emulation prevention, bitplanes, and whole I/BI/skipped pictures.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kd_wmv_player/bit_writer.h"

namespace quibrel::wmv::test {

// Bytes from a string of '0' and '1' (other characters are ignored), zero-padded.
std::vector<uint8_t> bits_from_string(std::string_view s);

struct StructC {
  unsigned profile = 1;  // 0 Simple, 1 Main
  bool y411 = false;
  bool res_sprite = false;
  unsigned frmrtq = 0;
  unsigned bitrtq = 0;
  bool loopfilter = false;
  bool res_x8 = false;
  bool multires = false;
  bool res_fasttx = true;
  bool fastuvmc = false;
  bool extended_mv = false;
  unsigned dquant = 0;
  bool vstransform = false;
  bool res_transtab = false;
  bool overlap = false;
  bool syncmarker = false;
  bool rangered = false;
  unsigned maxbframes = 0;
  unsigned quantizer = 0;
  bool finterpflag = false;
  bool res_rtm_flag = true;
};
std::vector<uint8_t> write_struct_c(const StructC& c);

struct AdvancedSequence {
  unsigned profile = 3;
  unsigned level = 2;
  unsigned colordiff = 1;
  bool postprocflag = false;
  uint32_t coded_width = 320;  // even sizes: written as size / 2 - 1
  uint32_t coded_height = 240;
  bool pulldown = false;
  bool interlace = false;
  bool tfcntrflag = false;
  bool finterpflag = false;
  bool psf = false;
  bool display_ext = false;
  uint32_t display_width = 0;
  uint32_t display_height = 0;
  bool framerate = false;
  unsigned frameratenr = 0;
  unsigned frameratedr = 0;
  unsigned hrd_buckets = 0;  // HRD_PARAM_FLAG set when > 0
};
std::vector<uint8_t> write_advanced_sequence(const AdvancedSequence& s);

struct EntryPoint {
  bool broken_link = false;
  bool closed_entry = true;
  bool panscan = false;
  bool refdist = false;
  bool loopfilter = false;
  bool fastuvmc = false;
  bool extended_mv = false;
  unsigned dquant = 0;
  bool vstransform = false;
  bool overlap = false;
  unsigned quantizer = 0;
  unsigned hrd_buckets = 0;
  bool coded_size = false;
  uint32_t coded_width = 0;
  uint32_t coded_height = 0;
  bool extended_dmv = false;
  int range_mapy = -1;  // -1 absent
  int range_mapuv = -1;
};
std::vector<uint8_t> write_entry_point(const EntryPoint& e);

// Inserts emulation-prevention bytes.
std::vector<uint8_t> escape_ebdu(const std::vector<uint8_t>& raw);
// 00 00 01 suffix + escaped unit.
std::vector<uint8_t> start_code_unit(uint8_t suffix, const std::vector<uint8_t>& raw);

// Bitplane modes in IMODE order.
enum class PlaneMode { Raw = 0, Norm2, Diff2, Norm6, Diff6, RowSkip, ColSkip };
// Writes INVERT, IMODE and the plane data (nothing more for Raw).
void write_bitplane(BitWriter& w, const std::vector<uint8_t>& values, uint32_t mb_width, uint32_t mb_height,
                    PlaneMode mode, bool invert);

}  // namespace quibrel::wmv::test
