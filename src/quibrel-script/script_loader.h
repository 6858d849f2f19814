// Loading a game's program through its file source: SCRIPT.SRC and TEXT.DAT (required), FILE.DAT,
// POINT.DAT and MEM.DAT (an absent one is an empty table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quibrel-core/file_source.h"
#include "quibrel-core/result.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-script/data_tables.h"
#include "quibrel-script/script_program.h"

namespace quibrel {

struct ScriptLoadOptions {
  TextEncoding encoding = TextEncoding::ShiftJis;
  std::uint32_t scramble_key = kDefaultDataScrambleKey;
  std::string script_name = "SCRIPT.SRC";
  std::string text_name = "TEXT.DAT";
};

struct LoadedScript {
  ScriptProgram program;
  TextTable texts;
  FileTable files;
  std::vector<std::uint32_t> labels;  // POINT.DAT
  std::vector<std::int32_t> mem_values;  // MEM.DAT
};

Result<ScriptProgram> load_script_program(const FileSource& fs, std::string_view name = "SCRIPT.SRC");
Result<TextTable> load_text_table(const FileSource& fs, TextEncoding enc, std::uint32_t key = kDefaultDataScrambleKey,
                                  std::string_view name = "TEXT.DAT");
Result<FileTable> load_file_table(const FileSource& fs, TextEncoding enc, std::uint32_t key = kDefaultDataScrambleKey);
Result<std::vector<std::uint32_t>> load_point_dat(const FileSource& fs, std::uint32_t key = kDefaultDataScrambleKey);
Result<std::vector<std::int32_t>> load_mem_dat(const FileSource& fs, std::uint32_t key = kDefaultDataScrambleKey);

// Everything at once, in start-up order: FILE.DAT and MEM.DAT, then SCRIPT.SRC, TEXT.DAT and
// POINT.DAT.
Result<LoadedScript> load_script(const FileSource& fs, const ScriptLoadOptions& options = {});

}  // namespace quibrel
