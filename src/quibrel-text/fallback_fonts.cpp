/*
 * Splits text into runs and picks a font face for each. split_face_runs keeps a character in the
 * current run where it can; otherwise it searches the configured fonts, then the system fonts, and
 * takes the first face with a glyph for it. The character's script decides which file names are
 * tried. Faces come from load_fallback_font, which caches them for the whole process, as
 * system_font_files does with its scan; each of these two stores has its own mutex.
 */
#include "quibrel-text/fallback_fonts.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "quibrel-core/path.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-text/char_classes.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

bool in(char32_t c, char32_t a, char32_t b) { return c >= a && c <= b; }

// ---- process-wide state ---------------------------------------------------------------------

struct FallbackCache {
  // Guards both maps. It is not held while a font is read or parsed, so two threads may load the
  // same file at once; the later one then replaces the cache entries.
  std::mutex mu;
  // Keyed by path key and face index. A failed load stays recorded until reset_fallback_state, so
  // a file that turns up later at that path is not tried again.
  std::map<std::pair<std::string, std::uint32_t>, FallbackFacePtr> by_path;  // nullptr: failed
  // Lets two paths with identical bytes share one face. It never holds nullptr, and the eviction
  // loop in load_fallback_font depends on that.
  std::map<FaceKey, FallbackFacePtr> by_content;
};
FallbackCache& cache() {
  // Never deleted, so it stays usable for code that still runs during process exit.
  static FallbackCache* c = new FallbackCache;  // shared by every instance for the process
  return *c;
}

struct SystemList {
  std::mutex mu;
  bool built = false;
  std::vector<std::string> files;
  std::string root;
};
SystemList& system_list() {
  static SystemList* s = new SystemList;
  return *s;
}

// Splits at slashes and drops empty parts: "/a//b/" gives "a" and "b".
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::string_view c = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!c.empty()) out.emplace_back(c);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

bool is_ascii_punct(char32_t c) {
  return in(c, 0x21, 0x2F) || in(c, 0x3A, 0x40) || in(c, 0x5B, 0x60) || in(c, 0x7B, 0x7E);
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

namespace test_hooks {
// Does not refresh a list that is already built; system_font_files keeps returning the old one
// until reset_fallback_state is called.
void set_system_font_root(std::string root) {
  std::lock_guard<std::mutex> lock(system_list().mu);
  system_list().root = std::move(root);
}
std::string system_font_root() {
  std::lock_guard<std::mutex> lock(system_list().mu);
  return system_list().root;
}
// The two locks are taken one after the other, never nested. Faces still held by callers survive
// the reset, but nobody may be iterating over the list returned by system_font_files.
void reset_fallback_state() {
  {
    std::lock_guard<std::mutex> lock(cache().mu);
    cache().by_path.clear();
    cache().by_content.clear();
  }
  std::lock_guard<std::mutex> lock(system_list().mu);
  system_list().built = false;
  system_list().files.clear();
}
}  // namespace test_hooks

// The range tests cover nothing above U+FFFF, so such characters are classed as Other.
ScriptKind classify_script(char32_t c) noexcept {
  if (in(c, 0x0600, 0x06FF) || in(c, 0x0750, 0x077F) || in(c, 0x0860, 0x08FF) || in(c, 0xFB50, 0xFDFF) ||
      in(c, 0xFE70, 0xFEFF))
    return ScriptKind::Arabic;
  if (in(c, 0x0590, 0x05FF) || in(c, 0xFB1D, 0xFB4F)) return ScriptKind::Hebrew;
  if (in(c, 0x0900, 0x0EFF)) {
    static constexpr ScriptKind kBlocks[] = {
        ScriptKind::Devanagari, ScriptKind::Bengali, ScriptKind::Gurmukhi, ScriptKind::Gujarati,
        ScriptKind::Oriya,      ScriptKind::Tamil,   ScriptKind::Telugu,   ScriptKind::Kannada,
        ScriptKind::Malayalam,  ScriptKind::Sinhala, ScriptKind::Thai,     ScriptKind::Lao,
    };
    // These twelve scripts sit in consecutive blocks of 0x80 code points, so the table follows
    // code point order. For U+0E01, 0x501 / 0x80 = 10, which is Thai.
    return kBlocks[(c - 0x0900) / 0x80];
  }
  if (in(c, 0x1780, 0x17FF)) return ScriptKind::Khmer;
  if (in(c, 0x1000, 0x109F)) return ScriptKind::Myanmar;
  if (in(c, 0x0F00, 0x0FFF)) return ScriptKind::Tibetan;
  if (in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xAC00, 0xD7AF)) return ScriptKind::Hangul;
  if (in(c, 0x2E80, 0x312F) || in(c, 0x3190, 0x9FFF) || in(c, 0xF900, 0xFAFF) || in(c, 0xFF00, 0xFFEF))
    return ScriptKind::Cjk;
  return ScriptKind::Other;
}

