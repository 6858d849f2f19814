/*
 * Walks the headers of a PE image held in memory and picks out its build stamp, export count and
 * version strings. read_exe_version_info checks the headers, builds the section table and looks up
 * two data directories. map_rva turns their RVAs into file offsets, which is why the sections are
 * read first. The resource path then goes through find_version_resource to the raw version block,
 * and read_string_tables walks that block with parse_node. The steps pass views into the caller's
 * bytes, and the strings in the result are copies.
 */
#include "quibrel-archive/exe_version.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "quibrel-core/byte_order.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel {
namespace {

// Bounds-checked little-endian view of the file.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t size() const noexcept { return b_.size(); }
  // Compares by subtraction, after off is known to be in range, so that huge values read from the
  // file can't wrap: in a 100-byte file, off 96 and len 8 fail because 8 > 4.
  bool has(std::uint64_t off, std::uint64_t len) const noexcept {
    return off <= b_.size() && len <= b_.size() - off;
  }
  // Gives 0 outside the file, so a caller that must tell a stored 0 from a missing field calls
  // has() first.
  std::uint16_t u16(std::uint64_t off) const noexcept {
    if (!has(off, 2)) return 0;
    return load_le16(b_.data() + off);
  }
  std::uint32_t u32(std::uint64_t off) const noexcept {
    if (!has(off, 4)) return 0;
    return load_le32(b_.data() + off);
  }
  std::span<const std::uint8_t> span(std::uint64_t off, std::uint64_t len) const noexcept {
    if (!has(off, len)) return {};
    return b_.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
  }

 private:
  // Not owned: the buffer must outlive this object and every span taken from it.
  std::span<const std::uint8_t> b_;
};

struct Section {
  std::uint32_t va = 0;
  std::uint32_t vsize = 0;
  std::uint32_t raw_ptr = 0;
  std::uint32_t raw_size = 0;
};

// File offset of an RVA and the bytes available from there within its section and the file.
struct Mapped {
  std::uint64_t offset = 0;
  std::uint64_t avail = 0;
};

// Only the first section holding the RVA is consulted. With va 0x1000, raw_ptr 0x400 and raw_size
// 0x200, RVA 0x1100 has delta 0x100 and maps to offset 0x500 with 0x100 bytes available, fewer if
// the file ends sooner.
std::optional<Mapped> map_rva(const std::vector<Section>& sections, const Bytes& file, std::uint32_t rva) {
  for (const Section& s : sections) {
    const std::uint64_t extent = std::max(s.vsize, s.raw_size);
    if (rva < s.va || rva - std::uint64_t{s.va} >= extent) continue;
    const std::uint64_t delta = rva - std::uint64_t{s.va};
    if (delta >= s.raw_size) return std::nullopt;  // in the section's zero-filled tail
    const std::uint64_t off = std::uint64_t{s.raw_ptr} + delta;
    if (off >= file.size()) return std::nullopt;
    const std::uint64_t avail = std::min<std::uint64_t>(s.raw_size - delta, file.size() - off);
    return Mapped{off, avail};
  }
  return std::nullopt;
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Records each code point with its byte offset, so the cut falls between characters. For U+3000,
// 'A', 'B', space the offsets are 0, 3, 4, 5; first is 1 and last is 3, giving bytes 3 to 5, "AB".
std::string trim_unicode(std::string_view s) {
  std::vector<std::pair<std::size_t, char32_t>> cps;
  std::size_t pos = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = pos;
    auto cp = next_code_point(s, pos);
    if (!cp) break;
    cps.emplace_back(at, *cp);
  }
  std::size_t first = 0;
  while (first < cps.size() && is_unicode_space(cps[first].second)) ++first;
  std::size_t last = cps.size();
  while (last > first && is_unicode_space(cps[last - 1].second)) --last;
  if (first == last) return {};
  start = cps[first].first;
  const std::size_t stop = last < cps.size() ? cps[last].first : s.size();
  return std::string(s.substr(start, stop - start));
}

