// The font registry of one engine instance: registered faces, the bitmap fonts, the custom font,
// the font-source settings of shaping, the UI scale, and the glyph and shaped-run caches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-text/default_font.h"
#include "quibrel-text/ex_font.h"
#include "quibrel-text/fallback_fonts.h"
#include "quibrel-text/font_files.h"
#include "quibrel-text/text_types.h"

namespace quibrel::text {

// A face registered without keeping it in memory; loaded on first use.
struct LazyFaceSource {
  std::string path;
  std::uint32_t face_index = 0;
  std::vector<std::pair<char32_t, char32_t>> coverage_ranges;  // sorted, inclusive, disjoint
  std::unique_ptr<RasterFace> face;
  bool large = false;  // more than 15,000 glyphs
};

struct LoadedFont {
  std::string name;
  std::variant<std::unique_ptr<RasterFace>, LazyFaceSource> source;
  bool preferred = false;
  std::uint8_t style = 0;  // 0: derived from the name

  bool is_lazy() const noexcept { return std::holds_alternative<LazyFaceSource>(source); }
  // The loaded rasteriser face, if any (Loaded form, or a lazy face that is loaded).
  RasterFace* raster() const noexcept;
  // Coverage: the loaded face's glyph index, else the lazy coverage ranges.
  bool covers(char32_t c) const;
};

// Bisection of sorted inclusive ranges.
bool ranges_cover(const std::vector<std::pair<char32_t, char32_t>>& ranges, char32_t c) noexcept;

struct GlyphKey {
  char32_t cp = 0;
  std::uint16_t font_id = 0;
  std::uint16_t font_number = 0;  // compared only for font_id 5
  std::uint32_t size = 1;
  bool bold = false;
  bool italic = false;
  TextEncoding encoding = TextEncoding::ShiftJis;
  bool operator==(const GlyphKey& o) const noexcept {
    return cp == o.cp && font_id == o.font_id && (font_id != 5 || font_number == o.font_number) &&
           size == o.size && bold == o.bold && italic == o.italic && encoding == o.encoding;
  }
  static GlyphKey of(char32_t c, const GlyphStyle& style);
};
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const noexcept;
};

struct RunKey {
  std::string text;  // after strip_invisible_format
  std::optional<std::string> locale;
  std::uint32_t size = 1;
  bool bold = false;
  bool italic = false;
  bool rtl = false;
  bool operator==(const RunKey&) const = default;
};
struct RunKeyHash {
  std::size_t operator()(const RunKey& k) const noexcept;
};

// How often each cache was emptied (any strength), for tests and diagnostics.
struct CacheEvents {
  std::uint64_t glyph_cache_emptied = 0;
  std::uint64_t run_cache_emptied = 0;
};

class FontManager {
 public:
  // Registers the device's system faces found under the process-wide system font root.
  FontManager();
  // Same, with the device folders looked up under `system_root`.
  explicit FontManager(std::string system_root);
  FontManager(const FontManager&) = delete;
  FontManager& operator=(const FontManager&) = delete;

  // ---- registration ----
  Status add_font_bytes(std::string name, std::vector<std::uint8_t> bytes, std::uint8_t style, bool preferred,
                        std::uint32_t face_index);
  Status set_default_font(std::vector<std::uint8_t> bytes);
  void set_ex_font(ExFont font) { ex_font = std::move(font); }
  bool load_font_file(const std::string& path, const std::string& name, std::uint8_t style, bool prefer_sc,
                      bool first_face_only);
  std::uint64_t load_system_fonts();
  Status load_custom_font(const std::optional<std::string>& path);
  void load_translation_font(const std::optional<std::string>& path);

  // ---- settings ----
  void clear_caches();
  bool set_ui_scale(float scale);
  void set_custom_font_policy(bool force);
  void set_system_fallback_fonts(std::vector<std::string> paths);
  void set_fallback_locale(std::optional<std::string> value);
  // Appends a directory not yet in the list (compared as paths); empties the shaped-run cache.
  void add_translation_font_dir(std::string dir);

  // ---- glyphs ----
  GlyphBitmap render_glyph(char32_t c, GlyphStyle style);
  std::int32_t measure_char(char32_t c, GlyphStyle style);
  std::int32_t measure_run(std::string_view text, GlyphStyle style, bool rtl);
  GlyphBitmap render_run(std::string_view text, GlyphStyle style, bool rtl);

  // ---- state ----
  const FontSourceSettings& font_sources() const noexcept { return sources_; }
  float ui_scale() const noexcept { return ui_scale_; }
  bool force_custom_font() const noexcept { return force_custom_font_; }
  std::uint64_t large_face_count() const noexcept { return large_face_count_; }
  const CacheEvents& cache_events() const noexcept { return events_; }
  std::size_t glyph_cache_size() const noexcept { return glyph_cache_.size(); }
  std::size_t run_cache_size() const noexcept { return shaped_run_cache_.size(); }
  bool glyph_cache_contains(char32_t c, const GlyphStyle& style) const;

  std::optional<FaceKey> custom_font_key;
  std::vector<LoadedFont> fonts;
  std::optional<DefaultFont> default_font;
  std::optional<ExFont> ex_font;
  std::optional<LoadedFont> custom_font;
  std::optional<std::string> custom_font_real_path;
  std::set<std::string> registered_paths;
  std::set<std::pair<std::string, std::uint32_t>> registered_path_faces;
  std::set<std::pair<std::string, std::uint64_t>> registered_names;
  std::set<FaceKey> registered_faces;
  std::uint64_t glyph_cache_capacity = 4096;
  bool system_fonts_loaded = false;

 private:
  void empty_glyph_cache();
  void empty_run_cache();
  void insert_glyph(const GlyphKey& key, const GlyphBitmap& bitmap);
  void insert_run(RunKey key, const GlyphBitmap& bitmap);
  std::size_t run_cache_capacity() const noexcept;
  bool any_font_covers(char32_t c) const;
  bool load_lazy_face(std::size_t index);
  std::optional<GlyphBitmap> default_font_glyph(char32_t c, const GlyphStyle& style, bool bold) const;
  GlyphBitmap render_uncached(char32_t c, const GlyphStyle& style);

  FontSourceSettings sources_;
  std::unordered_map<GlyphKey, GlyphBitmap, GlyphKeyHash> glyph_cache_;
  std::unordered_map<RunKey, GlyphBitmap, RunKeyHash> shaped_run_cache_;
  std::uint64_t large_face_count_ = 0;
  float ui_scale_ = 1.0f;
  bool force_custom_font_ = false;
  CacheEvents events_;
};

}  // namespace quibrel::text
