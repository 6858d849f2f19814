/*
 * Decides whether a folder holds a game, describes it and writes the description as JSON.
 * probe_folder mounts the folder, collects facts from the mount, the engine DLL, the executable
 * and the INI, and passes them to small functions that try their sources in a fixed order. The
 * order of its steps matters, because the variant needs the DLL's export data and the screen size
 * needs the variant. probe_game_root wraps this for a C caller, turning the outcome into a return
 * code, a last-error text and a copied document. Nothing is kept between calls, and the label
 * check opens a mount of its own.
 */
#include "quibrel-capi/probe.h"

#include <cstring>
#include <iterator>

#include <nlohmann/json.hpp>

#include "quibrel-archive/vfs.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-core/path.h"
#include "quibrel-core/regular_file.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-script/data_tables.h"
#include "quibrel-script/script_program.h"

namespace fs = std::filesystem;

namespace quibrel::capi {
namespace {

// An absent value becomes JSON null, so its key still appears in the document.
nlohmann::ordered_json opt_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// An INI key that is present but empty counts as absent, which lets the callers go on to their
// next source.
std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The folder's own name: the last component of the path when it is a plain name.
std::optional<std::string> folder_name(std::string_view root) {
  std::string s(root);
  // Trailing slashes and "/." can alternate, so both are stripped until neither is left:
  // "/games/foo/./" becomes "/games/foo/.", then "/games/foo", and gives "foo". The size test
  // keeps a lone "/" whole; it then yields an empty last component and no name.
  while (true) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() >= 2 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
      continue;
    }
    break;
  }
  const std::size_t cut = s.find_last_of('/');
  std::string last = cut == std::string::npos ? s : s.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// The label check: a script that jumps through labels needs a POINT.DAT with labels.
// nullopt = passed or skipped; otherwise the failure text.
std::optional<std::string> label_check(const fs::path& root) {
  auto vfs = Vfs::open_game(root);
  if (!vfs) return std::nullopt;
  // The copies are read one at a time and the walk stops at the one that decides: a folder
  // may hold many copies (archive entries can even share their bytes).
  std::optional<ScriptProgram> program;
  (*vfs)->visit_named("SCRIPT.SRC", [&](std::vector<std::uint8_t>& bytes) {
    // Returning true moves on to the next copy. The first copy that is not empty ends the walk
    // even when it does not parse; `program` then stays unset and the check is skipped.
    if (bytes.empty()) return true;
    if (auto parsed = ScriptProgram::parse(bytes)) program.emplace(std::move(*parsed));
    return false;
  });
  if (!program || !program->uses_labels()) return std::nullopt;
  bool has_labels = false;
  (*vfs)->visit_named("POINT.DAT", [&](std::vector<std::uint8_t>& bytes) {
    // Unlike the script walk, this one also goes past copies that do not parse or hold no labels,
    // so one copy with labels is enough to pass.
    if (bytes.empty()) return true;
    auto labels = parse_point_dat(bytes);
    has_labels = labels && !labels->empty();
    return !has_labels;
  });
  if (has_labels) return std::nullopt;
  return std::string(kPointDatMissing);
}

}  // namespace

