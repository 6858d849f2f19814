/*
 * Keeps named byte buffers in memory and serves them as a file source. Entries are keyed by
 * normalised path, so lookups accept any spelling that normalises alike, while listings return the
 * name as it was added.
 */
#include "quibrel-test/memory_file_source.h"

#include "quibrel-core/path.h"

namespace quibrel::test {

void MemoryFileSource::add(std::string_view name, std::vector<std::uint8_t> bytes) {
  // Adding a name whose normalised path already exists replaces both the old bytes and the old
  // spelling.
  files_[normalize_path(name)] = Entry{std::string(name), std::move(bytes)};
}

void MemoryFileSource::add(std::string_view name, std::string_view text) {
  add(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

Result<std::vector<std::uint8_t>> MemoryFileSource::read(std::string_view name) const {
  auto it = files_.find(normalize_path(name));
  if (it == files_.end()) return CoreError::asset_not_found(std::string(name));
  // Callers get their own copy, so changing it leaves the stored entry intact.
  return it->second.bytes;
}

bool MemoryFileSource::exists(std::string_view name) const { return files_.count(normalize_path(name)) != 0; }

std::vector<std::string> MemoryFileSource::list() const {
  std::vector<std::string> out;
  for (const auto& [key, e] : files_) out.push_back(e.name);
  return out;
}

std::vector<std::string> MemoryFileSource::list_with_extension(std::string_view ext) const {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  // Both "wmv" and ".wmv" become ".wmv"; the dot keeps a name like "xwmv" from matching.
  const std::string suffix = "." + std::string(ext);
  std::vector<std::string> out;
  for (const auto& [key, e] : files_) {
    std::string_view n = e.name;
    const auto slash = n.find_last_of("/\\");
    if (slash != std::string_view::npos) n.remove_prefix(slash + 1);
    if (ascii_iends_with(n, suffix)) out.push_back(e.name);
  }
  return out;
}

}  // namespace quibrel::test