// UTF-16LE up to the first NUL or the end of the bytes (an odd last byte is dropped).
std::string utf16_to_utf8(std::span<const std::uint8_t> b) {
  std::string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t u = static_cast<char32_t>(b[i] | (b[i + 1] << 8));
    if (u == 0) break;
    // A valid pair is joined and both units consumed: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. A lone surrogate becomes U+FFFD and the unit after it is decoded on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      const char32_t lo = static_cast<char32_t>(b[i + 2] | (b[i + 3] << 8));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        u = 0xFFFD;
      }
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    append_utf8(out, u);
  }
  return out;
}

// One node of the version resource tree: {wLength, wValueLength, wType, key, pad, value, pad,
// children}. Offsets are relative to the start of the resource data, which is 4-aligned.
struct Node {
  std::string key;
  std::span<const std::uint8_t> value;     // up to the node's end (text values: read to NUL)
  std::span<const std::uint8_t> children;  // the children area
};

std::size_t align4(std::size_t v) noexcept { return (v + 3) & ~std::size_t{3}; }

// Parses the node at `off` of `data`; `next` receives the offset of the following sibling.
std::optional<Node> parse_node(std::span<const std::uint8_t> data, std::size_t off, bool binary_value,
                               std::size_t& next) {
  if (off + 6 > data.size()) return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(data[off] | (data[off + 1] << 8));
  const std::size_t value_len = static_cast<std::size_t>(data[off + 2] | (data[off + 3] << 8));
  // The length counts the 6 header bytes, so a smaller one is malformed; rejecting it also
  // guarantees that next lies beyond off.
  if (length < 6 || length > data.size() - off) return std::nullopt;
  const std::size_t end = off + length;
  next = align4(end);
  Node n;
  std::size_t p = off + 6;
  // Stays at p for an empty key, and stops at the node's end if the terminator is missing.
  std::size_t key_end = p;
  while (key_end + 1 < end && (data[key_end] | data[key_end + 1]) != 0) key_end += 2;
  n.key = utf16_to_utf8(data.subspan(p, key_end - p));
  // Skips the terminator and pads to 4 bytes. In a node at offset 0, the 11 characters of
  // "CompanyName" end at 28, the NUL at 30, and the value starts at 32.
  p = align4(std::min(key_end + 2, end));
  if (p > end) p = end;
  if (binary_value) {
    const std::size_t vend = std::min(end, p + value_len);
    n.value = data.subspan(p, vend - p);
    p = std::min(end, align4(vend));
  } else {
    // Text values: some writers count characters, others bytes; the value runs to the node's
    // end and is cut at its first NUL by the reader.
    n.value = data.subspan(p, end - p);
    // A zero value length marks a node that only groups others, so its children start here; a node
    // with text is a leaf and gets an empty children area.
    p = value_len == 0 ? p : end;
  }
  n.children = data.subspan(p, end - p);
  return n;
}

struct VersionStrings {
  std::optional<std::string> company_name, product_name, file_version, comments;
};

