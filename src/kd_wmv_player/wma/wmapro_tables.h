// Code tables of the WMA Pro decoder (values in wmapro_tables_data.cpp, generated). Each VLC is
// given as its code lengths and listed symbols in code order.
#pragma once

#include <cstdint>

namespace quibrel::wma {

extern const std::uint8_t kWmaProScaleFactorLengths[121];
extern const std::uint16_t kWmaProScaleFactorSymbols[121];
extern const std::uint8_t kWmaProScaleFactorRunLevelLengths[120];
extern const std::uint16_t kWmaProScaleFactorRunLevelSymbols[120];
extern const std::uint8_t kWmaProScaleFactorRunLevelRuns[120];
extern const std::uint8_t kWmaProScaleFactorRunLevelLevels[120];
extern const std::uint8_t kWmaProCoefficient0Lengths[272];
extern const std::uint16_t kWmaProCoefficient0Symbols[272];
extern const std::uint16_t kWmaProCoefficient0Runs[272];
extern const float kWmaProCoefficient0Levels[272];
extern const std::uint8_t kWmaProCoefficient1Lengths[244];
extern const std::uint16_t kWmaProCoefficient1Symbols[244];
extern const std::uint16_t kWmaProCoefficient1Runs[244];
extern const float kWmaProCoefficient1Levels[244];
extern const std::uint8_t kWmaProVec4Lengths[127];
extern const std::uint16_t kWmaProVec4Symbols[127];
extern const std::uint8_t kWmaProVec2Lengths[137];
extern const std::uint16_t kWmaProVec2Symbols[137];
extern const std::uint8_t kWmaProVec1Lengths[101];
extern const std::uint16_t kWmaProVec1Symbols[101];
// Matrices for n = 1 .. 6 channels, n x n each, row-major, stored one after another.
extern const std::uint32_t kWmaProDefaultMatrixBits[91];

}  // namespace quibrel::wma