std::string game_info_json(const GameInfo& info) {
  // ordered_json keeps insertion order, so moving an assignment below moves that field in the
  // document.
  nlohmann::ordered_json j;
  j["engine"] = info.engine;
  j["variant"] = std::string(engine_variant_profile_name(info.variant));
  j["title"] = info.title;
  j["width"] = info.width;
  j["height"] = info.height;
  j["encoding"] = std::string(text_encoding_name(info.encoding));
  j["entry_script"] = info.has_script ? "SCRIPT.SRC" : "";
  j["text_dat"] = info.has_text ? "TEXT.DAT" : "";
  // Created explicitly so that a game without archives gets [] and not null; the warnings list is
  // handled the same way.
  j["archives"] = nlohmann::ordered_json::array();
  for (const auto& a : info.archives) j["archives"].push_back(a);
  j["has_qbr_dll"] = info.has_qbr_dll;
  j["warnings"] = nlohmann::ordered_json::array();
  for (const auto& w : info.warnings) j["warnings"].push_back(w);
  j["era"] = std::string(engine_variant_era_name(info.variant));
  if (info.pac_version) {
    j["pac_version"] = *info.pac_version == PacVersion::V2 ? "v2" : "v1";
  } else {
    j["pac_version"] = nullptr;
  }
  j["company"] = opt_text(info.company);
  j["qbr_dll_version"] = opt_text(info.qbr_dll_version);
  if (info.qbr_dll_exports) {
    j["qbr_dll_exports"] = *info.qbr_dll_exports;
  } else {
    j["qbr_dll_exports"] = nullptr;
  }
  j["has_fx_dll"] = info.has_fx_dll;
  j["has_bgm_csv"] = info.has_bgm_csv;
  j["has_default_font"] = info.has_default_font;
  j["default_font"] = opt_text(info.default_font);
  nlohmann::ordered_json hint;
  hint["install_save_fold"] = opt_text(info.save_folder_hint.install_save_fold);
  hint["documents_subpath"] = opt_text(info.save_folder_hint.documents_subpath);
  hint["portable_save_dir"] = opt_text(info.save_folder_hint.portable_save_dir);
  j["save_folder_hint"] = std::move(hint);
  // File names from disk need not be UTF-8: replace rather than fail.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

EngineVariant engine_variant_rule(std::optional<PacVersion> pac, std::optional<std::uint32_t> exports,
                                  std::uint32_t time_date_stamp) noexcept {
  // V1 archives settle the matter without the time stamp: 220 exports give Era1b2009, while 219 or
  // no export count give Era1Legacy2008.
  if (pac == PacVersion::V1) {
    return exports && *exports >= 220 ? EngineVariant::Era1b2009 : EngineVariant::Era1Legacy2008;
  }
  // A DLL without exports is treated like a missing one. The archives alone then decide, and with
  // no archive version either the variant stays Unknown.
  if (!exports || *exports == 0) return pac ? EngineVariant::Era3Modern : EngineVariant::Unknown;
  // The bounds are tested from the highest down, so their order matters. 300 exports give
  // Era4Latest when the time stamp reaches its bound and Era3Modern when it does not; 330 give
  // Era4Latest whatever the stamp.
  const std::uint32_t n = *exports;
  if (n >= 320) return EngineVariant::Era4Latest;
  if (n >= 284 && time_date_stamp >= 1672531200u) return EngineVariant::Era4Latest;
  if (n >= 250) return EngineVariant::Era3Modern;
  if (n >= 220) return EngineVariant::Era2PacV2;
  return EngineVariant::Era1Legacy2008;
}

std::optional<ExeVersionInfo> read_exe_version_info_file(const fs::path& path) {
  // Regular files up to the probe's cap only (the finders hand over a link's target).
  const auto bytes = read_regular_file(path, kMaxProbeFileBytes);
  if (!bytes) return std::nullopt;
  return read_exe_version_info(*bytes);
}

std::optional<IniFile> read_game_ini(const Vfs& vfs) {
  // exists() first so a game without these files leaves nothing in the missing-name ring.
  if (vfs.exists("system.ini")) {
    // A system.ini that exists but cannot be read falls through to eden.ini. One that can be read
    // ends the search, so eden.ini is not consulted for keys it lacks.
    if (auto bytes = vfs.read("system.ini")) return IniFile::parse(*bytes, false);
  }
  if (vfs.exists("eden.ini")) {
    if (auto bytes = vfs.read("eden.ini")) return IniFile::parse(*bytes, true);
  }
  return std::nullopt;
}

std::string probe_title(std::string_view root, const std::optional<IniFile>& ini,
                        const std::optional<ExeVersionInfo>& exe) {
  if (ini) {
    if (auto t = non_empty(ini->get("initialize", "PRODUCT_NAME"))) return *t;
  }
  if (exe && exe->product_name) return *exe->product_name;
  if (auto name = folder_name(root)) return *name;
  // Reached for a root such as "/" or "..", whose last component cannot serve as a name.
  return "QuibREL";
}

std::optional<std::string> probe_company(const std::optional<IniFile>& ini, const std::optional<ExeVersionInfo>& exe) {
  if (ini) {
    if (auto c = non_empty(ini->get("initialize", "COMPANY_NAME"))) return c;
  }
  if (exe && exe->company) return exe->company;
  return std::nullopt;
}

std::optional<std::string> probe_default_font(const std::optional<IniFile>& ini, const Vfs& vfs) {
  if (ini) {
    if (auto f = non_empty(ini->get("text", "ADD_FONTNAME"))) return f;
  }
  // The reported name is this fixed upper-case spelling, not the spelling found in the folder.
  if (vfs.exists("default_font.dat")) return std::string("DEFAULT_FONT.DAT");
  return std::nullopt;
}

ProbeOutcome probe_folder(std::string_view game_root_utf8, bool with_label_check) {
  // Starts as result 0 and not detected, so a plain early return means "not a game". Only a failed
  // mount or a failed label check turns the result into -1.
  ProbeOutcome out;
  const fs::path root{std::string(game_root_utf8)};
  std::error_code ec;
  if (!fs::is_directory(root, ec) || ec) return out;  // 0: not a folder

  auto mounted = Vfs::open_game(root);
  if (!mounted) {
    out.result = -1;
    out.error = mounted.error().fmt();
    return out;
  }
  // Refers to the mount owned by `mounted`, which has to stay alive for the rest of the function.
  const Vfs& vfs = **mounted;
  GameInfo& info = out.info;

  const auto dll = find_qbr_dll(root);
  info.has_qbr_dll = dll.has_value();
  info.has_script = vfs.exists("script.src");
  info.has_text = vfs.exists("text.dat");
  // The engine DLL alone is enough to accept a folder. Without it both SCRIPT.SRC and TEXT.DAT are
  // required, so a folder with just the script returns 0.
  if (!info.has_qbr_dll && !(info.has_script && info.has_text)) return out;

  info.warnings = vfs.warnings();
  // Only a folder accepted through its DLL can get the two missing-file warnings, since the test
  // above demands both files when there is no DLL.
  if (!info.has_script) {
    info.warnings.push_back(vfs.mounted_archives().empty() ? "Missing SCRIPT.SRC and .pac archives"
                                                           : "SCRIPT.SRC not found in loose files or mounted PAC archives");
  }
  if (!info.has_text) info.warnings.push_back("TEXT.DAT not found in loose files or mounted PAC archives");
  info.archives = vfs.mounted_archives();
  info.pac_version = vfs.pac_version();

  std::optional<ExeVersionInfo> dll_info;
  if (dll) dll_info = read_exe_version_info_file(*dll);
  if (dll_info) {
    info.qbr_dll_exports = dll_info->export_count;
    info.qbr_dll_version = dll_info->file_version;
  }
  std::optional<ExeVersionInfo> exe;
  if (auto exe_path = find_game_exe(root)) exe = read_exe_version_info_file(*exe_path);
  const auto ini = read_game_ini(vfs);

  // With no DLL, or one that could not be read, the rule gets no export count and a stamp of 0,
  // and decides from the archive version.
  info.variant = engine_variant_rule(info.pac_version, dll_info ? dll_info->export_count : std::nullopt,
                                     dll_info ? dll_info->time_date_stamp : 0);
  info.title = probe_title(game_root_utf8, ini, exe);
  info.company = probe_company(ini, exe);
  const auto [w, h] = detect_screen_size(root, vfs, ini, exe, info.variant);
  info.width = w;
  info.height = h;

  // Only the names directly inside the root are collected, and those that are not valid UTF-8 are
  // left out.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    std::string n = e.path().filename().string();
    if (is_valid_utf8(n)) names.push_back(std::move(n));
  }
  info.encoding = detect_hook_utf8(root, names);

  info.has_fx_dll = vfs.exists("fx.dll") || vfs.exists("dll/fx.dll");
  info.has_bgm_csv = vfs.exists("bgm.csv");
  info.has_default_font = vfs.exists("default_font.dat");
  info.default_font = probe_default_font(ini, vfs);
  info.save_folder_hint = save_folder_from_ini(root, exe, ini);

  // Set before the label check, so a folder that fails it returns -1 with `info` still filled in.
  // A caller interested in the detection should test this flag and not the result.
  out.detected = true;
  if (info.has_script && with_label_check) {
    if (auto failure = label_check(root)) {
      out.result = -1;
      out.error = std::move(*failure);
      return out;
    }
  }
  out.result = 1;
  return out;
}

std::int32_t probe_game_root(const char* game_root, char* out, std::size_t capacity) {
  // An empty string is refused in the same way as NULL, with the same text.
  if (game_root == nullptr || *game_root == '\0') {
    set_last_error("game_root is NULL");
    return -1;
  }
  const std::string root = sanitize_utf8(game_root);
  ProbeOutcome outcome = probe_folder(root);
  if (outcome.result == -1) {
    set_last_error(outcome.error);
    return -1;
  }
  if (outcome.result == 0) return 0;
  const std::string doc = game_info_json(outcome.info);
  // The capacity must exceed the document's size to leave room for the closing NUL: 500 bytes need
  // a buffer of at least 501. On -2 nothing is written to the buffer and no error text is set
  // here.
  if (out == nullptr || capacity == 0 || capacity <= doc.size()) return -2;
  std::memcpy(out, doc.data(), doc.size());
  out[doc.size()] = '\0';
  return 1;
}

}  // namespace quibrel::capi
