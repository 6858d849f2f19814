// favorites.json lies in the save folder: any bytes read to a whole list or fail, and a list read
// writes a text that reads back to the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quibrel-save/favorites.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = quibrel::FavoriteEntry::from_json(std::span<const std::uint8_t>(data, size));
  if (!list) {
    if (list.error().kind() != quibrel::CoreError::Kind::InvalidSave) std::abort();
    return 0;
  }
  auto again = quibrel::FavoriteEntry::from_json(quibrel::FavoriteEntry::to_json(*list));
  if (!again || *again != *list) std::abort();
  return 0;
}
