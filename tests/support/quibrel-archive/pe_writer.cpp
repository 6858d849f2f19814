#include "quibrel-archive/pe_writer.h"

#include <cstring>

namespace quibrel::test {
namespace {

class Buf {
 public:
  std::vector<std::uint8_t> b;
  std::size_t size() const { return b.size(); }
  void u8(std::uint8_t v) { b.push_back(v); }
  void u16(std::uint16_t v) { u8(static_cast<std::uint8_t>(v)); u8(static_cast<std::uint8_t>(v >> 8)); }
  void u32(std::uint32_t v) { u16(static_cast<std::uint16_t>(v)); u16(static_cast<std::uint16_t>(v >> 16)); }
  void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v)); u32(static_cast<std::uint32_t>(v >> 32)); }
  void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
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
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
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
  n.u16(0);
  n.u16(value_length);
  n.u16(type);
  for (std::uint16_t u : utf16(key)) n.u16(u);
  n.u16(0);
  n.align(4);
  n.append(value);
  for (const auto& c : children) {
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
  return node("VS_VERSION_INFO", fixed.b, static_cast<std::uint16_t>(fixed.size()), 0, top);
}

}  // namespace

std::vector<std::uint8_t> write_pe(const PeSpec& desc) {
  constexpr std::uint32_t kSectionVa = 0x1000;
  constexpr std::uint32_t kRawPtr = 0x400;
  constexpr std::uint32_t kExportAt = 0;      // offset within the section
  constexpr std::uint32_t kRsrcAt = 0x40;

  // Section contents.
  Buf sec;
  sec.zeros(kRsrcAt);
  if (desc.export_functions) {
    sec.put32(kExportAt + 20, *desc.export_functions);
    sec.put32(kExportAt + 24, desc.export_names);
  }
  std::uint32_t rsrc_size = 0;
  if (desc.with_version) {
    const auto ver = version_resource(desc);
    // root dir -> type 16 -> name 1 -> lang 0x411 -> data entry -> bytes
    auto dir = [&](std::uint32_t id, std::uint32_t target) {
      sec.u32(0); sec.u32(0); sec.u16(0); sec.u16(0); sec.u16(0); sec.u16(1);
      sec.u32(id);
      sec.u32(target);
    };
    const std::uint32_t base = static_cast<std::uint32_t>(sec.size());
    dir(16, 0x80000000u | 24);
    dir(1, 0x80000000u | 48);
    dir(0x411, 72);
    sec.u32(kSectionVa + base + 88);  // data RVA
    sec.u32(static_cast<std::uint32_t>(ver.size()));
    sec.u32(0);
    sec.u32(0);
    sec.append(ver);
    rsrc_size = static_cast<std::uint32_t>(sec.size() - base);
  }
  sec.align(0x200);

  Buf f;
  f.u8('M'); f.u8('Z');
  f.pad_to(0x3C);
  f.u32(0x40);
  f.pad_to(0x40);
  f.u8('P'); f.u8('E'); f.u8(0); f.u8(0);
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
  for (int i = 0; i < 16; ++i) {
    if (i == 0 && desc.export_functions) {
      f.u32(kSectionVa + kExportAt);
      f.u32(desc.export_dir_size);
    } else if (i == 2 && desc.with_version) {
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
  f.u32(static_cast<std::uint32_t>(sec.size()));  // SizeOfRawData
  f.u32(kRawPtr);
  f.zeros(12);
  f.u32(0x40000040);
  f.pad_to(kRawPtr);
  f.append(sec.b);
  return f.b;
}

}  // namespace quibrel::test
