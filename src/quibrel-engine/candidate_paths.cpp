/*
 * Turns names given by the script into bytes. On disk a name passes two checks in a fixed order:
 * confined_path judges its text, then resolve_within settles its links, and only the resolved path
 * is opened. A candidate that is refused or cannot be read just gives way to the next.
 */
#include "quibrel-engine/candidate_paths.h"

#include "quibrel-core/regular_file.h"

namespace quibrel {

std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::filesystem::path rel;
  std::size_t start = 0;
  // The bound includes name.size(), so a trailing separator yields one last empty part, which is
  // dropped: "a//./b/" becomes "a/b".
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // Refused rather than folded, so even "a/../b", which would stay inside, gives nothing.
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
      // Only the verdict matters here, so the root is a dummy; the source receives the name
      // unchanged.
      if (!confined_path("/", c)) continue;
      if (auto bytes = game_files->read(c)) return std::move(bytes).value();
    }
  }
  // The candidate is the outer loop: an earlier name in the last root beats a later name in the
  // first.
  for (const std::string& c : candidates) {
    for (const auto& root : roots) {
      if (root.empty()) continue;
      const auto p = confined_path(root, c);
      if (!p) continue;
      // The name is confined as text; its folders or the file itself may still be links, which
      // are followed only when they stay inside this root.
      const auto target = resolve_within(root, *p);
      if (!target) continue;
      if (auto bytes = read_regular_file(*target, kMaxCandidateFileBytes)) return bytes;
    }
  }
  return std::nullopt;
}

}  // namespace quibrel
