// The host's fonts: single font files (TrueType/OpenType files and collections, the game's
// bitmap font and font sheet), folders of them scanned in a stable order, and the font folders
// that the text library searches for translated text.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quibrel-capi/guard.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-capi/runtime.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-text/font_files.h"

namespace quibrel::capi {
namespace {

namespace fs = std::filesystem;

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);  // links followed
}

// Changes only the bytes A to Z, so multi-byte UTF-8 characters pass through intact and the locale
// has no influence.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The lower-cased text after the last dot of the last component; none for "..", a name whose
// only dot is its first character, or an extension that is not UTF-8.
std::optional<std::string> font_extension(std::string_view path) {
  const std::string_view name = last_component(path);
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ascii_lower(ext);
}

// A folder scan picks up these four extensions only; a .dat or .tga file is registered when its
// own path is given.
bool scanned_extension(std::string_view path) {
  const std::optional<std::string> ext = font_extension(path);
  return ext && (*ext == "ttf" || *ext == "ttc" || *ext == "otf" || *ext == "otc");
}

// The parent folder of a path, "" for none.
std::string parent_folder(const std::string& path) { return fs::path(path).parent_path().string(); }

// Anything that is not a folder is ignored without an error, so callers need not test the path
// first.
void add_font_folder(EngineRuntime& rt, const std::string& dir) {
  if (dir.empty() || !is_folder(dir)) return;
  rt.engine().text_ui.fonts.add_translation_font_dir(dir);
}

// Registers a file by its extension: dat sets the default font, tga the ex font, and any other
// file is added as a font unless it is already known. A file is known by its path, by its key, or
// by its canonical path and face; the first two tests come before the file is read, the third
// needs its bytes. A known file returns ok.
Status register_font_file(text::FontManager& fonts, const std::string& path) {
  const std::optional<std::string> ext = font_extension(path);
  if (ext && *ext == "dat") {
    QBR_ASSIGN(text::FontBytes bytes, text::read_font_file(path));
    return fonts.set_default_font(std::vector<std::uint8_t>(*bytes));  // keeps the old font on failure
  }
  if (ext && *ext == "tga") {
    QBR_ASSIGN(text::FontBytes bytes, text::read_font_file(path));
    QBR_ASSIGN(text::ExFont sheet, text::ExFont::from_tga(*bytes));
    fonts.set_ex_font(std::move(sheet));
    return ok();
  }
  // Both spellings are stored and looked up, so a later call with either one ends here.
  const std::string canonical = text::canonical_font_path(path);
  if (fonts.registered_paths.count(path) || fonts.registered_paths.count(canonical)) return ok();
  auto remember_paths = [&] {
    fonts.registered_paths.insert(path);
    fonts.registered_paths.insert(canonical);
  };
  const auto key = text::font_file_key(path);
  if (key && fonts.registered_names.count(*key)) {  // the same file under another name or folder
    // With its paths remembered, the next call for this copy already stops at the path test.
    remember_paths();
    return ok();
  }
  const std::optional<std::string> file_name = text::ordinary_file_name(path);
  const std::string display = file_name ? *file_name : std::string("font");
  QBR_ASSIGN(text::FontBytes bytes, text::read_font_file(path));
  const std::uint32_t face = text::choose_font_face(*bytes, false);
  if (fonts.registered_path_faces.count({canonical, face})) {
    remember_paths();
    return ok();
  }
  const std::uint64_t size = bytes->size();
  // The records below are written only once the font has been added. A failure returns from here
  // and leaves the file unknown, so it can be tried again.
  QBR_TRY(fonts.add_font_bytes(display, std::vector<std::uint8_t>(*bytes), 0, true, face));
  remember_paths();
  fonts.registered_path_faces.insert({canonical, face});
  // Without a key, the entry is built from the display name and the number of bytes read.
  fonts.registered_names.insert(key ? *key : std::make_pair(ascii_lower(display), size));
  return ok();
}

}  // namespace

void EngineRuntime::set_translation_fonts_dir(EngineRuntime* rt, const std::string& dir) {
  if (rt == nullptr) return;
  add_font_folder(*rt, dir);
}

// An error text goes to the runtime, or to the thread's last error when there is no runtime to
// hold it. A folder only joins the search folders and its fonts are not registered one by one; a
// file is registered itself as well.
std::int32_t EngineRuntime::register_font(EngineRuntime* rt, const char* path) noexcept {
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] {
    if (rt == nullptr) {
      set_last_error("runtime is NULL");
      return kPluginError;
    }
    if (path == nullptr || sanitize_utf8(path).empty()) {
      rt->set_error("font path is NULL or empty");
      return kPluginError;
    }
    // The path as given opens the file; the host chose it.
    const std::string file(path);
    if (is_folder(file)) {
      add_font_folder(*rt, file);
      return kPluginOk;
    }
    // The parent joins the search folders even if the file then fails to register. For "a/b.ttf"
    // it is "a"; a bare "b.ttf" gives "", which is ignored.
    add_font_folder(*rt, parent_folder(file));
    if (Status st = register_font_file(rt->engine().text_ui.fonts, file); !st) {
      rt->set_error(st.error().fmt());
      return kPluginError;
    }
    return kPluginOk;
  });
}

// Gathers the candidates, sorts them and only then registers, so the result doesn't depend on the
// order in which the folder lists its files. Under a budget that order decides which fonts get in:
// with 4 left and six new files, the first four by path are tried.
void EngineRuntime::register_fonts_dir(EngineRuntime* rt, const std::string& path, FontRegistrationSets& sets,
                                       std::int32_t* budget) {
  if (rt == nullptr) return;
  std::vector<fs::path> candidates;
  if (text::is_regular_file(path)) {
    candidates.emplace_back(path);
  } else {
    // The error_code forms don't throw for a missing or unreadable folder: it gives no candidates,
    // and an error partway ends the scan with those found so far.
    std::error_code ec;
    fs::directory_iterator it(fs::path(path), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path joined = fs::path(path) / it->path().filename();
      const std::string text = joined.string();
      if (text::is_regular_file(text) && scanned_extension(text)) candidates.push_back(joined);
    }
  }
  // Component by component, in byte order.
  std::stable_sort(candidates.begin(), candidates.end());
  for (const fs::path& candidate : candidates) {
    if (budget != nullptr && *budget <= 0) break;
    const std::string text = candidate.string();
    // The sets belong to the caller and carry over between calls, so a font copied into two
    // folders is tried once, from the folder scanned first.
    if (!sets.seen_paths.insert(text::canonical_font_path(text)).second) continue;
    if (const auto key = text::font_file_key(text); key && !sets.seen_keys.insert(*key).second) continue;
    // register_font takes a C string, so an embedded NUL would cut the path short and name another
    // file.
    if (!is_valid_utf8(text) || text.find('\0') != std::string::npos) continue;
    (void)register_font(rt, text.c_str());
    // A candidate skipped above costs nothing; one handed to register_font uses up budget even
    // when it fails.
    if (budget != nullptr && *budget > 0) --*budget;
  }
}

// ---- the creation steps that register fonts ----

void CreationSteps::set_translation_fonts_dir(EngineRuntime& rt, const std::string& dir) {
  EngineRuntime::set_translation_fonts_dir(&rt, dir);
}

void CreationSteps::register_fonts_dir(EngineRuntime& rt, const std::string& dir, FontRegistrationSets& sets,
                                       std::int32_t* budget) {
  EngineRuntime::register_fonts_dir(&rt, dir, sets, budget);
}

}  // namespace quibrel::capi
