// FONT_EX.TGA: the EX icon strip, a row of square grey icons in one TGA image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quibrel-core/result.h"

namespace quibrel::text {

class ExFont {
 public:
  static Result<ExFont> from_tga(std::span<const std::uint8_t> bytes);

  // Each cell is cell_size x cell_size coverage bytes, top row first.
  std::vector<std::vector<std::uint8_t>> cells;
  std::uint32_t cell_size = 0;
};

namespace test_hooks {
// Bytes reserved for decoded pixels by the last from_tga call (for allocation tests).
std::size_t last_tga_pixel_reservation() noexcept;
}  // namespace test_hooks

}  // namespace quibrel::text