// Goes down three levels: blocks under the root, tables under StringFileInfo, strings under a
// table. A node that can't be parsed ends only its own level, and values found before it stay.
void read_string_tables(std::span<const std::uint8_t> version, VersionStrings& vs) {
  std::size_t next = 0;
  auto root = parse_node(version, 0, true, next);
  if (!root) return;
  // Children offsets are kept relative to `version` so alignment stays right.
  const std::size_t root_children = static_cast<std::size_t>(root->children.data() - version.data());
  const std::size_t root_end = root_children + root->children.size();
  for (std::size_t off = root_children; off < root_end;) {
    std::size_t after = 0;
    // Passing the block from its start up to the parent's end keeps offsets comparable with
    // `version` and stops a child from reaching beyond its parent.
    auto child = parse_node(version.first(root_end), off, false, after);
    if (!child || after <= off) break;
    if (child->key == "StringFileInfo") {
      const std::size_t t0 = static_cast<std::size_t>(child->children.data() - version.data());
      const std::size_t t_end = t0 + child->children.size();
      for (std::size_t toff = t0; toff < t_end;) {
        std::size_t tafter = 0;
        auto table = parse_node(version.first(t_end), toff, false, tafter);
        if (!table || tafter <= toff) break;
        const std::size_t s0 = static_cast<std::size_t>(table->children.data() - version.data());
        const std::size_t s_end = s0 + table->children.size();
        for (std::size_t soff = s0; soff < s_end;) {
          std::size_t safter = 0;
          auto str = parse_node(version.first(s_end), soff, false, safter);
          if (!str || safter <= soff) break;
          std::string value = utf16_to_utf8(str->value);
          if (!value.empty()) {
            std::optional<std::string>* slot = nullptr;
            if (str->key == "CompanyName") slot = &vs.company_name;
            else if (str->key == "ProductName") slot = &vs.product_name;
            else if (str->key == "FileVersion") slot = &vs.file_version;
            else if (str->key == "Comments") slot = &vs.comments;
            // The first non-empty value wins, so a later table in another language can't replace
            // it.
            if (slot && !*slot) *slot = std::move(value);
          }
          soff = safter;
        }
        toff = tafter;
      }
    }
    off = after;
  }
}

// The RT_VERSION resource bytes: type 16, first name, first language.
std::span<const std::uint8_t> find_version_resource(const Bytes& file, const std::vector<Section>& sections,
                                                    std::uint32_t rsrc_rva) {
  auto base = map_rva(sections, file, rsrc_rva);
  if (!base) return {};
  // Offsets inside the resource tree count from this view's start, while the address in the final
  // leaf is an RVA and needs map_rva again.
  const auto rsrc = file.span(base->offset, base->avail);
  const Bytes r(rsrc);
  auto entries = [&](std::uint32_t dir_off) -> std::pair<std::uint32_t, std::uint32_t> {
    // (first entry offset, entry count), count clipped to what the bytes hold
    if (!r.has(dir_off, 16)) return {0, 0};
    const std::uint32_t count = std::uint32_t{r.u16(dir_off + 12)} + r.u16(dir_off + 14);
    // Entries are 8 bytes each after a 16-byte header: with 40 bytes left from the start of a
    // directory, room is 3 whatever count says.
    const std::uint64_t room = (r.size() - (dir_off + 16)) / 8;
    return {dir_off + 16, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room))};
  };
  // Level 1: the RT_VERSION type entry (an id, not a name).
  auto [e1, n1] = entries(0);
  std::uint32_t type_dir = 0;
  bool found = false;
  for (std::uint32_t i = 0; i < n1; ++i) {
    const std::uint32_t name = r.u32(e1 + i * 8);
    const std::uint32_t target = r.u32(e1 + i * 8 + 4);
    // The high bit of name marks a string name and that of target a subdirectory; 0x80000018 leads
    // to the directory at 0x18.
    if ((name & 0x80000000u) == 0 && name == 16 && (target & 0x80000000u) != 0) {
      type_dir = target & 0x7FFFFFFFu;
      found = true;
      break;
    }
  }
  if (!found) return {};
  // Level 2 (name) and level 3 (language): the first entry of each.
  auto [e2, n2] = entries(type_dir);
  if (n2 == 0) return {};
  const std::uint32_t t2 = r.u32(e2 + 4);
  if ((t2 & 0x80000000u) == 0) return {};
  auto [e3, n3] = entries(t2 & 0x7FFFFFFFu);
  if (n3 == 0) return {};
  const std::uint32_t t3 = r.u32(e3 + 4);
  if ((t3 & 0x80000000u) != 0 || !r.has(t3, 16)) return {};
  const std::uint32_t data_rva = r.u32(t3);
  const std::uint32_t data_size = r.u32(t3 + 4);
  auto data = map_rva(sections, file, data_rva);
  if (!data) return {};
  return file.span(data->offset, std::min<std::uint64_t>(data_size, data->avail));
}

}  // namespace