// Lists file names in order of preference. The number beside each name is the face index inside
// the file, which matters for .ttc collections.
std::vector<FontCandidate> fallback_font_names(ScriptKind kind, const std::optional<std::string>& locale) {
  auto pair = [](const char* base) {
    return std::vector<FontCandidate>{{std::string(base) + "-VF.ttf", 0}, {std::string(base) + "-Regular.ttf", 0}};
  };
  switch (kind) {
    case ScriptKind::Arabic:
      return {{"NotoNaskhArabic-VF.ttf", 0}, {"NotoNaskhArabic-Regular.ttf", 0}, {"NotoSansArabic-VF.ttf", 0},
              {"NotoSansArabic-Regular.ttf", 0}};
    case ScriptKind::Hebrew: return pair("NotoSansHebrew");
    case ScriptKind::Devanagari: return pair("NotoSansDevanagari");
    case ScriptKind::Thai: return pair("NotoSansThai");
    case ScriptKind::Lao: return pair("NotoSansLao");
    case ScriptKind::Khmer: return pair("NotoSansKhmer");
    case ScriptKind::Myanmar: return pair("NotoSansMyanmar");
    case ScriptKind::Bengali: return pair("NotoSansBengali");
    case ScriptKind::Tamil: return pair("NotoSansTamil");
    case ScriptKind::Telugu: return pair("NotoSansTelugu");
    case ScriptKind::Kannada: return pair("NotoSansKannada");
    case ScriptKind::Malayalam: return pair("NotoSansMalayalam");
    case ScriptKind::Gujarati: return pair("NotoSansGujarati");
    case ScriptKind::Gurmukhi: return pair("NotoSansGurmukhi");
    case ScriptKind::Oriya: return pair("NotoSansOriya");
    case ScriptKind::Sinhala: return pair("NotoSansSinhala");
    case ScriptKind::Tibetan: return pair("NotoSansTibetan");
    case ScriptKind::Hangul:
      return {{"NotoSansCJK-Regular.ttc", 1}, {"NotoSansCJK-Regular.ttc", 0}, {"NotoSansCJKsc-Regular.otf", 0}};
    case ScriptKind::Cjk: {
      const std::string l = locale ? ascii_lowercase(*locale) : std::string();
      // Traditional is tested first because "zh-TW" also contains "zh" and would otherwise count
      // as simplified. "zh-CN" matches only the simplified test, and without a locale neither
      // applies.
      const bool traditional = locale && (l.find("hant") != std::string::npos || l.find("tw") != std::string::npos ||
                                          l.find("hk") != std::string::npos);
      const bool simplified = locale && !traditional &&
                              (l.find("hans") != std::string::npos || l.find("zh") != std::string::npos);
      if (traditional)
        return {{"NotoSansCJK-Regular.ttc", 3}, {"NotoSansCJK-Regular.ttc", 2}, {"NotoSansCJKsc-Regular.otf", 0}};
      if (simplified)
        return {{"NotoSansCJK-Regular.ttc", 2}, {"NotoSansCJKsc-Regular.otf", 0}, {"NotoSansCJK-Regular.ttc", 0}};
      return {{"NotoSansCJK-Regular.ttc", 0}, {"NotoSansCJKsc-Regular.otf", 0}};
    }
    case ScriptKind::Other:
      break;
  }
  return {{"Roboto-VF.ttf", 0}, {"RobotoStatic-Regular.ttf", 0}, {"Roboto-Regular.ttf", 0},
          {"NotoSans-Regular.ttf", 0}, {"DroidSansFallback.ttf", 0}};
}

std::string_view script_keyword(ScriptKind kind) noexcept {
  static constexpr std::string_view kKeywords[] = {
      "arabic", "hebrew", "devanagari", "thai",     "lao",      "khmer",    "myanmar",
      "bengali", "tamil", "telugu",     "kannada",  "malayalam", "gujarati", "gurmukhi",
      "oriya",  "sinhala", "tibetan",   "cjk",      "cjk",      "roboto"};
  // Indexed by the enum value, so the table must keep the order of ScriptKind. The words are lower
  // case because split_face_runs compares them with lower-cased file names.
  return kKeywords[static_cast<int>(kind)];
}

