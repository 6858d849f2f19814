// read_pe_cursor_resources: the cursor resources of a PE32 or PE32+ program: RT_ANICURSOR
// records, then RT_GROUP_CURSOR groups resolved through the RT_CURSOR table.
#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "quibrel-core/byte_order.h"
#include "quibrel-engine/cursor/budget.h"
#include "quibrel-engine/cursor/cursor.h"

namespace quibrel {
namespace cursor_detail {
namespace {

constexpr std::uint32_t kRtCursor = 1;
constexpr std::uint32_t kRtGroupCursor = 12;
constexpr std::uint32_t kRtAniCursor = 21;
constexpr std::size_t kMaxSections = 96;
constexpr std::uint64_t kMaxDirectoryEntries = 2048;
constexpr std::size_t kMaxRecords = 65536;
constexpr int kDeepestLevel = 3;
constexpr std::uint32_t kHighBit = 0x80000000u;

struct Section {
  std::uint64_t virtual_size, virtual_address, raw_size, raw_at;
};

struct Record {
  std::uint32_t type;
  bool name_is_id;
  std::uint32_t name;
  std::span<const std::uint8_t> data;
};

class ResourceReader {
 public:
  ResourceReader(std::span<const std::uint8_t> bytes, Budget& budget) : bytes_(bytes), budget_(budget) {}

  // The records of the tree, or nothing when the headers do not lead to one.
  std::vector<Record> read() {
    if (!read_headers()) return {};
    const auto root = map(resource_rva_);
    if (!root) return {};
    root_ = *root;
    walk(0, 0, 0, false, 0);
    return std::move(records_);
  }

 private:
  std::uint16_t u16(std::uint64_t at) const { return load_le16(bytes_.data() + at); }
  std::uint32_t u32(std::uint64_t at) const { return load_le32(bytes_.data() + at); }

  bool read_headers() {
    const std::uint64_t n = bytes_.size();
    if (n < 64 || bytes_[0] != 'M' || bytes_[1] != 'Z') return false;
    const std::uint64_t e = u32(60);
    if (e + 24 > n || bytes_[e] != 'P' || bytes_[e + 1] != 'E' || bytes_[e + 2] != 0 || bytes_[e + 3] != 0) {
      return false;
    }
    const std::size_t section_count = std::min<std::size_t>(u16(e + 6), kMaxSections);
    const std::uint64_t optional_size = u16(e + 20);
    const std::uint64_t optional_at = e + 24;
    if (optional_size < 112 || optional_at + optional_size > n) return false;
    std::uint64_t directories = 0;
    switch (u16(optional_at)) {
      case 0x10b: directories = 96; break;
      case 0x20b: directories = 112; break;
      default: return false;
    }
    const std::uint64_t resource_entry = directories + 2 * 8;
    if (resource_entry + 8 > optional_size) return false;
    resource_rva_ = u32(optional_at + resource_entry);
    if (resource_rva_ == 0 || u32(optional_at + resource_entry + 4) == 0) return false;
    const std::uint64_t table = optional_at + optional_size;
    for (std::size_t k = 0; k < section_count; ++k) {
      const std::uint64_t s = table + 40 * k;
      if (s + 40 > n) break;
      sections_.push_back({u32(s + 8), u32(s + 12), u32(s + 16), u32(s + 20)});
    }
    return true;
  }

  std::optional<std::uint64_t> map(std::uint64_t rva) const {
    for (const Section& s : sections_) {
      if (s.virtual_address <= rva && rva < s.virtual_address + std::max(s.virtual_size, s.raw_size) &&
          rva - s.virtual_address < s.raw_size) {
        return s.raw_at + (rva - s.virtual_address);
      }
    }
    return std::nullopt;
  }

