/*
 * Picks a reader for an image file from its leading bytes and returns the picture as an RGBA
 * surface. The public decode functions differ in how a base loader reaches them and meet in
 * decode_in_chain, each starting with an empty name chain. That function and decode_delta call
 * each other: a delta loads its base, has it decoded the same way, then XORs its own pixels into
 * the resulting surface, so a chain resolves from the innermost base outwards. The depth and the
 * chain of names passed down bound this recursion.
 */
#include "quibrel-gfx/image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "quibrel-core/path.h"
#include "quibrel-gfx/bmp_tga.h"
#include "quibrel-gfx/ge.h"
#include "quibrel-gfx/pgd.h"

namespace quibrel::gfx {

namespace {

// Depths 0 to 15 may be deltas, so sixteen can nest; a seventeenth, at depth 16, is refused, while
// a plain image at that depth still decodes.
constexpr unsigned kMaxDeltaDepth = 16;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

Result<ImageSurface> ImageSurface::from_rgba(std::uint32_t width, std::uint32_t height,
                                             std::vector<std::uint8_t> pixels) {
  const std::uint64_t n = std::uint64_t{width} * height;
  // The product of two 32-bit sizes always fits 64 bits, but four times it may not. At this limit
  // n * 4 is 2^64 - 4, so the length compared below cannot have wrapped.
  if (n > (std::uint64_t{1} << 62) - 1) {
    return CoreError::invalid_image("ImageSurface::from_rgba", "image dimensions overflow");
  }
  const std::uint64_t need = n * 4;
  if (pixels.size() != need) {
    return CoreError::invalid_image(
        "ImageSurface::from_rgba",
        fmt::format("pixel buffer length {} does not match {}x{}x4 ({})", pixels.size(), width, height, need));
  }
  ImageSurface s;
  s.pixels = std::move(pixels);
  s.width = width;
  s.height = height;
  s.canvas_width = width;
  s.canvas_height = height;
  return s;
}

ImageSurface ImageSurface::filled(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
  ImageSurface s;
  s.width = width;
  s.height = height;
  s.canvas_width = width;
  s.canvas_height = height;
  const std::size_t n = std::size_t{width} * height;
  s.pixels.resize(n * 4);
  // Splitting by shifts makes the byte order independent of the host: 0x80112233 is stored as 33
  // 22 11 80, which is red 0x33 and alpha 0x80.
  const std::uint8_t c[4] = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                             static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 24)};
  std::uint8_t* d = s.pixels.data();
  for (std::size_t i = 0; i < n; ++i) std::memcpy(d + i * 4, c, 4);
  return s;
}

