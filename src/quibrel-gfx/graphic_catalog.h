// graphic.dat: maps the picture names of the scripts to the files that are loaded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quibrel-script/scramble.h"

namespace quibrel::gfx {

struct CatalogEntry {
  std::string name;
  std::uint32_t flags = 0;
  std::string image_file;
  std::string animation_file;
  std::array<std::uint8_t, 32> params{};

  // Parameter word i (0-7) as a signed little-endian 32-bit value.
  std::int32_t param(unsigned i) const noexcept;
};

// The bytes up to the first NUL, as UTF-8 with U+FFFD for invalid sequences.
std::string catalog_name(std::span<const std::uint8_t> field);

class GraphicCatalog {
 public:
  static constexpr std::size_t kRecordBase = 2056;
  static constexpr std::size_t kRecordSize = 132;
  static constexpr unsigned kBuckets = 255;

  // Nothing for a file shorter than 2056 bytes; never fails otherwise. A "$" at byte 0 marks a
  // scrambled file, descrambled (in a copy) with `key`, the data-file scrambling key. A record
  // that overlaps one read before (from any bucket) is skipped, so the parse reads every byte of
  // the file at most once.
  static std::optional<GraphicCatalog> parse(std::span<const std::uint8_t> bytes,
                                             std::uint32_t key = kDefaultDataScrambleKey);

  // ASCII A-Z lowered, nothing else changed.
  const CatalogEntry* lookup(std::string_view name) const;
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  static std::string key_of(std::string_view name);

 private:
  std::unordered_map<std::string, CatalogEntry> entries_;
};

}  // namespace quibrel::gfx
