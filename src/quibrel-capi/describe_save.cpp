/*
 * Turns the bytes of a save file into a compact JSON text in the caller's buffer. The slot
 * function has the bytes parsed into a summary, the summary becomes a JSON object, and the
 * thumbnail's RGBA pixels go through PNG and then Base64 on the way. A thumbnail that can't be
 * encoded only costs its own key; the rest of the description still goes out.
 */
#include "quibrel-capi/describe_save.h"

#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "quibrel-capi/abi.h"
#include "quibrel-capi/base64.h"
#include "quibrel-gfx/png_writer.h"

namespace quibrel::capi {
namespace {

// The thumbnail as a PNG file, when its pixels fill its size exactly and the file stays within
// the limit.
std::optional<std::vector<std::uint8_t>> thumbnail_png(const SaveSummary& s) {
  if (!s.thumbnail || s.thumb_width == 0 || s.thumb_height == 0) return std::nullopt;
  std::size_t size = 0;
  // Both products are checked for overflow, so that huge sizes can't wrap round to a byte count
  // that happens to match. A thumbnail of 160 x 90 must hold exactly 57600 bytes.
  if (__builtin_mul_overflow(std::size_t{s.thumb_width}, std::size_t{s.thumb_height}, &size) ||
      __builtin_mul_overflow(size, std::size_t{4}, &size) || size != s.thumbnail->size())
    return std::nullopt;
  auto surface = gfx::ImageSurface::from_rgba(s.thumb_width, s.thumb_height, *s.thumbnail);
  if (!surface) return std::nullopt;
  auto png = gfx::encode_png_rgba(*surface, gfx::PngWriteOptions{.fast = true});
  if (!png || png->empty() || png->size() > kMaxThumbnailPngBytes) return std::nullopt;
  return std::move(*png);
}

}  // namespace

std::string save_description_json(const SaveSummary& s) {
  // An object keeps its keys sorted, which is the order of the document.
  nlohmann::json doc = {
      {"day", s.day},
      {"has_thumbnail", s.thumbnail.has_value() && !s.thumbnail->empty()},
      {"hour", s.hour},
      {"kind", static_cast<int>(s.kind)},
      {"label", s.label},
      {"message", s.message},
      {"minute", s.minute},
      {"month", s.month},
      {"second", s.second},
      {"slot_index", s.slot_index},
      {"thumb_height", s.thumb_height},
      {"thumb_width", s.thumb_width},
      {"version", s.version},
      {"year", s.year},
  };
  if (const auto png = thumbnail_png(s)) doc["thumbnail_png_base64"] = base64_encode(*png);
  // The replace handler writes U+FFFD for invalid UTF-8 in a label or message, where the default
  // one would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int32_t describe_save_slot(const void* bytes, std::size_t length, char* out, std::size_t capacity) {
  if (bytes == nullptr || length == 0) return kPluginOk;
  const std::optional<SaveSummary> summary =
      describe_save_bytes(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), length));
  if (!summary) return kPluginOk;
  const std::string text = save_description_json(*summary);
  // The terminating NUL counts too: a text of 200 bytes needs a capacity of 201.
  if (out == nullptr || capacity == 0 || text.size() + 1 > capacity) return kPluginBufferTooSmall;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return kPluginData;
}

}  // namespace quibrel::capi
