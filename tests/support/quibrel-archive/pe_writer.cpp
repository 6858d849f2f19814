/*
 * Lays out a one-section PE image in memory from a PeSpec. write_pe builds the section first, with
 * the export directory at its start and the resource tree at 0x40, because the headers written
 * afterwards carry its sizes. version_resource nests node blocks into the version data, which
 * joins the caller's resources as type 16. resource_tree works out the offsets first and fills in
 * the entries afterwards, so its loops must walk the map in the same order. Faults alter the tree
 * while it is built, overwrite its fields later or shorten the raw size in the section header.
 */
#include "quibrel-archive/pe_writer.h"

#include <cstring>
#include <map>

namespace quibrel::test {
namespace {

// Byte buffer that stores integers low byte first. The u8 to u64 methods append, while put16 and
// put32 overwrite bytes that must already exist, as they do not grow the buffer.
class Buf {
 public:
  std::vector<std::uint8_t> b;
  std::size_t size() const { return b.size(); }
  void u8(std::uint8_t v) { b.push_back(v); }
  void u16(std::uint16_t v) { u8(static_cast<std::uint8_t>(v)); u8(static_cast<std::uint8_t>(v >> 8)); }
  void u32(std::uint32_t v) { u16(static_cast<std::uint16_t>(v)); u16(static_cast<std::uint16_t>(v >> 16)); }
  void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v)); u32(static_cast<std::uint32_t>(v >> 32)); }
  void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
  // The argument is a target size, not an amount, and a buffer that is already long enough stays
  // unchanged. From 5 bytes, pad_to(8) and align(4) both end at 8.
  void pad_to(std::size_t n) { if (b.size() < n) zeros(n - b.size()); }
  void align(std::size_t a) { while (b.size() % a) u8(0); }
  void put16(std::size_t at, std::uint16_t v) { b[at] = static_cast<std::uint8_t>(v); b[at + 1] = static_cast<std::uint8_t>(v >> 8); }
  void put32(std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i)); }
  void append(const std::vector<std::uint8_t>& o) { b.insert(b.end(), o.begin(), o.end()); }
};

// UTF-8 (BMP only is enough for tests; others become two units) -> UTF-16LE units.
std::vector<std::uint16_t> utf16(const std::string& s) {
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0) { cp = c & 0x07; n = 4; }
    else if (c >= 0xE0) { cp = c & 0x0F; n = 3; }
    else if (c >= 0xC0) { cp = c & 0x1F; n = 2; }
    // Each continuation byte adds six bits: E3 81 82 starts as 3, becomes 0xC1 and ends as 0x3042.
    // The check on i + k keeps a sequence cut short by the end of the string from reading past it.
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits give
      // 0xD83D and whose lower ten bits give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

// One version-resource node; children are already-built nodes.
std::vector<std::uint8_t> node(const std::string& key, const std::vector<std::uint8_t>& value,
                               std::uint16_t value_length, std::uint16_t type,
                               const std::vector<std::vector<std::uint8_t>>& children) {
  Buf n;
  // Placeholder for the node's total length, which is known only after the children have been
  // appended.
  n.u16(0);
  n.u16(value_length);
  n.u16(type);
  for (std::uint16_t u : utf16(key)) n.u16(u);
  n.u16(0);
  n.align(4);
  n.append(value);
  for (const auto& c : children) {
    // Padding goes before a child, so it counts in this node's length but not in the previous
    // child's. Starting each child on a multiple of four also keeps the alignment done inside the
    // child valid in the parent.
    n.align(4);
    n.append(c);
  }
  n.put16(0, static_cast<std::uint16_t>(n.size()));
  return n.b;
}

