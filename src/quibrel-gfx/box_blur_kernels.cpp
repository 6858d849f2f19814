// Box-blur kernels: sixteen weights per radius, taps -8 .. +7.
#include "quibrel-gfx/filters.h"

namespace quibrel::gfx {

const std::array<std::array<std::uint16_t, 16>, 8> BOX_BLUR_KERNELS = {{
    {{0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},  // radius 1, sum 2
    {{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},  // radius 2, sum 4
    {{0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0, 0}},  // radius 3, sum 8
    {{0, 0, 0, 0, 1, 1, 2, 4, 4, 2, 1, 1, 0, 0, 0, 0}},  // radius 4, sum 16
    {{0, 0, 0, 1, 1, 2, 4, 8, 8, 4, 2, 1, 1, 0, 0, 0}},  // radius 5, sum 32
    {{0, 0, 2, 2, 4, 4, 8, 12, 12, 8, 4, 4, 2, 2, 0, 0}},  // radius 6, sum 64
    {{0, 4, 4, 8, 8, 8, 16, 16, 16, 16, 8, 8, 8, 4, 4, 0}},  // radius 7, sum 128
    {{8, 8, 8, 8, 16, 16, 32, 32, 32, 32, 16, 16, 8, 8, 8, 8}},  // radius 8, sum 256
}};

}  // namespace quibrel::gfx
