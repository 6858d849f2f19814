// quibrel.ini, the engine's own settings file in the save root: one section [quibrel] of key=value
// lines that the script reads and writes by key. No engine setting depends on it and nothing
// secret is kept in it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quibrel-core/result.h"

namespace quibrel {

// A larger file reads as empty.
inline constexpr std::size_t kMaxEngineIniBytes = std::size_t{1} << 20;

// The key as stored (trimmed, ASCII lower-cased), or nullopt when it is refused: empty after
// trimming, holding '=', '[', ']', CR, LF or NUL, or starting with ';' or '#'.
std::optional<std::string> engine_ini_key(std::string_view key);
// The value as stored (trimmed), or nullopt when it holds CR, LF or NUL.
std::optional<std::string> engine_ini_value(std::string_view value);
// "[quibrel]\n" then "key=value\n" per key in ascending byte order; no BOM.
std::string format_engine_ini(const std::map<std::string, std::string>& values);

class EngineIni {
 public:
  EngineIni() = default;
  explicit EngineIni(std::filesystem::path file) : file_(std::move(file)) {}

  // The value of the key. The file is read on first use: a missing or unreadable file, one above
  // kMaxEngineIniBytes or one without a [quibrel] section reads as empty; other sections and keys
  // that would be refused are dropped.
  std::optional<std::string> get(std::string_view key);
  // Sets the key and rewrites the whole file atomically. A refused key or value is
  // InvalidConfig and nothing is written; when the write fails its Io error is returned and the
  // value the key had is kept.
  Status set(std::string_view key, std::string_view value);

  const std::map<std::string, std::string>& values();
  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  void load();

  std::filesystem::path file_;
  bool loaded_ = false;
  std::map<std::string, std::string> values_;
};

}  // namespace quibrel