std::vector<std::string> system_font_folders(std::string_view root) {
  const std::string r(root);
  // With an empty root these are the absolute device folders.
  return {r + "/system/fonts", r + "/product/fonts", r + "/system_ext/fonts"};
}

// Scans the folders on the first call only. The returned reference is read after the lock is
// released, which works because the list does not change again until a reset.
const std::vector<std::string>& system_font_files() {
  SystemList& s = system_list();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.built) return s.files;
  // Set before the scan, so an empty result is kept as well and the folders are not searched
  // again.
  s.built = true;
  std::vector<std::string> files;
  for (const std::string& folder : system_font_folders(s.root)) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::size_t dot = name.rfind('.');
      // Skips names without an extension and names whose only dot comes first, such as ".ttf".
      if (dot == std::string::npos || dot == 0) continue;
      const std::string ext = name.substr(dot + 1);
      if (!is_valid_utf8(ext)) continue;
      const std::string lower = ascii_lowercase(ext);
      if (lower != "ttf" && lower != "otf" && lower != "ttc" && lower != "otc") continue;
      const std::string path = folder + "/" + name;
      if (is_regular_file(path)) files.push_back(path);
    }
    ::closedir(dir);
  }
  // readdir gives no fixed order, and the first covering font wins, so sorting keeps the choice
  // stable. Comparing by component puts "/a/b" before "/a-b/c"; a plain string comparison would
  // swap them.
  std::sort(files.begin(), files.end(),
            [](const std::string& a, const std::string& b) { return components(a) < components(b); });
  s.files = std::move(files);
  return s.files;
}

// Looks up the path first, then the content, and parses the font only if both miss. Returns
// nullptr if the file cannot be read or the rasterizer rejects it.
FallbackFacePtr load_fallback_font(const std::string& path, std::uint32_t face_index) {
  FallbackCache& c = cache();
  const auto path_key = std::make_pair(font_path_key(path), face_index);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.by_path.find(path_key);
    if (it != c.by_path.end()) return it->second;
  }
  auto bytes = read_font_file(path);
  if (!bytes) {
    std::lock_guard<std::mutex> lock(c.mu);
    c.by_path[path_key] = nullptr;
    return nullptr;
  }
  const FaceKey content = face_key(**bytes, face_index);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.by_content.find(content);
    if (it != c.by_content.end()) {
      // Records the new path too, so the next call for it does not have to read the file.
      c.by_path[path_key] = it->second;
      return it->second;
    }
  }
  bool large = false;
  // Both conditions must hold; if the probe fails, the face counts as not large.
  if (auto info = probe_font_face(**bytes, face_index, false)) large = info->glyph_count > 35000 && info->has_cff;
  if (large) {
    std::lock_guard<std::mutex> lock(c.mu);
    // Cached large faces are dropped before the new one is loaded, to limit how many are in memory
    // together. Runs that still hold one keep it alive, but a later request for it loads a new
    // object with a different pointer. Only by_path can hold nullptr, hence the extra test here.
    for (auto it = c.by_path.begin(); it != c.by_path.end();)
      it = (it->second && it->second->large) ? c.by_path.erase(it) : std::next(it);
    for (auto it = c.by_content.begin(); it != c.by_content.end();)
      it = it->second->large ? c.by_content.erase(it) : std::next(it);
  }
  auto raster = load_rasterizer_face(*bytes, face_index, path);
  if (!raster) {
    std::lock_guard<std::mutex> lock(c.mu);
    c.by_path[path_key] = nullptr;
    return nullptr;
  }
  auto face = std::make_shared<FallbackFace>();
  face->face = std::move(*raster);
  face->bytes = *bytes;
  face->face_index = face_index;
  face->large = large;
  // Built from face->bytes, so that field must be set first; the face then keeps the font data
  // alongside its shaper.
  face->shaper = make_shaper_font(face->bytes, face_index);
  FallbackFacePtr shared = face;
  std::lock_guard<std::mutex> lock(c.mu);
  c.by_content[content] = shared;
  c.by_path[path_key] = shared;
  return shared;
}

// Glyph index 0 is the font's "missing glyph", so it means the character is not covered.
bool font_covers(const FallbackFace& face, char32_t c) { return face.face && face.face->glyph_index(c) != 0; }

