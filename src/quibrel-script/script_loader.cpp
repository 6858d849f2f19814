#include "quibrel-script/script_loader.h"

namespace quibrel {

Result<ScriptProgram> load_script_program(const FileSource& fs, std::string_view name) {
  QBR_ASSIGN(const auto bytes, fs.read(name));
  return ScriptProgram::parse(bytes);
}

Result<TextTable> load_text_table(const FileSource& fs, TextEncoding enc, std::uint32_t key, std::string_view name) {
  QBR_ASSIGN(const auto bytes, fs.read(name));
  return TextTable::parse(bytes, enc, key, fs.stored_size(name));
}

Result<FileTable> load_file_table(const FileSource& fs, TextEncoding enc, std::uint32_t key) {
  if (!fs.exists("FILE.DAT")) return FileTable{};
  QBR_ASSIGN(const auto bytes, fs.read("FILE.DAT"));
  return FileTable::parse(bytes, enc, key, fs.stored_size("FILE.DAT"));
}

Result<std::vector<std::uint32_t>> load_point_dat(const FileSource& fs, std::uint32_t key) {
  if (!fs.exists("POINT.DAT")) return std::vector<std::uint32_t>{};
  QBR_ASSIGN(const auto bytes, fs.read("POINT.DAT"));
  return parse_point_dat(bytes, key, fs.stored_size("POINT.DAT"));
}

Result<std::vector<std::int32_t>> load_mem_dat(const FileSource& fs, std::uint32_t key) {
  if (!fs.exists("MEM.DAT")) return std::vector<std::int32_t>{};
  QBR_ASSIGN(const auto bytes, fs.read("MEM.DAT"));
  return parse_mem_dat(bytes, key, fs.stored_size("MEM.DAT"));
}

Result<LoadedScript> load_script(const FileSource& fs, const ScriptLoadOptions& o) {
  QBR_ASSIGN(auto files, load_file_table(fs, o.encoding, o.scramble_key));
  QBR_ASSIGN(auto mem, load_mem_dat(fs, o.scramble_key));
  QBR_ASSIGN(auto program, load_script_program(fs, o.script_name));
  QBR_ASSIGN(auto texts, load_text_table(fs, o.encoding, o.scramble_key, o.text_name));
  QBR_ASSIGN(auto labels, load_point_dat(fs, o.scramble_key));
  return LoadedScript{std::move(program), std::move(texts), std::move(files), std::move(labels), std::move(mem)};
}

}  // namespace quibrel
