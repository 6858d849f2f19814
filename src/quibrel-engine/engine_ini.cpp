/*
 * Keeps one section of key=value settings in memory and rewrites the file on each accepted change.
 * Text from the file and from callers passes the same two normalisers, so the map holds only what
 * one line of the file can carry. The file is read once, on the first get, set or values call, and
 * from then on the map decides what is returned and written.
 */
#include "quibrel-engine/engine_ini.h"

#include <fmt/format.h>

#include "quibrel-archive/ini_file.h"
#include "quibrel-core/atomic_file.h"
#include "quibrel-core/path.h"
#include "quibrel-engine/script_files.h"

namespace quibrel {
namespace {

// The length 3 is given because a view made from the bare literal would end at the NUL and never
// search for it.
bool holds_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

std::optional<std::string> engine_ini_key(std::string_view key) {
  // Tested on the untrimmed text, so a line break at either end refuses the key instead of being
  // trimmed away.
  if (holds_line_break_or_nul(key)) return std::nullopt;
  const std::string_view k = trim_ascii(key);
  if (k.empty() || k.front() == ';' || k.front() == '#') return std::nullopt;
  if (k.find_first_of("=[]") != std::string_view::npos) return std::nullopt;
  return ascii_lowercase(k);
}

std::optional<std::string> engine_ini_value(std::string_view value) {
  if (holds_line_break_or_nul(value)) return std::nullopt;
  return std::string(trim_ascii(value));
}

std::string format_engine_ini(const std::map<std::string, std::string>& values) {
  std::string out = "[quibrel]\n";
  for (const auto& [k, v] : values) out += fmt::format("{}={}\n", k, v);
  return out;
}

void EngineIni::load() {
  if (loaded_) return;
  // Set before the read, so a missing or unreadable file is not tried again on every call.
  loaded_ = true;
  values_.clear();
  if (file_.empty()) return;
  const auto bytes = read_regular_file(file_, kMaxEngineIniBytes);
  if (!bytes) return;
  const IniFile ini = IniFile::parse(*bytes, false);
  const auto section = ini.sections().find("quibrel");
  if (section == ini.sections().end()) return;
  for (const auto& [k, v] : section->second) {
    auto key = engine_ini_key(k);
    auto value = engine_ini_value(v);
    if (key && value) values_.insert_or_assign(std::move(*key), std::move(*value));
  }
}

const std::map<std::string, std::string>& EngineIni::values() {
  load();
  return values_;
}

std::optional<std::string> EngineIni::get(std::string_view key) {
  load();
  const auto k = engine_ini_key(key);
  if (!k) return std::nullopt;
  const auto it = values_.find(*k);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

Status EngineIni::set(std::string_view key, std::string_view value) {
  load();
  auto k = engine_ini_key(key);
  if (!k) return CoreError::invalid_config("quibrel.ini: the key is empty or holds a character a key cannot hold");
  auto v = engine_ini_value(value);
  if (!v) return CoreError::invalid_config(fmt::format("quibrel.ini: the value of {} holds a line break or NUL", *k));
  std::optional<std::string> before;
  // Empty means the key is new, so a failed write erases it instead of leaving it with a value.
  if (auto it = values_.find(*k); it != values_.end()) before = it->second;
  values_.insert_or_assign(*k, std::move(*v));
  Status written = file_.empty() ? Status(CoreError::io("quibrel.ini: no save folder"))
                                 : write_file_atomic(file_, format_engine_ini(values_));
  if (!written) {
    if (before) values_.insert_or_assign(*k, std::move(*before));
    else values_.erase(*k);
  }
  return written;
}

}  // namespace quibrel