  // One directory at `offset` (relative to the resource root). Directories already visited are
  // skipped: well-formed trees never share one, and a crafted tree that points many entries (or
  // a loop) at the same directory would otherwise be walked over and over.
  void walk(std::uint64_t offset, int level, std::uint32_t type, bool name_is_id, std::uint32_t name) {
    if (!visited_.insert(offset).second) return;
    const std::uint64_t n = bytes_.size();
    const std::uint64_t at = root_ + offset;
    if (at + 16 > n) return;
    const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t{u16(at + 12)} + u16(at + 14), kMaxDirectoryEntries);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = at + 16 + 8 * i;
      if (entry + 8 > n || records_.size() >= kMaxRecords || !budget_.take_step()) return;
      const std::uint32_t id_field = u32(entry);
      const std::uint32_t target = u32(entry + 4);
      const bool entry_is_id = (id_field & kHighBit) == 0;
      const bool is_directory = (target & kHighBit) != 0;
      const std::uint64_t target_offset = target & ~kHighBit;
      if (level == 0) {
        if (entry_is_id && is_directory &&
            (id_field == kRtCursor || id_field == kRtGroupCursor || id_field == kRtAniCursor)) {
          walk(target_offset, 1, id_field, false, 0);
        }
        continue;
      }
      const bool record_name_is_id = level == 1 ? entry_is_id : name_is_id;
      const std::uint32_t record_name = level == 1 ? id_field : name;
      if (is_directory) {
        if (level < kDeepestLevel) walk(target_offset, level + 1, type, record_name_is_id, record_name);
        continue;
      }
      const std::uint64_t data_entry = root_ + target_offset;
      if (data_entry + 16 > n) continue;
      const auto data_at = map(u32(data_entry));
      const std::uint64_t size = u32(data_entry + 4);
      if (!data_at || *data_at + size > n) continue;
      records_.push_back({type, record_name_is_id, record_name, bytes_.subspan(*data_at, size)});
    }
  }

  std::span<const std::uint8_t> bytes_;
  Budget& budget_;
  std::vector<Section> sections_;
  std::uint64_t resource_rva_ = 0;
  std::uint64_t root_ = 0;
  std::unordered_set<std::uint64_t> visited_;
  std::vector<Record> records_;
};

std::int64_t distance_from_32(std::int64_t w, std::int64_t h) { return std::llabs(w - 32) + std::llabs(h - 32); }

}  // namespace

std::vector<Cursor> read_pe_cursor_resources(std::span<const std::uint8_t> bytes, Budget& budget, std::size_t limit) {
  std::vector<Cursor> out;
  if (limit == 0) return out;
  const std::vector<Record> records = ResourceReader(bytes, budget).read();

  for (const Record& r : records) {
    if (r.type != kRtAniCursor) continue;
    if (auto c = parse_ani_cursor(r.data, budget)) {
      out.push_back(std::move(*c));
      if (out.size() >= limit) return out;
    }
  }

  // RT_CURSOR by ID; a later language replaces an earlier one.
  std::unordered_map<std::uint32_t, std::span<const std::uint8_t>> cursors;
  for (const Record& r : records) {
    if (r.type == kRtCursor && r.name_is_id) cursors[r.name] = r.data;
  }
  // Each cursor resource is decoded once, however many group entries name it.
  std::unordered_map<std::uint32_t, std::optional<CursorFrame>> decoded;
  auto decode = [&](std::uint32_t id) -> const std::optional<CursorFrame>& {
    auto [it, fresh] = decoded.try_emplace(id);
    if (fresh) {
      const auto found = cursors.find(id);
      if (found != cursors.end() && found->second.size() >= 8) {
        const auto data = found->second;
        it->second = decode_cursor_image(data.subspan(4), load_le16(data.data()), load_le16(data.data() + 2), budget);
      }
    }
    return it->second;
  };

  for (const Record& r : records) {
    if (r.type != kRtGroupCursor) continue;
    const auto g = r.data;
    if (g.size() < 6 || load_le16(g.data()) != 0 || load_le16(g.data() + 2) != 2) continue;
    const std::uint64_t count = load_le16(g.data() + 4);
    const CursorFrame* best = nullptr;
    std::int64_t best_score = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t at = 6 + 14 * k;
      if (at + 14 > g.size() || !budget.take_step()) break;
      const std::uint8_t* e = g.data() + at;
      const auto& frame = decode(load_le16(e + 12));
      if (!frame) continue;
      const std::int64_t w = std::max<std::int64_t>(load_le16(e), 1);
      const std::int64_t h = std::max<std::int64_t>(load_le16(e + 2) / 2, 1);
      const std::int64_t bits = std::max<std::int64_t>(load_le16(e + 6), 1);
      const std::int64_t score = bits * 10000 - distance_from_32(w, h) * 100;
      if (!best || score > best_score) {
        best = &*frame;
        best_score = score;
      }
    }
    if (best) {
      out.push_back(Cursor{*best});
      if (out.size() >= limit) return out;
    }
  }
  return out;
}

}  // namespace cursor_detail

std::vector<Cursor> read_pe_cursor_resources(std::span<const std::uint8_t> bytes) {
  cursor_detail::Budget budget;
  return cursor_detail::read_pe_cursor_resources(bytes, budget, SIZE_MAX);
}

}  // namespace quibrel
