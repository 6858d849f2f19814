// info <folder> [--variant NAME]: mounts a game folder and prints what the mount sees.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "commands.h"
#include "quibrel-archive/game_folder.h"
#include "quibrel-archive/ini_file.h"
#include "quibrel-archive/vfs.h"
#include "quibrel-core/regular_file.h"

namespace {

// system.ini wins over eden.ini: the second name is tried when the first is absent or could not be
// read. The flag given to parse differs between the two, false for system.ini and true for
// eden.ini. With neither readable the result is empty, which the command prints as a missing title
// and still hands to the screen size detection.
std::optional<quibrel::IniFile> read_game_ini(const quibrel::Vfs& vfs) {
  if (vfs.exists("system.ini")) {
    if (auto bytes = vfs.read("system.ini")) return quibrel::IniFile::parse(*bytes, false);
  }
  if (vfs.exists("eden.ini")) {
    if (auto bytes = vfs.read("eden.ini")) return quibrel::IniFile::parse(*bytes, true);
  }
  return std::nullopt;
}

// An absent path and an unreadable file both give an empty result, so a folder without a usable
// executable is no error for the command. kMaxProbeFileBytes is passed along as the limit of the
// read.
std::optional<quibrel::ExeVersionInfo> read_exe(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  const auto bytes = quibrel::read_regular_file(*path, quibrel::kMaxProbeFileBytes);
  if (!bytes) return std::nullopt;
  return quibrel::read_exe_version_info(*bytes);
}

}  // namespace

QBR_TOOL_COMMAND(info, "mount a game folder and print its archives, INI title and screen size") {
  std::string folder;
  std::string variant_name = "unknown";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--variant" && i + 1 < args.size()) {
      variant_name = args[++i];
    } else if (folder.empty() && !args[i].starts_with("--")) {
      folder = args[i];
    } else {
      // Clearing the folder lets the check after the loop report bad arguments too. The break is
      // needed: in "info a b c" the second name clears the folder, and without it "c" would be
      // taken as the folder. A trailing --variant without a value also ends here.
      folder.clear();
      break;
    }
  }
  const auto variant = quibrel::engine_variant_from_name(variant_name);
  if (folder.empty() || !variant) {
    std::fprintf(stderr, "usage: quibrel-tool info <game-folder> [--variant NAME]\n");
    return 2;
  }
  std::printf("quibrel-tool %s\n", QUIBREL_VERSION);
  auto vfs = quibrel::Vfs::open_game(folder);
  if (!vfs) {
    std::fprintf(stderr, "quibrel-tool: %s\n", vfs.error().fmt().c_str());
    return 1;
  }
  // Refers into the object that vfs owns, so it holds only as long as vfs does.
  const quibrel::Vfs& v = **vfs;
  std::printf("folder: %s\n", folder.c_str());
  std::printf("archives:");
  for (const auto& a : v.mounted_archives()) std::printf(" %s", a.c_str());
  std::printf("%s\n", v.mounted_archives().empty() ? " (none)" : "");
  std::printf("pac version: %s\n",
              v.pac_version() ? std::string(quibrel::pac_version_name(*v.pac_version())).c_str() : "none");
  std::printf("language: %s\n", std::string(quibrel::text_language_name(v.language())).c_str());
  std::printf("files: %zu\n", v.list().size());
  std::printf("warnings: %zu\n", v.warnings().size());
  for (const auto& w : v.warnings()) std::printf("%s\n", w.c_str());
  const auto ini = read_game_ini(v);
  const auto title = ini ? ini->get("initialize", "PRODUCT_NAME") : std::nullopt;
  // A missing INI, a missing key and an empty value all print as (none).
  std::printf("ini title: %s\n", title && !title->empty() ? title->c_str() : "(none)");
  const auto exe = read_exe(quibrel::find_game_exe(folder));
  const auto [w, h] = quibrel::detect_screen_size(folder, v, ini, exe, *variant);
  std::printf("screen size: %ux%u (variant %s)\n", w, h,
              std::string(quibrel::engine_variant_era_name(*variant)).c_str());
  return 0;
}
