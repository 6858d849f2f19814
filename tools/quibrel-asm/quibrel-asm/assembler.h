// The .qasm text assembler: one source file becomes SCRIPT.SRC, TEXT.DAT, FILE.DAT, POINT.DAT and
// MEM.DAT. Errors are InvalidScript with context "assemble" and the message "line {n}: {text}".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-asm/writers.h"
#include "quibrel-core/result.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-script/scramble.h"
#include "quibrel-script/script_era.h"

namespace quibrel::qasm {

struct AssembleOptions {
  // Overrides the source's .scramble / .encoding when set.
  std::optional<bool> scramble;
  std::optional<TextEncoding> encoding;
  std::uint32_t key = kDefaultDataScrambleKey;
};

struct AssembledGame {
  ScriptEra era = ScriptEra::Era0;
  TextEncoding encoding = TextEncoding::ShiftJis;
  bool scrambled = false;
  Bytes script_src, text_dat, file_dat, point_dat, mem_dat;
};

Result<AssembledGame> assemble(std::string_view source, const AssembleOptions& options = {});

// Writes the five files (SCRIPT.SRC, TEXT.DAT, FILE.DAT, POINT.DAT, MEM.DAT) into dir, creating it.
Status write_game_files(const AssembledGame& game, const std::filesystem::path& dir);

// The .qasm sources of the bundled test games: "hello", "choice", "bgthread"; nullopt otherwise.
std::optional<std::string_view> demo_source(std::string_view name);

// A file of a bundled test game beside its five script files (its sounds and tables).
struct GameAsset {
  std::string path;  // relative, '/' separated
  Bytes bytes;
};
// "hello": bgm/DEMO.wav (a two-second tune that loops), se/CLICK.wav (a 50 ms click) and
// BGM.CSV with the row of DEMO; the other games have none.
std::vector<GameAsset> demo_assets(std::string_view name);
// Writes the assets into dir, creating their folders.
Status write_game_assets(const std::vector<GameAsset>& assets, const std::filesystem::path& dir);

}  // namespace quibrel::qasm