std::vector<std::uint8_t> version_resource(const PeSpec& desc) {
  std::vector<std::vector<std::uint8_t>> tables;
  for (const auto& table : desc.string_tables) {
    std::vector<std::vector<std::uint8_t>> strings;
    for (const auto& [k, v] : table) {
      Buf val;
      const auto units = utf16(v);
      for (std::uint16_t u : units) val.u16(u);
      val.u16(0);
      // The terminator is counted in both modes: the value "Ab" is recorded as 3 characters or as
      // 6 bytes.
      const auto len = static_cast<std::uint16_t>(desc.value_length_in_bytes ? val.size() : units.size() + 1);
      strings.push_back(node(k, val.b, len, 1, {}));
    }
    tables.push_back(node("041104b0", {}, 0, 1, strings));
  }
  Buf fixed;
  fixed.u32(0xFEEF04BD);
  fixed.u32(0x00010000);
  fixed.zeros(44);
  std::vector<std::vector<std::uint8_t>> top;
  top.push_back(node("StringFileInfo", {}, 0, 1, tables));
  // The fixed block's length is in bytes, 4 + 4 + 44 = 52, whatever value_length_in_bytes says.
  return node("VS_VERSION_INFO", fixed.b, static_cast<std::uint16_t>(fixed.size()), 0, top);
}


