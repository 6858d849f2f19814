// Image surfaces and the single entry that turns a game's image file into one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/file_source.h"
#include "quibrel-core/result.h"

namespace quibrel::gfx {

// The largest picture any reader accepts or any derived buffer (delta, resample, canvas) is made
// at: 2^26 pixels, 256 MiB of RGBA (8192 x 8192). Checked before anything is allocated.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 26;
inline constexpr std::uint64_t kMaxImageBytes = kMaxImagePixels * 4;

// RGBA8 pixels, row-major, top row first. pixels.size() == width * height * 4 always.
struct ImageSurface {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;

  // Takes `pixels` over without copying; checks the length against width x height x 4.
  static Result<ImageSurface> from_rgba(std::uint32_t width, std::uint32_t height,
                                        std::vector<std::uint8_t> pixels);
  // Every pixel is `colour` stored little-endian (lowest byte red, highest alpha).
  static ImageSurface filled(std::uint32_t width, std::uint32_t height, std::uint32_t colour);

  bool empty() const noexcept { return width == 0 || height == 0; }
  // The pixel at (x, y) packed as in memory (r | g << 8 | b << 16 | a << 24); none outside.
  std::optional<std::uint32_t> pixel(std::uint32_t x, std::uint32_t y) const noexcept;
  // Writes the four bytes of `value` (packed as pixel() gives them) at (x, y); nothing outside.
  void set_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t value) noexcept;
  std::uint8_t* row(std::uint32_t y) noexcept { return pixels.data() + std::size_t{y} * width * 4; }
  const std::uint8_t* row(std::uint32_t y) const noexcept {
    return pixels.data() + std::size_t{y} * width * 4;
  }
};

// Surfaces are shared between the compositor, caches and layers by reference count.
using SharedSurface = std::shared_ptr<const ImageSurface>;

inline SharedSurface share(ImageSurface s) { return std::make_shared<const ImageSurface>(std::move(s)); }

// The format a file was read as. The tag order is fixed.
struct ImageFormat {
  enum class Tag : std::uint8_t { GeLegacy28 = 0, GeModern32, Pgd2, Pgd3, Bmp, Tga, Png, Jpeg };

  Tag tag = Tag::Png;
  std::uint16_t mode = 0;       // GeModern32
  std::uint16_t bpp = 0;        // GeModern32, Bmp, Tga
  std::uint8_t image_type = 0;  // Tga

  static constexpr ImageFormat ge_legacy28() { return {Tag::GeLegacy28}; }
  static constexpr ImageFormat ge_modern32(std::uint16_t mode, std::uint16_t bpp) {
    return {Tag::GeModern32, mode, bpp};
  }
  static constexpr ImageFormat pgd2() { return {Tag::Pgd2}; }
  static constexpr ImageFormat pgd3() { return {Tag::Pgd3}; }
  static constexpr ImageFormat bmp(std::uint16_t bpp) { return {Tag::Bmp, 0, bpp}; }
  static constexpr ImageFormat tga(std::uint8_t image_type, std::uint8_t bpp) {
    return {Tag::Tga, 0, bpp, image_type};
  }
  static constexpr ImageFormat png() { return {Tag::Png}; }
  static constexpr ImageFormat jpeg() { return {Tag::Jpeg}; }

  // "GeModern32 { mode: 3, bpp: 24 }", "Bmp { bpp: 4 }", "Tga { image_type: 10, bpp: 32 }", "Png".
  std::string debug_text() const;

  bool operator==(const ImageFormat&) const = default;
};

struct DecodedImage {
  ImageSurface surface;
  ImageFormat format;
};

// Fetches the bytes of a delta image's base by name.
using BaseImageLoader = std::function<Result<std::vector<std::uint8_t>>(std::string_view name)>;

// Reads the base through a FileSource, with the name exactly as given.
class ProviderImageLoader {
 public:
  explicit ProviderImageLoader(const FileSource& files) : files_(&files) {}
  Result<std::vector<std::uint8_t>> operator()(std::string_view name) const { return files_->read(name); }

 private:
  const FileSource* files_;
};

// Dispatches on the first bytes. `depth` counts the enclosing deltas (0 from every outside caller).
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, BaseImageLoader* loader = nullptr,
                                  unsigned depth = 0);
Result<DecodedImage> decode_image_with_loader(std::span<const std::uint8_t> bytes, BaseImageLoader loader);
Result<DecodedImage> decode_image_with_provider(std::span<const std::uint8_t> bytes, const FileSource& files);

// PNG, JPEG and the BMPs the own BMP reader declines; `format` is recorded and names the error context.
Result<DecodedImage> decode_standard_image(std::span<const std::uint8_t> bytes, ImageFormat format);

// "image too large ({}x{} exceeds 67108864 pixels)" under `context` when w * h is above the limit.
Status check_image_size(std::string_view context, std::uint64_t width, std::uint64_t height);

}  // namespace quibrel::gfx
