// The utility state of the engine record: the favourite lines and their folder, the player's name
// and the engine settings file quibrel.ini. It lives as long as the engine; a game start and a
// restore leave it as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quibrel-engine/engine_ini.h"
#include "quibrel-save/favorites.h"

namespace quibrel {

// The list holds no more lines than this; further additions are ignored.
inline constexpr std::size_t kMaxFavorites = 65536;

struct UtilityState {
  UtilityState() = default;
  // Favourites and quibrel.ini in the save root.
  explicit UtilityState(const std::filesystem::path& save_root)
      : folder(save_root), ini(save_root / "quibrel.ini") {}

  // Appends the line (flags as given) unless the list is full; returns the count after.
  std::size_t add_favorite(FavoriteEntry line);
  // The line at index, or nullptr outside 0..count-1.
  FavoriteEntry* favorite_at(std::int32_t index) noexcept;
  std::filesystem::path favorites_path() const { return folder / "favorites.json"; }

  std::vector<FavoriteEntry> favorites;
  std::filesystem::path folder;  // of favorites.json
  std::string player_name;       // empty until the script sets it; not saved
  EngineIni ini;
};

}  // namespace quibrel