// The .rsrc tree at `base` (offset of the tree in the section), RVA of the section `va`.
// Returns the tree; `first_data_entry` receives the offset (in the tree) of the first data
// entry that is not RT_VERSION.
std::vector<std::uint8_t> resource_tree(const std::vector<PeResource>& all, const PeSpec& desc, std::uint32_t rva_base,
                                        std::size_t& first_data_entry) {
  // type key: (is named == false first? named entries come first) -> name -> languages
  struct TypeKey {
    bool id;  // false: named
    std::string label;
    std::uint32_t value;
    // Named types sort before ID types, the order a PE resource directory requires. Named keys
    // compare by label alone, so resources sharing a type_name land in one directory even if their
    // numeric types differ.
    bool operator<(const TypeKey& o) const {
      if (id != o.id) return !id;
      return id ? value < o.value : label < o.label;
    }
  };
  // The inner map sorts names by ID, while the vector keeps languages in input order. The pointers
  // refer into `all`, which must stay unchanged while the tree is in use.
  std::map<TypeKey, std::map<std::uint32_t, std::vector<const PeResource*>>> tree;
  for (const auto& r : all) {
    tree[TypeKey{r.type_name.empty(), r.type_name, r.type}][r.name].push_back(&r);
  }
  const std::uint32_t repeat = desc.entry_repeat == 0 ? 1 : desc.entry_repeat;
  // Layout: root, type directories, name directories, data entries, type-name strings, data.
  std::size_t at = 16 + 8 * (desc.root_padding_entries + tree.size());
  // Offsets are gathered in map order and later looked up by running index. With one ID type, one
  // name, one language and no padding or repeats, the type directory is at 24, the name directory
  // at 48, the data entry at 72 and the data at 88.
  std::vector<std::size_t> type_dirs, name_dirs, data_entries;
  for (const auto& [key, names] : tree) {
    type_dirs.push_back(at);
    at += 16 + 8 * repeat * names.size();
  }
  for (const auto& [key, names] : tree) {
    for (const auto& [name, langs] : names) {
      name_dirs.push_back(at);
      at += 16 + 8 * repeat * (langs.size() + (desc.fault == PeFault::LoopToRoot ? 1 : 0));
    }
  }
  for (const auto& [key, names] : tree) {
    for (const auto& [name, langs] : names) {
      for (std::size_t k = 0; k < langs.size(); ++k) {
        data_entries.push_back(at);
        at += 16;
      }
    }
  }
  std::vector<std::size_t> strings;
  for (const auto& [key, names] : tree) {
    strings.push_back(at);
    // A type name is a 16-bit unit count followed by the units, without a terminator, so a
    // four-letter label takes 2 + 8 = 10 bytes.
    if (!key.id) at += 2 + 2 * utf16(key.label).size();
  }
  Buf t;
  // Directories, data entries and strings get their full space now so that they can be overwritten
  // in place; resource data is appended behind them later.
  t.pad_to(at);
  auto dir = [&](std::size_t where, std::size_t named, std::size_t ids) {
    // Only the two entry counts of the 16-byte directory header are written; its other fields stay
    // zero.
    t.put16(where + 12, static_cast<std::uint16_t>(named));
    t.put16(where + 14, static_cast<std::uint16_t>(ids));
  };
  std::size_t named_types = 0;
  for (const auto& [key, names] : tree) named_types += key.id ? 0 : 1;
  // Padding entries are counted as ID entries, matching where they are written: after the named
  // types and before the real IDs.
  dir(0, named_types, tree.size() - named_types + desc.root_padding_entries);
  std::size_t e = 16;
  std::size_t ti = 0;
  for (const auto& [key, names] : tree) {
    if (!key.id) {
      // The high bit marks the first field as the offset of a name string and the second as the
      // offset of a subdirectory.
      t.put32(e, 0x80000000u | static_cast<std::uint32_t>(strings[ti]));
      t.put32(e + 4, 0x80000000u | static_cast<std::uint32_t>(type_dirs[ti]));
      e += 8;
    }
    // Advances for skipped types too, because strings and type_dirs hold a slot for every type.
    ++ti;
  }
  for (std::uint32_t p = 0; p < desc.root_padding_entries; ++p, e += 8) {
    t.put32(e, 0x7FFF);
    // All padding entries share the first type's directory. This needs a non-empty tree, which
    // write_pe ensures by calling only when there is at least one resource.
    t.put32(e + 4, 0x80000000u | static_cast<std::uint32_t>(type_dirs.front()));
  }
  ti = 0;
  for (const auto& [key, names] : tree) {
    if (key.id) {
      t.put32(e, key.value);
      t.put32(e + 4, 0x80000000u | static_cast<std::uint32_t>(type_dirs[ti]));
      e += 8;
    }
    ++ti;
  }
  std::vector<std::pair<std::size_t, const PeResource*>> data_order;
  std::size_t ni = 0, di = 0;
  ti = 0;
  for (const auto& [key, names] : tree) {
    dir(type_dirs[ti], 0, repeat * names.size());
    std::size_t te = type_dirs[ti] + 16;
    for (const auto& [name, langs] : names) {
      for (std::uint32_t r = 0; r < repeat; ++r, te += 8) {
        t.put32(te, name);
        t.put32(te + 4, 0x80000000u | static_cast<std::uint32_t>(name_dirs[ni]));
      }
      const std::size_t loops = desc.fault == PeFault::LoopToRoot ? 1 : 0;
      dir(name_dirs[ni], 0, repeat * (langs.size() + loops));
      std::size_t ne = name_dirs[ni] + 16;
      for (const PeResource* r : langs) {
        for (std::uint32_t k = 0; k < repeat; ++k, ne += 8) {
          t.put32(ne, r->language);
          // Without the high bit the offset leads to a data entry, which ends the descent.
          // Repeated entries share that one data entry.
          t.put32(ne + 4, static_cast<std::uint32_t>(data_entries[di]));
        }
        data_order.emplace_back(data_entries[di], r);
        ++di;
      }
      for (std::uint32_t k = 0; k < repeat * loops; ++k, ne += 8) {
        t.put32(ne, 0);
        // A subdirectory at offset 0 is the root itself, so following this entry closes a cycle.
        t.put32(ne + 4, 0x80000000u);
      }
      ++ni;
    }
    if (!key.id) {
      const auto units = utf16(key.label);
      t.put16(strings[ti], static_cast<std::uint16_t>(units.size()));
      for (std::size_t u = 0; u < units.size(); ++u) t.put16(strings[ti] + 2 + 2 * u, units[u]);
    }
    ++ti;
  }
  first_data_entry = 0;
  for (const auto& [entry, r] : data_order) {
    t.align(4);
    // Unlike the offsets above, this is an RVA. Data at tree offset 88 with rva_base 0x1040 is
    // recorded as 0x1098. The alignment has to come first, since the buffer's size gives the
    // address.
    t.put32(entry, rva_base + static_cast<std::uint32_t>(t.size()));
    t.put32(entry + 4, static_cast<std::uint32_t>(r->data.size()));
    // Zero can mean "none found" because the root directory occupies offset 0 and no data entry
    // can start there.
    if (first_data_entry == 0 && r->type != 16) first_data_entry = entry;
    t.append(r->data);
  }
  return t.b;
}

}  // namespace

