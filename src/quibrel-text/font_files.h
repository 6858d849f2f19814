// TrueType/OpenType files and collections: face names, the collection face choice, style codes,
// file keys and sample hashes, the safe whole-file read of font paths, and faces loaded into
// the rasteriser (RasterFace). Part of the font_manager module.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quibrel-core/result.h"

struct FT_FaceRec_;

namespace quibrel::text {

// Whole font files are shared read-only between the rasteriser face, HarfBuzz and caches.
using FontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// (file length, sample hash, face index): recognises a face again.
struct FaceKey {
  std::uint64_t length = 0;
  std::uint64_t hash = 0;
  std::uint32_t face_index = 0;
  bool operator==(const FaceKey&) const = default;
  auto operator<=>(const FaceKey&) const = default;
};
struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const noexcept {
    return static_cast<std::size_t>(k.hash ^ (k.length * 0x9E3779B97F4A7C15ull) ^ (k.face_index * 0x632BE59BD9B4E019ull));
  }
};

struct TtcFace {
  std::uint32_t index = 0;
  std::string name;
  bool operator==(const TtcFace&) const = default;
};

std::vector<TtcFace> parse_ttc_faces(std::span<const std::uint8_t> bytes);
std::vector<std::uint16_t> split_u16_records(std::span<const std::uint8_t> bytes, std::size_t chunk);
std::uint32_t choose_collection_face(std::span<const std::uint8_t> bytes, bool prefer_simplified_chinese);
// 1 sans, 2 sans bold, 3 serif, 4 serif bold, 5 italic or oblique.
std::uint8_t classify_font_style(std::string_view name);
// (ASCII-lower-cased file name, file size) of an existing file.
std::optional<std::pair<std::string, std::uint64_t>> normalize_font_path(const std::string& path);
std::uint64_t sample_hash(std::span<const std::uint8_t> bytes) noexcept;
inline FaceKey face_key(std::span<const std::uint8_t> bytes, std::uint32_t face_index) {
  return FaceKey{bytes.size(), sample_hash(bytes), face_index};
}

// Largest font file that is read.
inline constexpr std::uint64_t kMaxFontFileBytes = 256ull << 20;
// Whole-file read of a font path: opened non-blocking, regular files only, at most 256 MiB.
// Anything else is an Io error "<path>: cannot be read".
Result<FontBytes> read_font_file(const std::string& path);

// Path helpers shared by the font code: canonical path (resolved, or the path itself) and
// component-by-component equality (repeated and trailing separators do not matter).
std::string canonical_font_path(const std::string& path);
bool font_paths_equal(std::string_view a, std::string_view b);
std::string font_path_key(std::string_view path);  // the comparable form of a path
bool is_regular_file(const std::string& path);
// The last component when it is an ordinary name in valid UTF-8.
std::optional<std::string> ordinary_file_name(const std::string& path);

// One glyph rendered by the rasteriser.
struct RasterGlyph {
  std::vector<std::uint8_t> coverage;  // width x height, top row first
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t xmin = 0;  // left edge from the pen
  std::int32_t ymin = 0;  // bottom edge from the baseline, positive upwards
  float advance = 0;      // advance width in pixels
};

// What the parser reports of one face.
struct FaceInfo {
  std::uint32_t glyph_count = 0;
  bool has_cff = false;  // a 'CFF ' or 'CFF2' table
  bool scalable = false;
  bool has_cmap = false;
  // (code point, glyph) of every character the kept Unicode subtables map, by code point.
  std::vector<std::pair<char32_t, std::uint16_t>> unicode;
};
// Parses the face at `face_index`; the error text is the parser's reason.
Result<FaceInfo> probe_font_face(std::span<const std::uint8_t> bytes, std::uint32_t face_index, bool with_cmap);

class RasterFace {
 public:
  ~RasterFace();
  RasterFace(const RasterFace&) = delete;
  RasterFace& operator=(const RasterFace&) = delete;

  std::uint32_t glyph_count() const noexcept { return glyph_count_; }
  std::uint32_t units_per_em() const noexcept { return units_per_em_; }
  // hhea ascender in font units, when the face has horizontal line metrics.
  std::optional<std::int32_t> ascent() const noexcept { return ascent_; }
  bool has_cff() const noexcept { return has_cff_; }
  std::uint32_t face_index() const noexcept { return face_index_; }
  const FontBytes& bytes() const noexcept { return bytes_; }
  const std::map<char32_t, std::uint16_t>& cmap_overrides() const noexcept { return overrides_; }

  // The rasteriser's own character map (0: none).
  std::uint16_t own_char_index(char32_t c) const;
  // Overrides first, then the own map; an id not below the glyph count gives 0.
  std::uint16_t glyph_index(char32_t c) const;
  // Coverage bitmap of a glyph at a pixel size (fractional sizes allowed).
  RasterGlyph render(std::uint16_t glyph, float size) const;

 private:
  friend Result<std::unique_ptr<RasterFace>> load_rasterizer_face(FontBytes, std::uint32_t, std::string_view);
  RasterFace() = default;

  FT_FaceRec_* face_ = nullptr;
  FontBytes bytes_;
  std::uint32_t face_index_ = 0;
  std::uint32_t glyph_count_ = 0;
  std::uint32_t units_per_em_ = 0;
  std::optional<std::int32_t> ascent_;
  bool has_cff_ = false;
  std::map<char32_t, std::uint16_t> overrides_;
  mutable std::mutex mu_;  // an FT face is used by one thread at a time
};

// Loads one face into the rasteriser and records where the parser's Unicode lookup and the
// rasteriser's own map disagree. Refusal: InvalidConfig "invalid font '{name}': {reason}".
Result<std::unique_ptr<RasterFace>> load_rasterizer_face(FontBytes bytes, std::uint32_t face_index,
                                                         std::string_view name);

// Names used for the same operations by the host-interface side.
inline std::uint32_t choose_font_face(std::span<const std::uint8_t> bytes, bool prefer_simplified_chinese) {
  return choose_collection_face(bytes, prefer_simplified_chinese);
}
inline std::optional<std::pair<std::string, std::uint64_t>> font_file_key(const std::string& path) {
  return normalize_font_path(path);
}

namespace test_hooks {
// Called with the path of every font file read through read_font_file (nullptr: none).
void set_font_read_observer(std::function<void(const std::string&)> observer);
}  // namespace test_hooks

}  // namespace quibrel::text
