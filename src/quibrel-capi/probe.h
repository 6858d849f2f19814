// The game-folder probe (slot 0): does a folder hold a playable game, and what is it. The
// detection here (variant, title, screen size, encoding) is the one runtime creation repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-archive/exe_version.h"
#include "quibrel-archive/game_folder.h"
#include "quibrel-archive/ini_file.h"
#include "quibrel-archive/pac.h"

namespace quibrel {
class Vfs;
}

namespace quibrel::capi {

inline constexpr char kPointDatMissing[] =
    "POINT.DAT is missing or empty (this folder appears to be an incomplete translation patch missing the "
    "base game's data.pac)";

// The probe's result, written as the probe document in this field order.
struct GameInfo {
  std::string engine = "quibrel";
  EngineVariant variant = EngineVariant::Unknown;
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TextEncoding encoding = TextEncoding::ShiftJis;
  bool has_script = false;  // entry_script "SCRIPT.SRC" / ""
  bool has_text = false;    // text_dat "TEXT.DAT" / ""
  std::vector<std::string> archives;
  bool has_qbr_dll = false;
  std::vector<std::string> warnings;
  std::optional<PacVersion> pac_version;
  std::optional<std::string> company;
  std::optional<std::string> qbr_dll_version;
  std::optional<std::uint32_t> qbr_dll_exports;
  bool has_fx_dll = false;
  bool has_bgm_csv = false;
  bool has_default_font = false;
  std::optional<std::string> default_font;
  SaveFolderHint save_folder_hint;
};

// Compact JSON in GameInfo order, nulls for absent values.
std::string game_info_json(const GameInfo& info);

// The engine generation from the archives and the engine DLL's export table.
EngineVariant engine_variant_rule(std::optional<PacVersion> pac, std::optional<std::uint32_t> exports,
                                  std::uint32_t time_date_stamp) noexcept;

// A whole file read by path as version information; nullopt when unreadable, not a regular file,
// larger than kMaxProbeFileBytes or not a PE file.
std::optional<ExeVersionInfo> read_exe_version_info_file(const std::filesystem::path& path);

// The game INI: system.ini (normal order), else eden.ini (alternative order), through the mount.
std::optional<IniFile> read_game_ini(const Vfs& vfs);

// Title: INI PRODUCT_NAME, the executable's ProductName, the folder's own name, "QuibREL".
std::string probe_title(std::string_view root, const std::optional<IniFile>& ini,
                        const std::optional<ExeVersionInfo>& exe);
// Company: INI COMPANY_NAME, the executable's company, none.
std::optional<std::string> probe_company(const std::optional<IniFile>& ini, const std::optional<ExeVersionInfo>& exe);
// Default font: INI ADD_FONTNAME, "DEFAULT_FONT.DAT" when the mount has it, none.
std::optional<std::string> probe_default_font(const std::optional<IniFile>& ini, const Vfs& vfs);

struct ProbeOutcome {
  std::int32_t result = 0;  // 1 game, 0 not a game, -1 failure (text in `error`)
  std::string error;
  bool detected = false;  // the folder is a game and `info` holds the detection
  GameInfo info;
};

// Every probe step but the copy into the host's buffer. Keeps no state. Runtime creation
// needs only the detection and leaves the label check out.
ProbeOutcome probe_folder(std::string_view game_root_utf8, bool with_label_check = true);

// Slot 0's body: 1 with the document copied, 0, -1 (thread-local last error), -2.
std::int32_t probe_game_root(const char* game_root, char* out, std::size_t capacity);

}  // namespace quibrel::capi
