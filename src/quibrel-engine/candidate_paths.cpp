#include "quibrel-engine/candidate_paths.h"

#include <fstream>
#include <iterator>

namespace quibrel {

std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::filesystem::path rel;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") rel /= std::string(part);
    start = end + 1;
  }
  if (rel.empty()) return std::nullopt;
  return root / rel;
}

std::optional<std::vector<std::uint8_t>> read_candidate_paths(std::span<const std::string> candidates,
                                                              const FileSource* game_files,
                                                              std::span<const std::filesystem::path> roots) {
  if (game_files) {
    for (const std::string& c : candidates) {
      if (!confined_path("/", c)) continue;
      if (auto bytes = game_files->read(c)) return std::move(bytes).value();
    }
  }
  for (const std::string& c : candidates) {
    for (const auto& root : roots) {
      if (root.empty()) continue;
      const auto p = confined_path(root, c);
      if (!p) continue;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(*p, ec)) continue;
      std::ifstream in(*p, std::ios::binary);
      if (!in) continue;
      return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return std::nullopt;
}

}  // namespace quibrel