std::optional<std::uint32_t> ImageSurface::pixel(std::uint32_t x, std::uint32_t y) const noexcept {
  // row() does no bounds check, so both coordinates must be tested before the pointer is formed.
  if (x >= width || y >= height) return std::nullopt;
  const std::uint8_t* p = row(y) + std::size_t{x} * 4;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void ImageSurface::set_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t value) noexcept {
  if (x >= width || y >= height) return;
  std::uint8_t* p = row(y) + std::size_t{x} * 4;
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

std::string ImageFormat::debug_text() const {
  switch (tag) {
    case Tag::GeLegacy28: return "GeLegacy28";
    case Tag::GeModern32: return fmt::format("GeModern32 {{ mode: {}, bpp: {} }}", mode, bpp);
    case Tag::Pgd2: return "Pgd2";
    case Tag::Pgd3: return "Pgd3";
    case Tag::Bmp: return fmt::format("Bmp {{ bpp: {} }}", bpp);
    case Tag::Tga: return fmt::format("Tga {{ image_type: {}, bpp: {} }}", image_type, bpp);
    case Tag::Png: return "Png";
    case Tag::Jpeg: return "Jpeg";
  }
  // Reached only when tag holds a value outside the enumerators.
  return "Png";
}

Status check_image_size(std::string_view context, std::uint64_t width, std::uint64_t height) {
  // The limit itself is allowed: 8192x8192 passes and 8193x8192 fails. The product must fit 64
  // bits, as it does for any two 32-bit sizes.
  if (width * height > kMaxImagePixels) {
    return CoreError::invalid_image(std::string(context),
                                    fmt::format("image too large ({}x{} exceeds {} pixels)", width, height,
                                                kMaxImagePixels));
  }
  return ok();
}

namespace {

// The base names of the enclosing deltas, in lookup form (slashes, case), so that a chain that
// comes back to a base it already passed is refused at once instead of unwinding to the depth
// limit.
using DeltaChain = std::vector<std::string>;

std::string chain_key(std::string_view name) {
  std::string key;
  for (char c : normalize_path(name)) {
    // Runs of slashes shrink to one, so "a//b" and "a/b" give the same key. The empty test guards
    // back() on the first character.
    if (c != '/' || key.empty() || key.back() != '/') key.push_back(c);
  }
  return key;
}

Result<DecodedImage> decode_in_chain(std::span<const std::uint8_t> bytes, BaseImageLoader* loader, unsigned depth,
                                     DeltaChain& chain);

Result<DecodedImage> decode_delta(std::span<const std::uint8_t> bytes, BaseImageLoader* loader, unsigned depth,
                                  DeltaChain& chain) {
  // Tested before the header is read or the loader is called, so a chain that is too long costs no
  // further load.
  if (depth >= kMaxDeltaDepth) {
    return CoreError::invalid_image("decode_pgd_delta",
                                    fmt::format("exceeded maximum PGD delta chain depth ({})", kMaxDeltaDepth));
  }
  // Covers both a missing loader and a std::function with no target, which would throw when
  // called.
  if (loader == nullptr || !*loader) {
    // The delta is parsed whole first, so a malformed one reports its own error.
    QBR_ASSIGN(PgdDelta delta, decode_pgd_delta(bytes));
    return CoreError::invalid_image(
        "decode_image",
        fmt::format("PGD2/PGD3 delta requires base image '{}' (use decode_image_with_provider/loader)",
                    delta.base_name));
  }
  // Header, then the base, then this delta's pixels: only one unpacked delta of the chain is held
  // at a time.
  QBR_ASSIGN(PgdDelta delta, read_pgd_header(bytes));
  std::string key = chain_key(delta.base_name);
  // The outermost file has no known name, so a loop through it shows one round later. If a names b
  // and b names a, the keys b and a are pushed, and the second reading of a is refused when it
  // names b again.
  if (std::find(chain.begin(), chain.end(), key) != chain.end()) {
    return CoreError::invalid_image("decode_pgd_delta",
                                    fmt::format("PGD delta chain repeats base image '{}'", delta.base_name));
  }
  DecodedImage out;
  {
    // The loader gets the name as the header gave it, not the key. The enclosing block frees these
    // file bytes before the delta's own payload is unpacked.
    QBR_ASSIGN(std::vector<std::uint8_t> base_bytes, (*loader)(delta.base_name));
    chain.push_back(std::move(key));
    auto base = decode_in_chain(base_bytes, loader, depth + 1, chain);
    // Popped before the error test, so the chain is balanced on both paths and holds only names
    // still being decoded.
    chain.pop_back();
    if (!base) return std::move(base).error();
    // Only the surface is kept, with the base's offsets and canvas size; the base's format is
    // dropped, and the result reports the delta's own.
    out.surface = std::move(base->surface);
  }
  // A rectangle the base cannot hold fails before the payload is unpacked.
  if (std::uint32_t{delta.x} + delta.w > out.surface.width || std::uint32_t{delta.y} + delta.h > out.surface.height) {
    // apply_onto repeats this rectangle test first and so supplies the error. The two conditions
    // must stay the same, or error() would be asked of a success.
    return delta.apply_onto(out.surface).error();
  }
  QBR_TRY(unpack_pgd_pixels(bytes, delta));
  QBR_TRY(delta.apply_onto(out.surface));
  out.format = delta.is_pgd3 ? ImageFormat::pgd3() : ImageFormat::pgd2();
  return out;
}

Result<DecodedImage> decode_in_chain(std::span<const std::uint8_t> bytes, BaseImageLoader* loader, unsigned depth,
                                     DeltaChain& chain) {
  const std::size_t n = bytes.size();
  if (n < 4) return CoreError::invalid_image("decode_image", fmt::format("file too small ({} bytes)", n));
  const std::uint8_t* p = bytes.data();
  if (p[0] == 'G' && p[1] == 'E') return decode_ge(bytes);
  // '2' and '3' differ only in their lowest bit, which is bit 24 of the little-endian word.
  // Setting it turns "PGD2" into "PGD3", so one comparison accepts both.
  if ((le32(p) | (1u << 24)) == le32(reinterpret_cast<const std::uint8_t*>("PGD3"))) {
    return decode_delta(bytes, loader, depth, chain);
  }
  if (p[0] == 'B' && p[1] == 'M') return decode_bmp(bytes);
  static constexpr std::uint8_t kPngSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::memcmp(p, kPngSig, 8) == 0) return decode_standard_image(bytes, ImageFormat::png());
  if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return decode_standard_image(bytes, ImageFormat::jpeg());
  // TGA has no leading signature, so it must come last: whatever matched nothing above and has at
  // least 18 bytes is tried as TGA.
  if (n >= 18) return decode_tga(bytes);
  return CoreError::invalid_image("decode_tga", fmt::format("TGA header too short ({} < 18)", n));
}

}  // namespace

Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, BaseImageLoader* loader, unsigned depth) {
  DeltaChain chain;
  return decode_in_chain(bytes, loader, depth, chain);
}

Result<DecodedImage> decode_image_with_loader(std::span<const std::uint8_t> bytes, BaseImageLoader loader) {
  return decode_image(bytes, &loader, 0);
}

Result<DecodedImage> decode_image_with_provider(std::span<const std::uint8_t> bytes, const FileSource& files) {
  // The loader holds a pointer to `files`, which stays valid here because the loader does not
  // outlive this call.
  BaseImageLoader loader = ProviderImageLoader(files);
  return decode_image(bytes, &loader, 0);
}

}  // namespace quibrel::gfx
