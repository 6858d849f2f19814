#include "quibrel-engine/gfx_sys/image_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quibrel-text/unicode_props.h"

namespace quibrel {
namespace {

// The asset trace is on whenever the variable is set, "0" included; read once per process.
bool asset_trace_on() {
  static const bool on = std::getenv("QUIBREL_TRACE") != nullptr;
  return on;
}

std::uint8_t div255(unsigned v) noexcept { return static_cast<std::uint8_t>(v / 255); }

// One destination pixel for the blending modes (the source alpha is not 0).
inline void blend_into(std::uint8_t* d, const std::uint8_t* s, gfx::BlendMode mode) noexcept {
  const unsigned sa = s[3];
  switch (mode) {
    case gfx::BlendMode::Alpha:
      if (sa == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      } else {
        for (int c = 0; c < 3; ++c) d[c] = div255(s[c] * sa + d[c] * (255 - sa) + 127);
      }
      break;
    case gfx::BlendMode::Add:
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::min(255u, d[c] + (s[c] * sa + 127) / 255));
      break;
    case gfx::BlendMode::Multiply:
      for (int c = 0; c < 3; ++c) d[c] = div255(s[c] * unsigned{d[c]} + 127);
      break;
    case gfx::BlendMode::SelfMultiply:
      for (int c = 0; c < 3; ++c) d[c] = div255(unsigned{d[c]} * d[c] + 127);
      break;
    case gfx::BlendMode::Replace:
      break;
  }
  d[3] = std::max(s[3], d[3]);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_image_with_extensions(const FileSource& files, std::string_view name,
                                                                    std::span<const std::string_view> extensions) {
  const std::string_view trimmed = text::trim_white_space(name);
  if (trimmed.empty()) return std::nullopt;
  const bool dotted = trimmed.find('.') != std::string_view::npos;
  std::string candidate;
  for (const std::string_view ext : extensions) {
    if (!ext.empty() && dotted) continue;
    candidate.assign(trimmed);
    candidate.append(ext);
    // Names that are not there are passed over without a read, so the game files record only a
    // picture that is missing under every name, not each extension tried for one that exists.
    if (!files.exists(candidate)) continue;
    auto bytes = files.read(candidate);
    if (!bytes) continue;
    if (asset_trace_on()) {
      const std::string line = fmt::format("[quibrel-trace] asset {} ({} bytes)\n", candidate, bytes->size());
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return std::move(bytes).value();
  }
  // Nothing there: the name itself is the one recorded as missing.
  (void)files.read(trimmed);
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> ExtensionImageLoader::operator()(std::string_view name) const {
  if (auto bytes = read_image_with_extensions(*files_, name, kPictureExtensions)) return std::move(*bytes);
  return CoreError::asset_not_found(std::string(name));
}

std::shared_ptr<const gfx::AniProgram> load_ani_program(const FileSource* files, std::string_view name) {
  if (!files) return nullptr;
  const auto bytes = read_image_with_extensions(*files, name, kAnimationExtensions);
  if (!bytes) return nullptr;
  for (const gfx::RenderMode mode : {gfx::RenderMode::Modern3D, gfx::RenderMode::Legacy2D}) {
    if (auto program = gfx::AniProgram::parse(*bytes, mode)) {
      return std::make_shared<const gfx::AniProgram>(std::move(program).value());
    }
  }
  return nullptr;
}

std::optional<gfx::ImageSurface> load_mask(const FileSource* files, std::uint8_t number) {
  if (!files) return std::nullopt;
  const std::string nn = fmt::format("{:02}", number);
  const std::string names[] = {"Mask\\Mask" + nn + ".bmp", "Mask" + nn + ".bmp", "MASK" + nn + ".BMP",
                               "Mask\\Mask" + nn + ".pgd", "Mask" + nn + ".pgd"};
  bool any = false;
  for (const std::string& name : names) {
    if (!files->exists(name)) continue;
    any = true;
    auto bytes = files->read(name);
    if (!bytes) continue;
    auto decoded = gfx::decode_image_with_loader(*bytes, ExtensionImageLoader(*files));
    if (decoded) return std::move(decoded->surface);
  }
  // A mask missing under all five names is recorded once, under the first.
  if (!any) (void)files->read(names[0]);
  return std::nullopt;
}

void blit_clipped(gfx::ImageSurface& dst, const gfx::ImageSurface& src, std::int32_t dst_x, std::int32_t dst_y,
                  std::int32_t src_x, std::int32_t src_y, std::int32_t width, std::int32_t height,
                  gfx::BlendMode mode) {
  if (width < 1 || height < 1) return;
  if (static_cast<unsigned>(mode) > static_cast<unsigned>(gfx::BlendMode::SelfMultiply)) return;
  // A picture whose buffer does not hold its size is treated as empty.
  auto sound = [](const gfx::ImageSurface& s) {
    return s.pixels.size() / 4 >= std::uint64_t{s.width} * s.height;
  };
  if (!sound(dst) || !sound(src)) return;
  // The rows i (and columns j) with 0 <= src + i < src side and 0 <= dst + i < dst side, in 64 bits.
  auto range = [](std::int64_t s, std::int64_t d, std::int64_t n, std::int64_t s_side, std::int64_t d_side) {
    const std::int64_t lo = std::max<std::int64_t>({0, -s, -d});
    const std::int64_t hi = std::min<std::int64_t>({n, s_side - s, d_side - d});
    return std::pair{lo, hi};
  };
  const auto [i0, i1] = range(src_y, dst_y, height, src.height, dst.height);
  const auto [j0, j1] = range(src_x, dst_x, width, src.width, dst.width);
  if (i0 >= i1 || j0 >= j1) return;
  const std::size_t n = static_cast<std::size_t>(j1 - j0);
  for (std::int64_t i = i0; i < i1; ++i) {
    const std::uint8_t* s = src.row(static_cast<std::uint32_t>(src_y + i)) + static_cast<std::size_t>(src_x + j0) * 4;
    std::uint8_t* d = dst.row(static_cast<std::uint32_t>(dst_y + i)) + static_cast<std::size_t>(dst_x + j0) * 4;
    if (mode == gfx::BlendMode::Replace) {
      std::memcpy(d, s, n * 4);
      continue;
    }
    for (std::size_t j = 0; j < n; ++j, s += 4, d += 4) {
      if (s[3] != 0) blend_into(d, s, mode);
    }
  }
}

}  // namespace quibrel