std::vector<FaceRun> split_face_runs(std::string_view text, const FontSourceSettings& s) {
  std::vector<FaceRun> runs;
  // A font that loads but lacks this character counts as a miss, and the search goes on.
  auto try_path = [](const std::string& path, std::uint32_t index, char32_t c) -> FallbackFacePtr {
    FallbackFacePtr f = load_fallback_font(path, index);
    return (f && font_covers(*f, c)) ? f : nullptr;
  };
  auto folders_for = [&](ScriptKind k, char32_t c) -> FallbackFacePtr {
    for (const std::string& folder : system_font_folders(s.system_root))
      for (const FontCandidate& cand : fallback_font_names(k, s.fallback_locale)) {
        const std::string p = join(folder, cand.file_name);
        // Most candidate names may not exist on a given device; this test keeps them from being
        // recorded as failed loads.
        if (!is_regular_file(p)) continue;
        if (auto f = try_path(p, cand.face_index, c)) return f;
      }
    return nullptr;
  };
  // Searches in a fixed order: custom font, translation font, translation folders, configured
  // system fonts, standard names for the script, and then a wider system search. The first font
  // that covers the character wins.
  auto find_face = [&](char32_t c) -> FallbackFacePtr {
    const ScriptKind k = classify_script(c);
    if (s.custom_font_path)
      if (auto f = try_path(*s.custom_font_path, s.custom_font_face_index, c)) return f;
    if (s.translation_font_path)
      if (auto f = try_path(*s.translation_font_path, 0, c)) return f;
    for (const std::string& dir : s.translation_font_dirs)
      for (const FontCandidate& cand : fallback_font_names(k, s.fallback_locale)) {
        const std::string p = join(dir, cand.file_name);
        if (!is_regular_file(p)) continue;
        if (auto f = try_path(p, cand.face_index, c)) return f;
      }
    for (const std::string& p : s.system_fallback_fonts) {
      if (!is_regular_file(p)) continue;
      if (auto f = try_path(p, 0, c)) return f;
    }
    if (auto f = folders_for(k, c)) return f;
    const std::string_view keyword = script_keyword(k);
    // Catches fonts outside the fixed name lists: for a Thai character, a file called
    // "MyThai-Bold.ttf" matches the keyword "thai".
    for (const std::string& p : system_font_files()) {
      const std::size_t slash = p.rfind('/');
      const std::string name = ascii_lowercase(slash == std::string::npos ? p : p.substr(slash + 1));
      if (name.find(keyword) == std::string::npos) continue;
      if (auto f = try_path(p, 0, c)) return f;
    }
    for (ScriptKind last : {ScriptKind::Other, ScriptKind::Cjk}) {
      // The script's own names were already tried above.
      if (last == k) continue;
      if (auto f = folders_for(last, c)) return f;
    }
    return nullptr;
  };

  // Grows in step with runs. An empty entry means the run holds only white space so far, so it has
  // no script to compare with.
  std::vector<std::optional<char32_t>> last_non_space;  // per run
  // Needs at least one run; callers check have_run or push a run first.
  auto append = [&](char32_t c, const std::string& piece) {
    runs.back().text += piece;
    if (!is_white_space(c)) last_non_space.back() = c;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding also moves pos forward; nothing else in the loop does, so the continue statements
    // below depend on it.
    const char32_t c = decode_utf8_at(text, pos);
    std::string piece;
    append_utf8_char(piece, c);
    const bool have_run = !runs.empty();
    if (have_run) {
      FaceRun& r = runs.back();
      // Joiners and marks must stay with the character before them to be shaped together, so they
      // join the run even if its face has no glyph for them.
      if (c == 0x200C || c == 0x200D || is_combining_mark(c)) {
        append(c, piece);
        continue;
      }
      // Keeps a comma or space inside the current run when its face has the glyph, so that "ab,
      // cd" is not split at the comma.
      if ((is_white_space(c) || is_ascii_punct(c)) && font_covers(*r.face, c)) {
        append(c, piece);
        continue;
      }
      const std::optional<char32_t> m = last_non_space.back();
      // Same script and already covered: the face is kept without a search, even if a font earlier
      // in the search order also has the character. After U+200C, which is classed as Other, an
      // Arabic letter fails this test and goes through find_face.
      if (m && classify_script(*m) == classify_script(c) && font_covers(*r.face, c)) {
        append(c, piece);
        continue;
      }
    }
    FallbackFacePtr f = find_face(c);
    if (f) {
      // Compares pointers, which works because the cache returns the same object for the same
      // font. The run then continues instead of being split in two.
      if (have_run && runs.back().face == f) {
        append(c, piece);
      } else {
        runs.push_back(FaceRun{f, {}});
        last_non_space.emplace_back();
        append(c, piece);
      }
    } else if (have_run) {
      // A character that no font covers stays in the current run. If there is no run yet it is
      // left out, so text without any covered character gives an empty list.
      append(c, piece);
    }
  }
  return runs;
}

}  // namespace quibrel::text
