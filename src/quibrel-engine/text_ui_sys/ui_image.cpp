/*
 * Finds, decodes, divides and draws pictures, and loads animation programs. Both loaders try
 * candidates in a fixed order and return null when none fits, so a caller only has to test the
 * pointer. Drawing clips the requested part once, in 64-bit arithmetic, and then hands whole rows
 * to a blend that does no bounds checks of its own.
 */
#include "quibrel-engine/text_ui_sys/ui_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "quibrel-core/pixel_blend.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text_ui {
namespace {

// The order is the search order of load_ui_image: with both a .PGD and a .PNG held, the .PNG is
// read only if the .PGD does not decode.
constexpr std::array<std::string_view, 6> kImageSuffixes = {"", ".PGD", ".PNG", ".TGA", ".BMP", ".JPG"};

// A failed read and a failed decode both come back as null, which lets load_ui_image go on to its
// next suffix.
gfx::SharedSurface decode(const FileSource& files, std::string_view name) {
  auto bytes = files.read(name);
  if (!bytes) return nullptr;
  auto image = gfx::decode_image_with_provider(*bytes, files);
  if (!image) return nullptr;
  return gfx::share(std::move(image->surface));
}

// One row of `n` pixels blended by the source alpha times `alpha` (and `tint` when Tinted); a
// pixel whose opacity rounds to 0 is left as it was, alpha included.
using blend::div255;
using blend::U16x8;
using blend::U8x8;

template <bool Tinted>
void blend_row(std::uint8_t* d, const std::uint8_t* s, std::size_t n, std::uint8_t alpha, const unsigned (&t)[3]) noexcept {
  std::size_t i = 0;
  const auto t0 = static_cast<std::uint16_t>(t[0]), t1 = static_cast<std::uint16_t>(t[1]),
             t2 = static_cast<std::uint16_t>(t[2]);
  const U16x8 tint16 = {t0, t1, t2, 255, t0, t1, t2, 255};
  // Two pixels at a time, then the last one.
  for (; i + 2 <= n; i += 2, d += 8, s += 8) {
    U8x8 s8, d8;
    std::memcpy(&s8, s, 8);
    std::memcpy(&d8, d, 8);
    // Widened to 16 bits for the products: 255 * 255 = 65025 still fits a lane, and so does the
    // blend sum below, whose two weights add up to 255.
    U16x8 v = __builtin_convertvector(s8, U16x8);
    const U16x8 dv = __builtin_convertvector(d8, U16x8);
    const U16x8 a = __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7);
    const U16x8 op = div255(a * static_cast<std::uint16_t>(alpha));
    if constexpr (Tinted) v = div255(v * tint16);
    // Source 200 over target 100 at opacity 128 gives (25600 + 12700) / 255, about 150.
    U16x8 out = div255(v * op + dv * (255 - op));
    // The alpha lanes: 255 where anything was drawn, else as they were.
    const auto drawn = reinterpret_cast<U16x8>(op != 0);
    // Each lane of drawn is all ones or all zeros, so the masks choose between 255 and the old
    // value without a branch.
    const U16x8 new_alpha = (drawn & 255) | (~drawn & dv);
    out = (out & ~blend::kAlphaLanes) | (new_alpha & blend::kAlphaLanes);
    const U8x8 o8 = __builtin_convertvector(out, U8x8);
    std::memcpy(d, &o8, 8);
  }
  // At most one pixel is left. Its arithmetic has to match the paired loop, or the last column of
  // an odd width would look different.
  for (; i < n; ++i, d += 4, s += 4) {
    const unsigned op = div255(unsigned{s[3]} * alpha);
    const unsigned keep = 255 - op;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = Tinted ? div255(unsigned{s[c]} * t[c]) : s[c];
      d[c] = static_cast<std::uint8_t>(div255(v * op + unsigned{d[c]} * keep));
    }
    d[3] = op != 0 ? 255 : d[3];
  }
}

}  // namespace

gfx::SharedSurface load_ui_image(const FileSource& files, std::string_view name) {
  const std::string_view trimmed = text::trim_white_space(name);
  if (trimmed.empty()) return nullptr;
  bool any_held = false;
  std::string candidate;
  for (const std::string_view suffix : kImageSuffixes) {
    candidate.assign(trimmed);
    candidate += suffix;
    if (!files.exists(candidate)) continue;
    any_held = true;
    if (auto image = decode(files, candidate)) return image;
  }
  if (!any_held) return decode(files, trimmed);
  return nullptr;
}

