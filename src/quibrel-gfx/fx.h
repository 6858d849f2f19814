// Resampling and fx: bilinear and bicubic samplers, raster wave, zoom blur, and the fx items of
// sprites and of the frame.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "quibrel-core/framebuffer.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-gfx/image.h"

namespace quibrel::gfx {

enum class FxKind : std::uint32_t { None = 0, RasterWave = 1, ZoomBlur = 2, Resize = 3 };

// One fx parameter: an f32, or for the resize kind a u32, stored by its bits so either survives
// exactly.
class FxParam {
 public:
  constexpr FxParam() = default;
  static constexpr FxParam from_float(float v) noexcept { return FxParam(std::bit_cast<std::uint32_t>(v)); }
  static constexpr FxParam from_u32(std::uint32_t v) noexcept { return FxParam(v); }
  constexpr float as_float() const noexcept { return std::bit_cast<float>(bits_); }
  constexpr std::uint32_t as_u32() const noexcept { return bits_; }
  constexpr bool operator==(const FxParam&) const = default;

 private:
  constexpr explicit FxParam(std::uint32_t b) : bits_(b) {}
  std::uint32_t bits_ = 0;
};

struct FxItem {
  std::uint32_t kind = 0;  // FxKind value
  FxParam p1, p2, p3;
  std::uint32_t samples = 0;
  std::int32_t priority = 0;

  bool operator==(const FxItem&) const = default;
};

// w and h at least 1; u, v in 0..1 (outside repeats the edge).
Rgba8 sample_bilinear(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, float u, float v);
std::vector<std::uint8_t> raster_wave(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, float phase,
                                      float amplitude, float frequency);
std::vector<std::uint8_t> zoom_blur(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                                    std::uint32_t samples, float centre_x, float centre_y, float strength);
// Keys cubic, a = -0.5, no renormalisation.
std::vector<std::uint8_t> resize_bicubic(std::span<const std::uint8_t> px, std::uint32_t src_w, std::uint32_t src_h,
                                         std::uint32_t dst_w, std::uint32_t dst_h);

ImageSurface apply_sprite_fx(const ImageSurface& image, const FxItem& fx);
void apply_frame_fx(Framebuffer& frame, const FxItem& item);

}  // namespace quibrel::gfx
