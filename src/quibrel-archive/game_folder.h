// Helpers that recognise a game folder before it runs: its executable and engine DLL, the text
// encoding, the screen size and where it keeps its saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quibrel-archive/exe_version.h"
#include "quibrel-archive/ini_file.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel {

class Vfs;

// The engine generation a game was built with.
enum class EngineVariant : std::uint8_t {
  Era1Legacy2008 = 0,
  Era1b2009 = 1,
  Era2PacV2 = 2,
  Era3Modern = 3,
  Era4Latest = 4,
  Unknown = 5,
};

// "quibrel-2008-v1", "quibrel-2009-v1", "quibrel-2010-v2", "quibrel-modern", "quibrel-latest",
// "quibrel".
std::string_view engine_variant_profile_name(EngineVariant v) noexcept;
// "era1_legacy2008", "era1b2009", "era2_pac_v2", "era3_modern", "era4_latest", "unknown".
std::string_view engine_variant_era_name(EngineVariant v) noexcept;
// By profile or era name (so a tool can take either).
std::optional<EngineVariant> engine_variant_from_name(std::string_view name) noexcept;

// Where a game keeps its saves. The texts come from the game's own files: a host must treat
// them as untrusted before using them as paths.
struct SaveFolderHint {
  std::optional<std::string> install_save_fold;
  std::optional<std::string> documents_subpath;
  std::optional<std::string> portable_save_dir;

  bool operator==(const SaveFolderHint&) const = default;
};

// The largest file a probe reads whole (the executable, the engine DLL, hook.ini).
inline constexpr std::size_t kMaxProbeFileBytes = std::size_t{64} << 20;

// The probes follow a link only when its target lies inside the root; a link's target is what
// they return.

// The largest regular root file ending ".exe", leaving out installer and checker programs.
std::optional<std::filesystem::path> find_game_exe(const std::filesystem::path& root);

// The engine DLL (qbr.dll, qbr_d.dll, qbr_chs.dll) in the root, then "dll", then "DLL".
std::optional<std::filesystem::path> find_qbr_dll(const std::filesystem::path& root);

// cp932 without a Chinese-patch marker among the root's entry names; with one, utf8 when the
// root's hook.ini mentions utf8 / utf-8, else gbk.
TextEncoding detect_hook_utf8(const std::filesystem::path& root, std::span<const std::string> root_names);

// Width and height from the first source that gives one (INI, saved config, executable
// comments, title images, the variant's default).
std::pair<std::uint32_t, std::uint32_t> detect_screen_size(const std::filesystem::path& root, const Vfs& vfs,
                                                           const std::optional<IniFile>& ini,
                                                           const std::optional<ExeVersionInfo>& exe,
                                                           EngineVariant variant);

SaveFolderHint save_folder_from_ini(const std::filesystem::path& root, const std::optional<ExeVersionInfo>& exe,
                                    const std::optional<IniFile>& ini);

}  // namespace quibrel