FrameGrid frame_grid(const gfx::ImageSurface& image) {
  const std::uint32_t w = image.width, h = image.height;
  const std::uint32_t cw = image.canvas_width, ch = image.canvas_height;
  // Capped before narrowing: 300 cells give 255, where a plain cast would give 44.
  auto frames = [](std::uint64_t n) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(n, 255)); };
  if (cw != 0 && ch != 0 && h % ch == 0) {
    const std::uint64_t a = w / cw;
    const bool whole_columns = w % cw == 0;
    const std::uint64_t f = h / ch;
    // A 600x100 sheet with a 100x100 canvas has a = 6 and f = 1, so 6 frames.
    if (whole_columns && a * f > 1 && (a == 1 || f == 1)) return {frames(a * f), cw, ch};
    // Here only rows count: 250x300 with a 100x100 canvas gives 3 frames, and the columns beyond
    // the first are not counted.
    if (f > 1 && cw <= w) return {frames(f), cw, ch};
  }
  if (w == 0 || h == 0) return {1, w, h};
  const std::uint64_t w64 = w, h64 = h;
  if (w % 6 == 0 && w64 >= 6 * h64) return {6, w / 6, h};
  if (w % 3 == 0 && w64 >= 2 * h64) return {3, w / 3, h};
  if (h64 >= 4 * w64 && h % 6 == 0) return {6, w, h / 6};
  // Squares can land here too: 96x96 becomes 3 cells of 96x32.
  if (h >= w && h % 3 == 0) return {3, w, h / 3};
  return {1, w, h};
}

std::shared_ptr<const gfx::AniProgram> load_ani_program(const FileSource* files, std::string_view name) {
  if (!files || name.empty()) return nullptr;
  const std::string with_suffix = std::string(name) + ".ani";
  // Starts out as a failure, so the fallback to the plain name covers both a missing and an
  // unreadable .ani file.
  Result<std::vector<std::uint8_t>> bytes = CoreError::asset_not_found(with_suffix);
  if (files->exists(with_suffix)) bytes = files->read(with_suffix);
  if (!bytes) bytes = files->read(name);
  if (!bytes) return nullptr;
  for (const gfx::RenderMode mode : {gfx::RenderMode::Modern3D, gfx::RenderMode::Legacy2D}) {
    if (auto program = gfx::AniProgram::parse(*bytes, mode)) {
      return std::make_shared<const gfx::AniProgram>(std::move(program).value());
    }
  }
  return nullptr;
}

void store_string_register(VmContext& vm, std::int32_t index, std::string text) {
  // 0x10000005 stores into register 5; -1 becomes 0xEFFFFFFF and is dropped.
  const std::uint32_t r = static_cast<std::uint32_t>(index) & 0xEFFFFFFFu;
  if (r < 256) vm.set_string_reg(r, std::move(text));
}

void draw_image_part(Framebuffer& target, const gfx::ImageSurface& image, std::int32_t sx, std::int32_t sy,
                     std::int32_t w, std::int32_t h, std::int32_t dx, std::int32_t dy, std::uint8_t alpha,
                     std::uint32_t tint) {
  if (image.empty() || w <= 0 || h <= 0 || alpha == 0) return;
  const std::int64_t iw = image.width, ih = image.height;
  // The row pointers below rely on a full buffer, so a shorter one draws nothing.
  if (image.pixels.size() < static_cast<std::size_t>(iw * ih * 4)) return;
  // Destination columns and rows whose source pixel lies inside the image and the part.
  const std::int64_t part_w = std::min<std::int64_t>(w, iw - sx);
  const std::int64_t part_h = std::min<std::int64_t>(h, ih - sy);
  if (part_w <= 0 || part_h <= 0) return;
  // A negative sx moves the start right: dx = 5 and sx = -10 give x0 = 15, where the source column
  // is -10 + 10 = 0.
  const std::int64_t x0 = std::max<std::int64_t>({dx, 0, std::int64_t{dx} - sx});
  const std::int64_t y0 = std::max<std::int64_t>({dy, 0, std::int64_t{dy} - sy});
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{dx} + part_w, target.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{dy} + part_h, target.height);
  if (x0 >= x1 || y0 >= y1) return;
  const bool tinted = (tint & 0xFFFFFFu) != 0xFFFFFFu;
  const unsigned t[3] = {(tint >> 16) & 0xFFu, (tint >> 8) & 0xFFu, tint & 0xFFu};
  const auto n = static_cast<std::size_t>(x1 - x0);
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint8_t* src = image.row(static_cast<std::uint32_t>(sy + (y - dy))) + (sx + (x0 - dx)) * 4;
    std::uint8_t* dst = target.row(static_cast<std::uint32_t>(y)) + x0 * 4;
    if (tinted) blend_row<true>(dst, src, n, alpha, t);
    else blend_row<false>(dst, src, n, alpha, t);
  }
}

}  // namespace quibrel::text_ui
