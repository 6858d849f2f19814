/*
 * Appends and looks up favourites, with both ends of the range checked.
 */
#include "quibrel-engine/utility_state.h"

namespace quibrel {

std::size_t UtilityState::add_favorite(FavoriteEntry line) {
  if (favorites.size() < kMaxFavorites) favorites.push_back(std::move(line));
  return favorites.size();
}

FavoriteEntry* UtilityState::favorite_at(std::int32_t index) noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= favorites.size()) return nullptr;
  // A later push_back may reallocate the list and leave this pointer dangling.
  return &favorites[static_cast<std::size_t>(index)];
}

}  // namespace quibrel
