// Finding pictures by the names scripts use: the extension search, the loader that finds a delta
// picture's base, animation programs, rule masks, and the clipped rectangle blit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quibrel-core/file_source.h"
#include "quibrel-core/result.h"
#include "quibrel-gfx/ani.h"
#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/image.h"

namespace quibrel {

// Tried in this order; the empty extension is the name unchanged.
inline constexpr std::array<std::string_view, 7> kPictureExtensions = {"", ".pgd", ".png", ".bmp",
                                                                      ".tga", ".jpg", ".jpeg"};
inline constexpr std::array<std::string_view, 2> kAnimationExtensions = {"", ".ani"};

// The bytes of the first candidate that reads: the trimmed name, then (only when the name holds no
// '.' anywhere) the name with each further extension. None for a blank name or when nothing reads.
// With QUIBREL_TRACE set (any value), each hit writes "[quibrel-trace] asset NAME (N bytes)" to
// standard error.
std::optional<std::vector<std::uint8_t>> read_image_with_extensions(const FileSource& files, std::string_view name,
                                                                    std::span<const std::string_view> extensions);

// The base-picture loader handed to decode_image: the picture extension search over the game
// files; AssetNotFound with the name as passed when nothing is found.
class ExtensionImageLoader {
 public:
  explicit ExtensionImageLoader(const FileSource& files) noexcept : files_(&files) {}
  Result<std::vector<std::uint8_t>> operator()(std::string_view name) const;

 private:
  const FileSource* files_;
};

// An animation program by name (bare, then ".ani"), parsed as Modern3D, else as Legacy2D; null when
// it is missing or neither form parses.
std::shared_ptr<const gfx::AniProgram> load_ani_program(const FileSource* files, std::string_view name);

// Rule mask `number`: "Mask\MaskNN.bmp", "MaskNN.bmp", "MASKNN.BMP", "Mask\MaskNN.pgd", "MaskNN.pgd"
// (NN at least two digits); the first that reads and decodes wins.
std::optional<gfx::ImageSurface> load_mask(const FileSource* files, std::uint8_t number);

// Copies or blends the rectangle (src_x, src_y, width, height) of `src` to (dst_x, dst_y) of `dst`,
// pixel by pixel, skipping whatever lies outside either picture. Outside Replace a transparent
// source pixel leaves the destination, and the written alpha is max(source, destination). Blend
// modes above SelfMultiply change nothing.
void blit_clipped(gfx::ImageSurface& dst, const gfx::ImageSurface& src, std::int32_t dst_x, std::int32_t dst_y,
                  std::int32_t src_x, std::int32_t src_y, std::int32_t width, std::int32_t height,
                  gfx::BlendMode mode);

}  // namespace quibrel
