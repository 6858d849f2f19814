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

namespace quibrel {

// One favourite voiced line, with the fields of an entry of favorites.json.
struct FavoriteLine {
  std::int32_t slot_id = 0;
  std::string voice;
  std::string text;
  std::string speaker;
  std::int32_t flags = 0;
  bool operator==(const FavoriteLine&) const = default;
};

// The list holds no more lines than this; further additions are ignored.
inline constexpr std::size_t kMaxFavorites = 65536;

struct UtilityState {
  UtilityState() = default;
  // Favourites and quibrel.ini in the save root.
  explicit UtilityState(const std::filesystem::path& save_root)
      : folder(save_root), ini(save_root / "quibrel.ini") {}

  // Appends the line (flags as given) unless the list is full; returns the count after.
  std::size_t add_favorite(FavoriteLine line);
  // The line at index, or nullptr outside 0..count-1.
  FavoriteLine* favorite_at(std::int32_t index) noexcept;
  std::filesystem::path favorites_path() const { return folder / "favorites.json"; }

  std::vector<FavoriteLine> favorites;
  std::filesystem::path folder;  // of favorites.json
  std::string player_name;       // empty until the script sets it; not saved
  EngineIni ini;
};

}  // namespace quibrel
