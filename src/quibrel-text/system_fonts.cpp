// System, custom and translation fonts of the FontManager.
#include <algorithm>

#include "quibrel-core/path.h"
#include "quibrel-text/font_manager.h"

namespace quibrel::text {
namespace {

// The style picks the slot a row competes for in step 1 of load_system_fonts: 1 and 2 share the
// sans slot, 3 and 4 the serif slot, and other values are plain additions.
struct SystemRow {
  const char* path;
  std::uint8_t style;
};
// Order is priority. The other row tables refer to these rows by position, so inserting or moving
// one means adjusting kSimplifiedChineseRows, kHangulTable and kCyrillicRows as well.
constexpr SystemRow kBaseTable[] = {
    {"/system/fonts/NotoSansCJK-Regular.ttc", 1},     {"/product/fonts/NotoSansCJK-Regular.ttc", 1},
    {"/system_ext/fonts/NotoSansCJK-Regular.ttc", 1}, {"/system/fonts/NotoSerifCJK-Regular.ttc", 3},
    {"/system/fonts/DroidSansFallback.ttf", 6},        {"/system/fonts/Roboto-VF.ttf", 6},
    {"/system/fonts/RobotoStatic-Regular.ttf", 6},     {"/system/fonts/Roboto-Regular.ttf", 6},
    {"/system/fonts/NotoSans-Regular.ttf", 6},
};
constexpr int kSimplifiedChineseRows[] = {0, 3};
constexpr const char* kHangulTable[] = {kBaseTable[0].path, kBaseTable[1].path, kBaseTable[2].path,
                                        "/system/fonts/NotoSansKR-Regular.otf"};
constexpr int kCyrillicRows[] = {5, 6, 7, 8};

// Builds sorted ranges with inclusive ends from the mapped characters, leaving out those with
// glyph 0. Duplicates must go before the loop, since a repeated value would open a second range:
// 0x41, 0x42, 0x42, 0x44 becomes (0x41, 0x42), (0x44, 0x44).
std::vector<std::pair<char32_t, char32_t>> merge_ranges(const std::vector<std::pair<char32_t, std::uint16_t>>& cps) {
  std::vector<char32_t> list;
  list.reserve(cps.size());
  for (const auto& [cp, glyph] : cps)
    if (glyph != 0) list.push_back(cp);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  std::vector<std::pair<char32_t, char32_t>> out;
  for (char32_t c : list) {
    if (!out.empty() && out.back().second + 1 == c) out.back().second = c;
    else out.emplace_back(c, c);
  }
  return out;
}

std::string name_for(const std::string& path) { return ordinary_file_name(path).value_or(path); }

}  // namespace

// Reads and probes the file, but the entry it adds keeps only path, face index, size flag and
// coverage, not the bytes. False means failure or duplicate alike, and the checks come before the
// first insert, so a refused file leaves the registries unchanged.
bool FontManager::load_font_file(const std::string& path, const std::string& name, std::uint8_t style,
                                 bool prefer_sc, bool first_face_only) {
  auto bytes = read_font_file(path);
  if (!bytes) return false;
  const std::vector<std::uint8_t>& data = **bytes;
  const std::uint32_t face_index = first_face_only ? 0 : choose_collection_face(data, prefer_sc);
  const FaceKey key = face_key(data, face_index);
  // The key is made from the bytes and the face index, not the path, so a face already added from
  // elsewhere or in use as the custom font is refused.
  if (registered_faces.count(key) || (custom_font_key && *custom_font_key == key)) return false;
  auto info = probe_font_face(data, face_index, true);
  if (!info || !info->has_cmap) return false;
  auto ranges = merge_ranges(info->unicode);
  if (ranges.empty()) return false;
  const bool large = info->glyph_count > 15000;
  auto name_key = normalize_font_path(path);
  // A path without a normalized name is keyed by lowercase name and byte size, the same pair
  // load_translation_font falls back to.
  if (!name_key) name_key = std::make_pair(ascii_lowercase(name), static_cast<std::uint64_t>(data.size()));
  const std::string canonical = canonical_font_path(path);
  registered_faces.insert(key);
  registered_paths.insert(path);
  registered_paths.insert(canonical);
  registered_path_faces.emplace(canonical, face_index);
  registered_names.insert(*name_key);
  LazyFaceSource lazy;
  lazy.path = path;
  lazy.face_index = face_index;
  lazy.coverage_ranges = std::move(ranges);
  lazy.large = large;
  LoadedFont f;
  f.name = name;
  f.source = std::move(lazy);
  f.preferred = false;
  f.style = style;
  fonts.push_back(std::move(f));
  empty_glyph_cache();
  return true;
}

// Runs once: the flag is set before any work, so later calls return 0 even if the first found no
// font. The result counts the fonts added over all four steps.
std::uint64_t FontManager::load_system_fonts() {
  if (system_fonts_loaded) return 0;
  system_fonts_loaded = true;
  std::uint64_t count = 0;
  const std::string& root = sources_.system_root;
  auto path_registered = [&](const std::string& p) {
    return registered_paths.count(p) || registered_paths.count(canonical_font_path(p));
  };
  auto usable = [&](const std::string& p) { return is_regular_file(p) && !path_registered(p); };
  auto fonts_cover = [&](char32_t c) {
    return std::any_of(fonts.begin(), fonts.end(), [c](const LoadedFont& f) { return f.covers(c); });
  };

  // 1. Base table.
  bool sans_taken = false;
  bool serif_taken = false;
  for (const SystemRow& row : kBaseTable) {
    const std::string p = root + row.path;
    if (!usable(p)) continue;
    if (auto key = normalize_font_path(p); key && registered_names.count(*key)) continue;
    const bool sans = row.style == 1 || row.style == 2;
    const bool serif = row.style == 3 || row.style == 4;
    if (sans && sans_taken) continue;
    if (serif && serif_taken) continue;
    // The count includes the sans and serif fonts. With one sans font, the fallback font and three
    // Roboto files loaded, it is 5 and the last row is skipped.
    if (!sans && !serif && count >= 5) continue;
    if (!load_font_file(p, name_for(p), row.style, false, false)) continue;
    ++count;
    sans_taken = sans_taken || sans;
    serif_taken = serif_taken || serif;
    if (sans_taken && serif_taken && count >= 4) break;
  }
  // 2. Simplified Chinese.
  for (int r : kSimplifiedChineseRows) {
    const std::string p = root + kBaseTable[r].path;
    if (!is_regular_file(p)) continue;
    // A path that is already registered ends this step instead of moving on to the next row.
    if (path_registered(p)) break;
    if (load_font_file(p, name_for(p), 6, true, false)) {
      ++count;
      break;
    }
  }
  // 3. Hangul.
  if (!fonts_cover(0xAC00)) {
    for (const char* row : kHangulTable) {
      const std::string p = root + row;
      if (!usable(p)) continue;
      if (load_font_file(p, name_for(p), 6, false, true)) {
        ++count;
        if (fonts.back().covers(0xAC00)) break;
      }
    }
  }
  // 4. Cyrillic.
  if (fonts_cover(0x042F) && fonts_cover(0x0401) && fonts_cover(0x0457)) return count;
  for (int r : kCyrillicRows) {
    const std::string p = root + kBaseTable[r].path;
    if (!usable(p)) continue;
    if (load_font_file(p, name_for(p), 6, false, true)) {
      ++count;
      if (fonts.back().covers(0x042F)) break;
    }
  }
  return count;
}

// No path removes the custom font. For a new one, reading and face loading come before any member
// changes, so an error leaves the former font in use. Both caches are emptied because their
// contents may come from the old font.
Status FontManager::load_custom_font(const std::optional<std::string>& path) {
  if (!path) {
    custom_font.reset();
    custom_font_real_path.reset();
    custom_font_key.reset();
    sources_.custom_font_path.reset();
    sources_.custom_font_face_index = 0;
    empty_glyph_cache();
    empty_run_cache();
    return ok();
  }
  const std::string canonical = canonical_font_path(*path);
  if (custom_font && custom_font_real_path && font_paths_equal(*custom_font_real_path, canonical)) return ok();
  const std::string name = ordinary_file_name(*path).value_or("custom-font");
  QBR_ASSIGN(FontBytes bytes, read_font_file(*path));
  const std::uint32_t face_index = choose_collection_face(*bytes, false);
  const FaceKey key = face_key(*bytes, face_index);
  QBR_ASSIGN(std::unique_ptr<RasterFace> face, load_rasterizer_face(bytes, face_index, name));
  LoadedFont f;
  f.name = name;
  f.source = std::move(face);
  f.preferred = true;
  f.style = 0;
  custom_font = std::move(f);
  empty_glyph_cache();
  empty_run_cache();
  custom_font_real_path = canonical;
  custom_font_key = key;
  sources_.custom_font_path = *path;
  sources_.custom_font_face_index = face_index;
  return ok();
}

// No path only forgets the setting; fonts added earlier stay loaded. Otherwise the extension
// decides whether the file replaces default_font, replaces ex_font or joins the font list, and the
// path is recorded afterwards even if nothing was loaded.
void FontManager::load_translation_font(const std::optional<std::string>& path) {
  if (!path) {
    if (sources_.translation_font_path) {
      sources_.translation_font_path.reset();
      empty_run_cache();
    }
    return;
  }
  const std::string canonical = canonical_font_path(*path);
  const bool is_custom = custom_font_real_path && font_paths_equal(*custom_font_real_path, canonical);
  if (!is_custom) {
    std::string ext;
    if (auto last = ordinary_file_name(*path)) {
      const std::size_t dot = last->rfind('.');
      // A leading dot does not start an extension: "Font.TTF" gives "ttf", ".dat" gives none.
      if (dot != std::string::npos && dot != 0) ext = ascii_lowercase(last->substr(dot + 1));
    }
    if (ext == "dat") {
      if (auto bytes = read_font_file(*path)) {
        if (auto font = DefaultFont::parse(std::vector<std::uint8_t>(**bytes))) {
          default_font = std::move(*font);
          empty_glyph_cache();
        }
      }
    } else if (ext == "tga") {
      if (auto bytes = read_font_file(*path)) {
        if (auto font = ExFont::from_tga(**bytes)) ex_font = std::move(*font);
      }
    } else if (!registered_paths.count(*path) && !registered_paths.count(canonical)) {
      auto name_key = normalize_font_path(*path);
      // A font with this name is already present, so the path is only noted as another way to
      // reach it and the file is not read.
      if (name_key && registered_names.count(*name_key)) {
        registered_paths.insert(*path);
        registered_paths.insert(canonical);
      } else if (auto bytes = read_font_file(*path)) {
        const std::string name = ordinary_file_name(*path).value_or("font");
        const std::uint32_t face_index = choose_collection_face(**bytes, false);
        const bool known = std::any_of(registered_path_faces.begin(), registered_path_faces.end(),
                                       [&](const std::pair<std::string, std::uint32_t>& e) {
                                         return e.second == face_index && font_paths_equal(e.first, canonical);
                                       });
        if (known) {
          registered_paths.insert(*path);
          registered_paths.insert(canonical);
        } else {
          const std::uint64_t length = (*bytes)->size();
          // The registries are filled only after the font was added, so a failed attempt does not
          // block a later one.
          if (add_font_bytes(name, std::vector<std::uint8_t>(**bytes), 0, true, face_index)) {
            registered_paths.insert(*path);
            registered_paths.insert(canonical);
            registered_path_faces.emplace(canonical, face_index);
            registered_names.insert(name_key ? *name_key : std::make_pair(ascii_lowercase(name), length));
          }
        }
      }
    }
  }
  if (sources_.translation_font_path && font_paths_equal(*sources_.translation_font_path, *path)) return;
  sources_.translation_font_path = *path;
  empty_run_cache();
}

}  // namespace quibrel::text
