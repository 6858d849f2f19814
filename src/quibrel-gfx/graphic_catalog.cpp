#include "quibrel-gfx/graphic_catalog.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

namespace quibrel::gfx {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// UTF-8 with every invalid sequence (its maximal valid prefix) replaced by one U+FFFD.
std::string utf8_lossy(const std::uint8_t* s, std::size_t n) {
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need; ++j) {
      if (i + j >= n) break;
      const unsigned b = s[i + j];
      if (j == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    }
    if (j > need) {
      out.append(reinterpret_cast<const char*>(s + i), need + 1);
      i += need + 1;
    } else {
      out += kReplacement;
      i += j;
    }
  }
  return out;
}

}  // namespace

std::int32_t CatalogEntry::param(unsigned i) const noexcept {
  if (i >= 8) return 0;
  return static_cast<std::int32_t>(le32(params.data() + 4 * i));
}

std::string catalog_name(std::span<const std::uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return utf8_lossy(field.data(), static_cast<std::size_t>(end - field.begin()));
}

std::string GraphicCatalog::key_of(std::string_view name) {
  std::string k(name);
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return k;
}

std::optional<GraphicCatalog> GraphicCatalog::parse(std::span<const std::uint8_t> bytes, std::uint32_t key) {
  if (bytes.size() < kRecordBase) return std::nullopt;
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  descramble_data_file(copy, key);  // only when byte 0 is '$'
  const std::uint64_t len = copy.size();
  const std::uint8_t* f = copy.data();
  GraphicCatalog cat;
  // Every byte of the record area is read at most once: a record that overlaps one read before
  // (the buckets of a real file never share records) is skipped, so that 255 buckets naming the
  // same records cannot make the parse 255 times longer than the file. `read` holds the byte
  // ranges read so far, merged, start -> end.
  std::map<std::uint64_t, std::uint64_t> read;
  for (unsigned i = 0; i < kBuckets; ++i) {
    const std::uint8_t* b = f + 16 + 8 * i;
    const std::uint16_t count = le16(b);
    const std::uint32_t offset = le32(b + 4);
    const std::uint64_t first = kRecordBase + std::uint64_t{offset};
    for (std::uint32_t j = 0; j < count;) {
      const std::uint64_t p = first + std::uint64_t{kRecordSize} * j;
      if (p + kRecordSize > len) break;
      // The range read before that starts at or before p, and the one after it.
      auto next = read.upper_bound(p);
      if (next != read.begin() && std::prev(next)->second > p) {
        const std::uint64_t end = std::prev(next)->second;
        j = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, (end - first + kRecordSize - 1) / kRecordSize));
        continue;
      }
      if (next != read.end() && next->first < p + kRecordSize) {
        const std::uint64_t end = next->second;
        j = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, (end - first + kRecordSize - 1) / kRecordSize));
        continue;
      }
      const std::uint8_t* r = f + p;
      CatalogEntry e;
      e.name = catalog_name({r, 32});
      e.flags = le32(r + 32);
      e.image_file = catalog_name({r + 36, 32});
      e.animation_file = catalog_name({r + 68, 32});
      std::memcpy(e.params.data(), r + 100, 32);
      std::string k = key_of(e.name);
      cat.entries_.insert_or_assign(std::move(k), std::move(e));
      // Record the range, merged with its neighbours.
      std::uint64_t start = p, end = p + kRecordSize;
      if (next != read.begin() && std::prev(next)->second == p) {
        start = std::prev(next)->first;
        read.erase(std::prev(next));
      }
      if (next != read.end() && next->first == end) {
        end = next->second;
        read.erase(next);
      }
      read.emplace(start, end);
      ++j;
    }
  }
  return cat;
}

const CatalogEntry* GraphicCatalog::lookup(std::string_view name) const {
  const auto it = entries_.find(key_of(name));
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace quibrel::gfx