std::vector<std::uint8_t> write_pe(const PeSpec& desc) {
  constexpr std::uint32_t kSectionVa = 0x1000;
  constexpr std::uint32_t kRawPtr = 0x400;
  constexpr std::uint32_t kExportAt = 0;      // offset within the section
  constexpr std::uint32_t kRsrcAt = 0x40;

  // Section contents.
  Buf sec;
  // The export area is reserved even when no export directory is asked for, which keeps the tree
  // at kRsrcAt.
  sec.zeros(kRsrcAt);
  if (desc.export_functions) {
    // Offsets 20 and 24 of an export directory hold its function and name counts; the rest stays
    // zero.
    sec.put32(kExportAt + 20, *desc.export_functions);
    sec.put32(kExportAt + 24, desc.export_names);
  }
  std::uint32_t rsrc_size = 0;
  const bool with_resources = desc.with_version || !desc.resources.empty();
  std::size_t first_data_entry = 0;
  if (with_resources) {
    std::vector<PeResource> all;
    if (desc.with_version) {
      const auto ver = version_resource(desc);
      all.push_back(PeResource{16, {}, 1, 0x411, ver});
    }
    all.insert(all.end(), desc.resources.begin(), desc.resources.end());
    const auto tree = resource_tree(all, desc, kSectionVa + kRsrcAt, first_data_entry);
    sec.append(tree);
    rsrc_size = static_cast<std::uint32_t>(tree.size());
    if (first_data_entry != 0 && desc.fault == PeFault::UnmappedDataRva) {
      // Adding kRsrcAt turns the tree offset into a section offset. The entry's first field is the
      // data's RVA and the next its size, so the two faults patch different fields. With only a
      // version resource there is no entry to patch.
      sec.put32(kRsrcAt + first_data_entry, 0x7FFF0000u);
    }
    if (first_data_entry != 0 && desc.fault == PeFault::DataPastEnd) {
      sec.put32(kRsrcAt + first_data_entry + 4, 0x7FFFFFFFu);
    }
  }
  sec.align(0x200);

  Buf f;
  f.u8('M'); f.u8('Z');
  f.pad_to(0x3C);
  // The field at 0x3C holds the file offset of the PE signature, which follows directly at 0x40.
  f.u32(0x40);
  f.pad_to(0x40);
  f.u8('P'); f.u8('E'); f.u8(0); f.u8(0);
  // The size is the fixed part plus 16 directories of 8 bytes: 96 + 128 = 224 for PE32 and 112 +
  // 128 = 240 for PE32+.
  const std::uint16_t opt_size = desc.pe32_plus ? 240 : 224;
  f.u16(desc.pe32_plus ? 0x8664 : 0x14C);
  f.u16(1);                     // sections
  f.u32(desc.time_date_stamp);
  f.u32(0); f.u32(0);
  f.u16(opt_size);
  f.u16(0x2102);
  const std::size_t opt = f.size();
  f.u16(desc.pe32_plus ? 0x20B : 0x10B);
  f.pad_to(opt + (desc.pe32_plus ? 108 : 92));
  f.u32(16);
  // Each turn must write exactly eight bytes, an RVA and a size, or the section table would not
  // start where opt_size says. Slot 0 is the export directory and slot 2 the resources.
  for (int i = 0; i < 16; ++i) {
    if (i == 0 && desc.export_functions) {
      f.u32(kSectionVa + kExportAt);
      f.u32(desc.export_dir_size);
    } else if (i == 2 && with_resources) {
      f.u32(kSectionVa + kRsrcAt);
      f.u32(rsrc_size);
    } else {
      f.u64(0);
    }
  }
  // Section table.
  const char name[8] = {'.', 'd', 'a', 't', 'a', 0, 0, 0};
  for (char c : name) f.u8(static_cast<std::uint8_t>(c));
  f.u32(static_cast<std::uint32_t>(sec.size()));  // VirtualSize
  f.u32(kSectionVa);
  // SizeOfRawData; ResourcesOutsideRaw stops it before the tree (the virtual size still covers it).
  f.u32(desc.fault == PeFault::ResourcesOutsideRaw ? kRsrcAt : static_cast<std::uint32_t>(sec.size()));
  f.u32(kRawPtr);
  f.zeros(12);
  f.u32(0x40000040);
  // The section's bytes must begin at the raw pointer recorded above; RVA 0x1040 is then found at
  // file offset 0x440.
  f.pad_to(kRawPtr);
  f.append(sec.b);
  return f.b;
}

}  // namespace quibrel::test
