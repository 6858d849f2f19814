// Code tables of the WMA version 1/2 decoder (values in wma_tables_data.cpp, generated).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quibrel::wma {

struct WmaCoefficientTable {
  std::size_t count;
  const std::uint8_t* lengths;
  const std::uint32_t* codes;
  const std::uint16_t* runs;     // per code; 0 for the escape (0) and end of block (1)
  const float* levels;           // per code
  const std::uint16_t* level_group_sizes;
  std::size_t level_group_count;
  int longest;
};

// [pair][table]: table 0 serves channel 0 and channel 1 without mid/side, table 1 channel 1 with it.
extern const WmaCoefficientTable kWmaCoefficientTables[3][2];
// The exponent code (121 codes, index 60 = difference 0).
extern const std::uint8_t kWmaScalefactorLengths[121];
extern const std::uint32_t kWmaScalefactorCodes[121];
// High-band gain code: (symbol, length) pairs in code order; decoded value = symbol - 18.
extern const std::uint8_t kWmaBandGainSymbols[37];
extern const std::uint8_t kWmaBandGainLengths[37];
// LSP codebook as single-precision bit patterns; rows 0, 8 and 9 use 8 entries.
extern const std::uint32_t kWmaLspCodebookBits[10][16];

}  // namespace quibrel::wma
