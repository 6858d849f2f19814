/*
 * Keeps the registered fonts, the font-source settings and two bitmap caches, one for single
 * glyphs and one for shaped runs. Setters compare the new value with the old and empty just the
 * caches they affect, so a repeated call costs no redraw. Fonts added from bytes are recognised by
 * a content key and loaded once. A full cache is emptied whole rather than entry by entry.
 */
#include "quibrel-text/font_manager.h"

#include <algorithm>
#include <cmath>

#include "quibrel-text/unicode_props.h"

namespace quibrel::text {

// ---- faces ----------------------------------------------------------------------------------

RasterFace* LoadedFont::raster() const noexcept {
  // The pointer is borrowed from the font, and is null for a lazy source whose face is not loaded.
  // clear_caches drops lazy faces, so don't keep it across that call.
  if (const auto* loaded = std::get_if<std::unique_ptr<RasterFace>>(&source)) return loaded->get();
  return std::get<LazyFaceSource>(source).face.get();
}

// Needs ranges sorted and not overlapping. The search finds the first range ending at or after c:
// with 20-7E and 3040-30FF, 0x100 lands on the second, which starts later, so it is not covered.
bool ranges_cover(const std::vector<std::pair<char32_t, char32_t>>& ranges, char32_t c) noexcept {
  auto it = std::lower_bound(ranges.begin(), ranges.end(), c,
                             [](const std::pair<char32_t, char32_t>& r, char32_t v) { return r.second < v; });
  return it != ranges.end() && it->first <= c;
}

bool LoadedFont::covers(char32_t c) const {
  if (const RasterFace* f = raster()) return f->glyph_index(c) != 0;
  // An unloaded lazy face answers from its stored ranges, so asking about coverage does not load
  // it.
  if (const auto* lazy = std::get_if<LazyFaceSource>(&source)) return ranges_cover(lazy->coverage_ranges, c);
  return false;
}

// ---- keys -----------------------------------------------------------------------------------

GlyphKey GlyphKey::of(char32_t c, const GlyphStyle& style) {
  GlyphKey k;
  k.cp = c;
  k.font_id = style.font_id;
  k.font_number = style.font_number;
  k.size = std::max<std::uint32_t>(style.size, 1);
  // Font id 1 implies bold, so both ways of asking for it share one cache entry.
  k.bold = style.bold || style.font_id == 1;
  k.italic = style.italic;
  k.encoding = style.encoding;
  return k;
}

std::size_t GlyphKeyHash::operator()(const GlyphKey& k) const noexcept {
  std::uint64_t h = k.cp;
  h = h * 0x100000001b3ull ^ k.font_id;
  // The font number enters the hash only for font id 5; keys with another id that differ in it
  // alone hash alike.
  if (k.font_id == 5) h = h * 0x100000001b3ull ^ k.font_number;
  h = h * 0x100000001b3ull ^ k.size;
  h = h * 0x100000001b3ull ^ (static_cast<std::uint64_t>(k.bold) | (static_cast<std::uint64_t>(k.italic) << 1) |
                              (static_cast<std::uint64_t>(k.encoding) << 2));
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::size_t RunKeyHash::operator()(const RunKey& k) const noexcept {
  std::size_t h = std::hash<std::string>()(k.text);
  h = h * 31 + (k.locale ? std::hash<std::string>()(*k.locale) + 1 : 0);
  h = h * 31 + k.size;
  h = h * 31 + (static_cast<std::size_t>(k.bold) | (static_cast<std::size_t>(k.italic) << 1) |
                (static_cast<std::size_t>(k.rtl) << 2));
  return h;
}

// ---- construction and caches ----------------------------------------------------------------

FontManager::FontManager() : FontManager(test_hooks::system_font_root()) {}

FontManager::FontManager(std::string system_root) {
  sources_.system_root = std::move(system_root);
  load_system_fonts();
}

void FontManager::empty_glyph_cache() {
  glyph_cache_.clear();
  ++events_.glyph_cache_emptied;
}

void FontManager::empty_run_cache() {
  shaped_run_cache_.clear();
  ++events_.run_cache_emptied;
}

std::size_t FontManager::run_cache_capacity() const noexcept {
  // Half the glyph capacity but at least 256: 4,096 gives 2,048, and 100 gives 256.
  return static_cast<std::size_t>(std::max<std::uint64_t>(glyph_cache_capacity / 2, 256));
}

void FontManager::insert_glyph(const GlyphKey& key, const GlyphBitmap& bitmap) {
  // Emptying comes before the insert, so the new bitmap survives even when the cache was full.
  if (glyph_cache_.size() >= glyph_cache_capacity) empty_glyph_cache();
  glyph_cache_.insert_or_assign(key, bitmap);
}

void FontManager::insert_run(RunKey key, const GlyphBitmap& bitmap) {
  if (shaped_run_cache_.size() >= run_cache_capacity()) empty_run_cache();
  shaped_run_cache_.insert_or_assign(std::move(key), bitmap);
}

bool FontManager::glyph_cache_contains(char32_t c, const GlyphStyle& style) const {
  return glyph_cache_.count(GlyphKey::of(c, style)) != 0;
}

void FontManager::clear_caches() {
  // Swapping with an empty map also releases the bucket memory, which clear() may keep.
  std::unordered_map<GlyphKey, GlyphBitmap, GlyphKeyHash>().swap(glyph_cache_);
  std::unordered_map<RunKey, GlyphBitmap, RunKeyHash>().swap(shaped_run_cache_);
  ++events_.glyph_cache_emptied;
  ++events_.run_cache_emptied;
  for (LoadedFont& f : fonts)
    if (auto* lazy = std::get_if<LazyFaceSource>(&f.source)) lazy->face.reset();
}

bool FontManager::set_ui_scale(float scale) {
  // Clamping would let NaN through, so non-finite values become 1 first.
  if (!std::isfinite(scale)) scale = 1.0f;
  scale = std::clamp(scale, 0.5f, 2.0f);
  if (std::fabs(scale - ui_scale_) > 1e-4f) {
    ui_scale_ = scale;
    empty_glyph_cache();
    empty_run_cache();
    return true;
  }
  return false;
}

void FontManager::set_custom_font_policy(bool force) {
  if (force == force_custom_font_) return;
  force_custom_font_ = force;
  empty_glyph_cache();
  empty_run_cache();
}

void FontManager::set_system_fallback_fonts(std::vector<std::string> paths) {
  bool appended = false;
  for (std::string& p : paths) {
    if (p.empty()) continue;
    // Accepted paths are appended at once, so duplicates within the same call are caught too.
    const bool dup = std::any_of(sources_.system_fallback_fonts.begin(), sources_.system_fallback_fonts.end(),
                                 [&](const std::string& q) { return font_paths_equal(p, q); });
    if (dup) continue;
    sources_.system_fallback_fonts.push_back(std::move(p));
    appended = true;
  }
  if (appended) empty_run_cache();
}

void FontManager::set_fallback_locale(std::optional<std::string> value) {
  if (value) {
    const std::string_view t = trim_white_space(*value);
    if (t.empty()) value.reset();
    else value = std::string(t);
  }
  if (value == sources_.fallback_locale) return;
  sources_.fallback_locale = std::move(value);
  empty_run_cache();
}

void FontManager::add_translation_font_dir(std::string dir) {
  if (dir.empty()) return;
  for (const std::string& d : sources_.translation_font_dirs)
    if (font_paths_equal(d, dir)) return;
  sources_.translation_font_dirs.push_back(std::move(dir));
  empty_run_cache();
}

Status FontManager::set_default_font(std::vector<std::uint8_t> bytes) {
  // A parse error returns here, leaving the current default font and the cache untouched.
  QBR_ASSIGN(DefaultFont font, DefaultFont::parse(std::move(bytes)));
  default_font = std::move(font);
  empty_glyph_cache();
  return ok();
}

Status FontManager::add_font_bytes(std::string name, std::vector<std::uint8_t> bytes, std::uint8_t style,
                                   bool preferred, std::uint32_t face_index) {
  // The key is taken before bytes is moved away below.
  const FaceKey key = face_key(bytes, face_index);
  if (registered_faces.count(key) || (custom_font_key && *custom_font_key == key)) return ok();
  bool large = false;
  if (auto info = probe_font_face(bytes, face_index, false)) {
    large = info->has_cff && info->glyph_count > 35000;
    // Only one CFF face with more than 35,000 glyphs is loaded; later ones are recorded as
    // registered and reported as success without being added.
    if (large && large_face_count_ > 0) {
      registered_faces.insert(key);
      return ok();
    }
  }
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  QBR_ASSIGN(std::unique_ptr<RasterFace> face, load_rasterizer_face(std::move(shared), face_index, name));
  if (large) ++large_face_count_;
  // Registered only after loading succeeds, so a font that failed can be tried again.
  registered_faces.insert(key);
  LoadedFont f;
  f.name = std::move(name);
  f.source = std::move(face);
  f.preferred = preferred;
  f.style = style;
  fonts.push_back(std::move(f));
  empty_glyph_cache();
  return ok();
}

}  // namespace quibrel::text
