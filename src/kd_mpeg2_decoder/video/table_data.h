// The raw MPEG-1/2 video code tables (ISO/IEC 13818-2 Annex B and the scans and default
// matrices of clause 7), as generated from the table files at build time. vlctables.cpp turns
// them into look-up tables; nothing else should need them.
#pragma once

#include <cstdint>

namespace quibrel::mpeg2::tables {

// One code: its bits as a number (first stream bit most significant), its length and symbol.
struct Code {
  std::uint32_t code;
  std::uint8_t length;
  std::int16_t value;
};

// One macroblock_type code with the decoder's type word.
struct TypeCode {
  std::uint32_t code;
  std::uint8_t length;
  std::uint16_t word;
};

// One DCT coefficient code, without its sign bit. kind: 0 (run, level) pair, 1 escape, 2 EOB.
struct DctCode {
  std::uint32_t code;
  std::uint8_t length;
  std::uint8_t kind;
  std::uint8_t run;
  std::uint8_t level;
};

extern const Code kMacroblockAddressIncrement[36];
extern const TypeCode kMacroblockTypeI[2];
extern const TypeCode kMacroblockTypeP[7];
extern const TypeCode kMacroblockTypeB[11];
extern const Code kCodedBlockPattern[64];
extern const Code kMotionCode[17];
extern const Code kDmvector[3];
extern const Code kDctDcSizeLuminance[12];
extern const Code kDctDcSizeChrominance[12];
extern const DctCode kDctCoefficientsB14[113];
extern const DctCode kDctCoefficientsB15[113];
extern const std::uint8_t kScanZigzag[64];
extern const std::uint8_t kScanAlternate[64];
extern const std::uint8_t kDefaultIntraMatrix[64];
extern const std::uint8_t kDefaultNonIntraMatrix[64];
extern const std::uint8_t kNonLinearQuantiserScale[32];

}  // namespace quibrel::mpeg2::tables
