// The text window's picture helpers: its image loader, the rule by which an image sheet divides
// into frames, the loader of element animation programs, the store into the script's string
// registers and the tinted drawing of part of an image. They keep no state and never fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quibrel-core/file_source.h"
#include "quibrel-core/framebuffer.h"
#include "quibrel-gfx/ani.h"
#include "quibrel-gfx/image.h"
#include "quibrel-vm/vm.h"

namespace quibrel::text_ui {

// The trimmed name, then the name with ".PGD", ".PNG", ".TGA", ".BMP" and ".JPG": the first that
// reads and decodes (delta pictures take their base from the same files). Only candidates the
// files hold are read; when none is held, the trimmed name is read once, so that a missing
// picture is recorded as missing. Null for a blank name or when nothing decodes.
gfx::SharedSurface load_ui_image(const FileSource& files, std::string_view name);

// How an image sheet divides into frames of one size.
struct FrameGrid {
  std::uint8_t frames = 1;  // at most 255
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
  bool operator==(const FrameGrid&) const = default;
};

// The canvas rule first (a sheet of canvas-sized cells in one row or one column), then the shape
// rule (six or three cells side by side or stacked), else one frame of the whole image.
FrameGrid frame_grid(const gfx::ImageSurface& image);

// name + ".ani", else the name as given; parsed as Modern3D, else as Legacy2D. Null without files,
// for an empty name, or when nothing reads and parses.
std::shared_ptr<const gfx::AniProgram> load_ani_program(const FileSource* files, std::string_view name);

// String register index & 0xEFFFFFFF (bit 28 cleared) when that is below 256; otherwise the text
// is dropped.
void store_string_register(VmContext& vm, std::int32_t index, std::string text);

// Draws (sx, sy, w, h) of `image` with its top-left at (dx, dy): source pixels whose alpha times
// `alpha` is below 128 are skipped, the others tinted by `tint` (0xRRGGBB; 0xFFFFFF none) and
// blended; the target's alpha becomes 255. Whatever lies outside the image or the target is not
// drawn.
void draw_image_part(Framebuffer& target, const gfx::ImageSurface& image, std::int32_t sx, std::int32_t sy,
                     std::int32_t w, std::int32_t h, std::int32_t dx, std::int32_t dy, std::uint8_t alpha,
                     std::uint32_t tint);

}  // namespace quibrel::text_ui
