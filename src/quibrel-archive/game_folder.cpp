/*
 * Recognises a game folder from what lies on disk. The finders pick an executable and a DLL by
 * name, and the detectors derive text encoding, screen size and save places from file contents,
 * INI values and executable version facts that the caller passes in. Encoding and size detection
 * fall through to a default when their sources are missing or unusable. Probes that open paths
 * directly go through inside_root or resolve_within, so a link leading out of the root counts as
 * absent.
 */
#include "quibrel-archive/game_folder.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "quibrel-archive/vfs.h"
#include "quibrel-core/byte_order.h"
#include "quibrel-core/path.h"
#include "quibrel-core/regular_file.h"

namespace fs = std::filesystem;

namespace quibrel {
namespace {

struct VariantNames {
  EngineVariant value;
  std::string_view profile;
  std::string_view era;
};

// Both directions of lookup use this one table, so a new variant needs a row here and a larger
// array size; without a row its name falls back to that of Unknown.
constexpr std::array<VariantNames, 6> kVariantNames{{
    {EngineVariant::Era1Legacy2008, "quibrel-2008-v1", "era1_legacy2008"},
    {EngineVariant::Era1b2009, "quibrel-2009-v1", "era1b2009"},
    {EngineVariant::Era2PacV2, "quibrel-2010-v2", "era2_pac_v2"},
    {EngineVariant::Era3Modern, "quibrel-modern", "era3_modern"},
    {EngineVariant::Era4Latest, "quibrel-latest", "era4_latest"},
    {EngineVariant::Unknown, "quibrel", "unknown"},
}};

std::string file_name_of(const fs::directory_entry& e) { return e.path().filename().string(); }

// The entry itself, or for a link its target when that lies inside `root` (nullopt otherwise):
// the probes follow links only within the game folder.
std::optional<fs::path> inside_root(const fs::path& root, const fs::directory_entry& e) {
  std::error_code ec;
  // Only the entry itself is tested for being a link; the folder it was listed from must already
  // have been checked.
  const bool link = e.is_symlink(ec);
  if (ec) return std::nullopt;
  if (!link) return e.path();
  return resolve_within(root, e.path());
}

// The entry of `dir` whose name matches `name` ASCII case-insensitively and is of the wanted
// kind (following links that stay inside `root`).
std::optional<fs::path> find_child(const fs::path& root, const fs::path& dir, std::string_view name, bool want_dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (const auto& e : it) {
    // On a case-sensitive file system several entries may match, such as "Save" and "save"; one of
    // the wrong kind or leading outside is passed over and the search goes on.
    if (!ascii_iequals(file_name_of(e), name)) continue;
    const auto path = inside_root(root, e);
    if (!path) continue;
    std::error_code sec;
    const bool ok = want_dir ? fs::is_directory(*path, sec) : fs::is_regular_file(*path, sec);
    if (ok && !sec) return path;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_dimension(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_ascii(*text);
  std::uint32_t v = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number must fill the trimmed text: "1280" passes, while "1280px", "-5", "0" and "16385"
  // fail, as does a value too large for 32 bits.
  if (ec != std::errc() || p != t.data() + t.size() || v < 1 || v > 16384) return std::nullopt;
  return v;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ini_pair(const IniFile& ini, std::string_view wkey,
                                                                std::string_view hkey) {
  const auto w = parse_dimension(ini.get("graphics", wkey));
  const auto h = parse_dimension(ini.get("graphics", hkey));
  // A width without a usable height counts as no answer, so sizes from different key pairs are
  // never mixed.
  if (w && h) return std::pair{*w, *h};
  return std::nullopt;
}

// Signed, so a stored 0xFFFFFFFF reads as -1 and fails the lower bound in config_dat_size.
std::int32_t le_i32(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(load_le32(p)); }

inline constexpr std::size_t kConfigDatSize = 36;

std::optional<std::pair<std::uint32_t, std::uint32_t>> config_dat_size(const fs::path& root) {
  const auto save = find_child(root, root, "save", true);
  if (!save) return std::nullopt;
  const auto file = find_child(root, *save, "config.dat", false);
  if (!file) return std::nullopt;
  const auto bytes = read_regular_file(*file, kConfigDatSize);
  if (!bytes || bytes->size() != kConfigDatSize) return std::nullopt;
  const std::vector<std::uint8_t>& b = *bytes;
  const std::int32_t w = le_i32(b.data() + 8);
  const std::int32_t h = le_i32(b.data() + 12);
  if (w < 640 || w > 3840 || h < 480 || h > 2160) return std::nullopt;
  static constexpr std::array<std::pair<std::int32_t, std::int32_t>, 4> kStandard{
      {{800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}}};
  // Within 40 pixels on both axes the size snaps to the standard one: 1264x681 differs by 16 and
  // 39 and gives 1280x720. 1000x700 is 68 off in height from 1024x768 and is returned unchanged.
  for (const auto& [sw, sh] : kStandard) {
    if (std::abs(w - sw) <= 40 && std::abs(h - sh) <= 40) {
      return std::pair{static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh)};
    }
  }
  return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ge_header_size(const Vfs& vfs) {
  for (std::string_view name : {"CAUTION.pgd", "TITLE_BASE.pgd", "TITLE_BASE00.pgd"}) {
    // exists() first: a probe must not fill the missing-name ring.
    if (!vfs.exists(name)) continue;
    auto bytes = vfs.read(name);
    if (!bytes || bytes->size() < 40 || (*bytes)[0] != 'G' || (*bytes)[1] != 'E') continue;
    const std::uint8_t* b = bytes->data();
    std::uint32_t w = load_le32(b + 20);
    std::uint32_t h = load_le32(b + 24);
    // A zero in either makes both values come from the earlier pair of fields; if that also holds
    // a zero, the next image is tried.
    if (w == 0 || h == 0) {
      w = load_le32(b + 12);
      h = load_le32(b + 16);
    }
    if (w != 0 && h != 0) return std::pair{w, h};
  }
  return std::nullopt;
}

}  // namespace

std::string_view engine_variant_profile_name(EngineVariant v) noexcept {
  for (const auto& n : kVariantNames) {
    if (n.value == v) return n.profile;
  }
  return "quibrel";
}

std::string_view engine_variant_era_name(EngineVariant v) noexcept {
  for (const auto& n : kVariantNames) {
    if (n.value == v) return n.era;
  }
  return "unknown";
}

std::optional<EngineVariant> engine_variant_from_name(std::string_view name) noexcept {
  for (const auto& n : kVariantNames) {
    // Exact and case-sensitive. "quibrel" and "unknown" give Unknown, while a name not in the
    // table gives nullopt.
    if (name == n.profile || name == n.era) return n.value;
  }
  return std::nullopt;
}

std::optional<fs::path> find_game_exe(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::uintmax_t best_size = 0;
  for (const auto& e : it) {
    std::error_code sec;
    if (!e.is_regular_file(sec) || sec) continue;
    const std::string lower = ascii_lowercase(file_name_of(e));
    if (!lower.ends_with(".exe")) continue;
    if (lower == "setup.exe" || lower == "unins000.exe" || lower == "uninstall.exe" || lower == "filechecker.exe") {
      continue;
    }
    auto path = inside_root(root, e);
    if (!path) continue;
    std::uintmax_t size = e.file_size(sec);
    // On failure file_size returns the largest uintmax_t, which would beat every real size; 0
    // keeps such a file as a last resort.
    if (sec) size = 0;
    // On equal sizes the first one listed stays, and directory order is unspecified.
    if (!best || size > best_size) {
      best = std::move(path);
      best_size = size;
    }
  }
  return best;
}

std::optional<fs::path> find_qbr_dll(const fs::path& root) {
  // A folder that can't be listed is skipped. Folder order decides first; within one folder the
  // first listed match is returned, not the first of the three names.
  for (const fs::path& dir : {root, root / "dll", root / "DLL"}) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (const auto& e : it) {
      std::error_code sec;
      if (!e.is_regular_file(sec) || sec) continue;
      const std::string name = file_name_of(e);
      if (ascii_iequals(name, "qbr.dll") || ascii_iequals(name, "qbr_d.dll") || ascii_iequals(name, "qbr_chs.dll")) {
        // Through a folder link too ("dll" itself may be one): the file must resolve inside.
        auto target = resolve_within(root, e.path());
        if (!target) continue;
        // A file that is itself a link is returned as its resolved target; one merely reached
        // through a linked folder keeps the path it was listed under.
        return e.is_symlink(sec) ? std::move(target) : std::optional<fs::path>(e.path());
      }
    }
  }
  return std::nullopt;
}

TextEncoding detect_hook_utf8(const fs::path& root, std::span<const std::string> root_names) {
  bool marker = false;
  std::optional<std::string> hook_name;
  for (const std::string& n : root_names) {
    const std::string lower = ascii_lowercase(n);
    if (lower.ends_with("_chs.dll") || lower.ends_with("_cn.dll") || lower == "hook.ini" || lower == "chs.pac") {
      marker = true;
    }
    // Keeps the spelling found on disk, since the lowercase form may not open on a case-sensitive
    // file system.
    if (lower == "hook.ini" && !hook_name) hook_name = n;
  }
  if (!marker) return TextEncoding::ShiftJis;
  if (hook_name) {
    // Only a regular file is read, through a link only when it stays inside the folder: a FIFO
    // would block the probe and a link to a device such as /dev/zero would never end.
    const auto hook = resolve_within(root, root / *hook_name);
    // A hook file that can't be resolved or read leaves bytes empty, and the answer falls to Gbk.
    const auto bytes = hook ? read_regular_file(*hook, kMaxProbeFileBytes) : std::nullopt;
    if (bytes) {
      const std::string raw(bytes->begin(), bytes->end());
      const std::string text = ascii_lowercase(sanitize_utf8(raw));
      if (text.find("utf8") != std::string::npos || text.find("utf-8") != std::string::npos) {
        return TextEncoding::Utf8;
      }
    }
  }
  return TextEncoding::Gbk;
}

std::pair<std::uint32_t, std::uint32_t> detect_screen_size(const fs::path& root, const Vfs& vfs,
                                                           const std::optional<IniFile>& ini,
                                                           const std::optional<ExeVersionInfo>& exe,
                                                           EngineVariant variant) {
  // The first answer ends the search, so the order of these tests is the priority: the CG keys
  // outrank the BK keys, and config.dat is read only if neither pair is usable.
  if (ini) {
    if (auto p = ini_pair(*ini, "DEF_CG_WIDTH", "DEF_CG_HEIGHT")) return *p;
    if (auto p = ini_pair(*ini, "DEF_BK_WIDTH", "DEF_BK_HEIGHT")) return *p;
  }
  if (auto p = config_dat_size(root)) return *p;
  if (exe && exe->comments && exe->comments->find("SVGA") != std::string::npos) return {800, 600};
  if (auto p = ge_header_size(vfs)) return *p;
  if (variant == EngineVariant::Era3Modern || variant == EngineVariant::Era4Latest) return {1280, 720};
  return {800, 600};
}

// Fills three independent hints; any may stay empty, and nothing here ranks them.
SaveFolderHint save_folder_from_ini(const fs::path& root, const std::optional<ExeVersionInfo>& exe,
                                    const std::optional<IniFile>& ini) {
  SaveFolderHint hint;
  if (ini) {
    if (auto v = ini->get("install", "SAVEFOLD")) {
      std::string t(trim_ascii(*v));
      if (!t.empty()) hint.install_save_fold = std::move(t);
    }
  }
  // Company "Foo", brand "Bar" and product "Baz" give "Foo/Bar/Baz/save", or "Foo/Baz/save"
  // without a brand. If company or product is missing there is no hint.
  if (exe && exe->company && exe->product_name) {
    hint.documents_subpath = exe->brand ? fmt::format("{}/{}/{}/save", *exe->company, *exe->brand, *exe->product_name)
                                        : fmt::format("{}/{}/save", *exe->company, *exe->product_name);
  }
  // A "save" link counts only when it leads to a folder inside the game folder: the host may keep
  // the saves where this points.
  const fs::path save = root / "save";
  std::error_code ec;
  // is_directory follows links, so resolve_within must also agree; the stored string is still the
  // unresolved path under root.
  if (fs::is_directory(save, ec) && !ec && resolve_within(root, save)) hint.portable_save_dir = save.string();
  return hint;
}

}  // namespace quibrel
