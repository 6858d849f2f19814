// set_cursor: the script's custom cursor, read from the game files or the roots (confined).
#include <array>

#include "quibrel-core/path.h"
#include "quibrel-engine/candidate_paths.h"
#include "quibrel-engine/cursor/cursor.h"
#include "quibrel-engine/engine.h"

namespace quibrel {

bool QuibrelEngine::set_cursor(std::string_view raw_name, std::optional<std::pair<std::int32_t, std::int32_t>> hotspot) {
  const std::string_view name = trim_ascii(raw_name);
  if (name.empty()) {
    if (!custom_cursor) return false;
    custom_cursor.reset();
    cursor_shown_index = 0;
    ++cursor_generation;
    return true;
  }
  static constexpr std::array<const char*, 6> kExtensions = {".cur", ".ani", ".pgd", ".png", ".bmp", ".tga"};
  std::vector<std::string> candidates{std::string(name)};
  for (const char* ext : kExtensions) candidates.push_back(std::string(name) + ext);
  std::vector<std::filesystem::path> disk_roots{roots.game, roots.save};
  auto bytes = read_candidate_paths(candidates, game_files.get(), disk_roots);
  if (!bytes) return false;
  auto frames = load_cursor(*bytes, hotspot);
  if (!frames || frames->empty()) return false;
  custom_cursor = std::move(*frames);
  cursor_shown_index = 0;
  ++cursor_generation;
  return true;
}

}  // namespace quibrel
