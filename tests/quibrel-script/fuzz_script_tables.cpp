// TEXT.DAT, FILE.DAT, POINT.DAT and MEM.DAT bytes through every reader, plus the code page
// detection and the operand lookups. The bytes go through the archive's read rule first, as the
// game files do: a zlib-wrapped input is inflated and the readers measure their budgets against
// the input's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quibrel-archive/inflate.h"
#include "quibrel-script/data_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel;
  auto read = unwrap_script_file("TEXT.DAT", std::vector<std::uint8_t>(data, data + size));
  if (!read) return 0;
  const std::vector<std::uint8_t> bytes = std::move(read).value();
  const std::span<const std::uint8_t> b(bytes);
  const std::optional<std::uint64_t> stored = size;
  constexpr std::uint32_t kKey = 0x6B3A91D5u;
  const std::vector<std::string> regs = {"a", "b"};
  if (auto t = TextTable::parse(b, TextEncoding::ShiftJis, kKey, stored)) {
    for (std::uint32_t op : {0u, 1u, 16u, 0x0FFFFFFFu, 0x10000001u, 0xFFFFFFFFu}) (void)t->get(op, regs);
    for (std::uint32_t off : t->offsets()) (void)t->get(off, regs);
  }
  if (auto f = FileTable::parse(b, TextEncoding::Gbk, kKey, stored)) {
    (void)f->get(0u, regs);
    (void)f->find("x");
  }
  if (auto p = parse_point_dat(b, kKey, stored)) {
    for (std::int64_t n = -1; n <= static_cast<std::int64_t>(p->size()) + 1 && n < 64; ++n) {
      (void)resolve_label(*p, 32, n);
    }
  }
  (void)parse_mem_dat(b, kKey, stored);
  (void)detect_text_encoding(b, TextEncoding::ShiftJis, kKey, stored);
  return 0;
}