std::optional<ExeVersionInfo> read_exe_version_info(std::span<const std::uint8_t> bytes) {
  const Bytes file(bytes);
  if (!file.has(0, 0x40) || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
  const std::uint64_t pe = file.u32(0x3C);
  // 24 bytes cover the signature and the COFF header, so the fixed-offset reads below are in
  // range.
  if (!file.has(pe, 24) || std::memcmp(bytes.data() + pe, "PE\0\0", 4) != 0) return std::nullopt;
  const std::uint64_t coff = pe + 4;
  const std::uint16_t section_count = file.u16(coff + 2);
  const std::uint32_t stamp = file.u32(coff + 4);
  const std::uint16_t opt_size = file.u16(coff + 16);
  const std::uint64_t opt = coff + 20;
  if (opt_size < 2 || !file.has(opt, opt_size)) return std::nullopt;
  const std::uint16_t magic = file.u16(opt);
  std::uint64_t rva_count_at = 0;
  if (magic == 0x10B) {
    rva_count_at = 92;
  } else if (magic == 0x20B) {
    rva_count_at = 108;
  } else {
    return std::nullopt;
  }
  ExeVersionInfo info;
  info.time_date_stamp = stamp;

  // Data directories that lie inside the optional header.
  std::uint32_t dir_count = 0;
  if (rva_count_at + 4 <= opt_size) {
    // A 224-byte PE32 header leaves (224 - 96) / 8 = 16 entries, and a larger stored count is cut
    // to that.
    const std::uint64_t room = (opt_size - (rva_count_at + 4)) / 8;
    dir_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(file.u32(opt + rva_count_at), room));
  }
  auto directory = [&](std::uint32_t index) -> std::pair<std::uint32_t, std::uint32_t> {
    // A directory out of range looks the same as an empty one, which the callers skip by testing
    // for 0.
    if (index >= dir_count) return {0, 0};
    const std::uint64_t at = opt + rva_count_at + 4 + std::uint64_t{index} * 8;
    return {file.u32(at), file.u32(at + 4)};
  };

  std::vector<Section> sections;
  const std::uint64_t table = opt + opt_size;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = table + std::uint64_t{i} * 40;
    if (!file.has(at, 40)) break;
    // Values follow the field order of Section, not their order in the file.
    sections.push_back({file.u32(at + 12), file.u32(at + 8), file.u32(at + 20), file.u32(at + 16)});
  }

  const auto [export_rva, export_size] = directory(0);
  if (export_rva != 0 && export_size >= 40) {
    auto ex = map_rva(sections, file, export_rva);
    // Makes the reads at 20 and 24 real values, so a count of 0 means no exports rather than
    // missing data.
    if (ex && ex->avail >= 40) {
      info.export_count = std::max(file.u32(ex->offset + 20), file.u32(ex->offset + 24));
    }
  }

  const auto [rsrc_rva, rsrc_size] = directory(2);
  if (rsrc_rva != 0 && rsrc_size != 0) {
    const auto version = find_version_resource(file, sections, rsrc_rva);
    VersionStrings vs;
    if (!version.empty()) read_string_tables(version, vs);
    if (vs.company_name) {
      const std::string& c = *vs.company_name;
      // "Foo/Bar/Baz" gives company "Foo" and brand "Bar/Baz". Without a slash, slash is npos and
      // substr takes the whole text as the company.
      const std::size_t slash = c.find('/');
      std::string company = trim_unicode(std::string_view(c).substr(0, slash));
      if (!company.empty()) info.company = std::move(company);
      if (slash != std::string::npos) {
        std::string brand = trim_unicode(std::string_view(c).substr(slash + 1));
        if (!brand.empty()) info.brand = std::move(brand);
      }
    }
    info.product_name = std::move(vs.product_name);
    info.file_version = std::move(vs.file_version);
    info.comments = std::move(vs.comments);
  }
  return info;
}

}  // namespace quibrel
