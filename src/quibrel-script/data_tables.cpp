#include "quibrel-script/data_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "quibrel-core/path.h"
#include "quibrel-core/byte_order.h"

namespace quibrel {
namespace {

// How many text bytes the entries of a TEXT.DAT may add up to, per byte of the file, plus a floor.
constexpr std::uint64_t kTextBytesPerFileByte = 8;
constexpr std::uint64_t kTextBytesFloor = 1u << 20;

struct Header {
  std::uint32_t count = 0;
  std::uint32_t second = 0;
};

// Checks the magic (byte 0 may be '$') and reads the two header counts of a descrambled file.
Result<Header> read_header(std::span<const std::uint8_t> b, const char* magic, const char* context) {
  if (b.size() < kDataHeaderSize) {
    return CoreError::invalid_script(context, fmt::format("file too short ({} bytes, header needs {})",
                                                          b.size(), kDataHeaderSize));
  }
  if ((b[0] != static_cast<std::uint8_t>(magic[0]) && b[0] != kScrambleMark) ||
      std::memcmp(b.data() + 1, magic + 1, 3) != 0) {
    return CoreError::invalid_script(context, fmt::format("bad magic at 0x00000000 (expected \"{}\")", magic));
  }
  return Header{load_le32(b.data() + 4), load_le32(b.data() + 8)};
}

CoreError beyond(const char* context, std::string_view what, std::uint64_t value, std::size_t at,
                 std::size_t size) {
  return CoreError::invalid_script(
      context, fmt::format("{} {} at 0x{:08x} is beyond the file ({} bytes)", what, value, at, size));
}

// Reads `count` words from offset 16; the count must fit in the file.
Result<std::vector<std::uint32_t>> read_word_table(std::span<const std::uint8_t> raw, std::uint32_t key,
                                                   const char* magic, const char* context) {
  const std::vector<std::uint8_t> b = descrambled_data_file(raw, key);
  QBR_ASSIGN(const Header h, read_header(b, magic, context));
  if (h.count > (b.size() - kDataHeaderSize) / 4) return beyond(context, "count", h.count, 4, b.size());
  std::vector<std::uint32_t> out(h.count);
  for (std::size_t i = 0; i < h.count; ++i) out[i] = load_le32(b.data() + kDataHeaderSize + 4 * i);
  return out;
}

std::string_view text_at(std::span<const std::uint8_t> b, std::size_t off) {
  const auto* start = reinterpret_cast<const char*>(b.data() + off);
  const std::size_t max = b.size() - off;
  const void* nul = std::memchr(start, 0, max);
  return {start, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : max};
}

std::string decode(std::string_view bytes, TextEncoding enc) { return decode_text(bytes, enc); }

}  // namespace

// ---- TEXT.DAT ----

Result<TextTable> TextTable::parse(std::span<const std::uint8_t> raw, TextEncoding enc, std::uint32_t key) {
  static constexpr const char* kContext = "TextTable::parse";
  const std::vector<std::uint8_t> b = descrambled_data_file(raw, key);
  QBR_ASSIGN(const Header h, read_header(b, "TXT1", kContext));
  const std::uint32_t text_count = h.count;
  const std::uint32_t id_count = h.second;
  const std::size_t body_words = (b.size() - kDataHeaderSize) / 4;
  if (text_count > body_words) return beyond(kContext, "text count", text_count, 4, b.size());
  if (id_count > text_count) {
    return CoreError::invalid_script(
        kContext, fmt::format("id count {} at 0x00000008 is above the text count {}", id_count, text_count));
  }
  if (static_cast<std::uint64_t>(text_count) + id_count > body_words) {
    return beyond(kContext, "id count", id_count, 8, b.size());
  }
  const std::size_t pool_start = kDataHeaderSize + 4 * (static_cast<std::size_t>(id_count) + text_count);
  TextTable t;
  t.ids_.resize(id_count);
  for (std::size_t i = 0; i < id_count; ++i) t.ids_[i] = load_le32(b.data() + kDataHeaderSize + 4 * i);
  t.offsets_.resize(text_count);
  t.texts_.reserve(text_count);
  // Entries may share a text or point into one, but every entry is a copy of its own: without a
  // limit a small file whose offsets all point at one long text would need memory quadratic in
  // its size.
  const std::uint64_t text_budget = kTextBytesPerFileByte * b.size() + kTextBytesFloor;
  std::uint64_t text_bytes = 0;
  for (std::size_t i = 0; i < text_count; ++i) {
    const std::size_t at = kDataHeaderSize + 4 * (id_count + i);
    const std::uint32_t off = load_le32(b.data() + at);
    if (off < pool_start || off >= b.size()) {
      if (off >= b.size()) return beyond(kContext, "text offset", off, at, b.size());
      return CoreError::invalid_script(
          kContext, fmt::format("text offset {} at 0x{:08x} is before the text pool", off, at));
    }
    const std::string_view piece = text_at(b, off);
    text_bytes += piece.size();
    if (text_bytes > text_budget) {
      return CoreError::invalid_script(
          kContext, fmt::format("texts up to entry {} at 0x{:08x} add up to {} bytes, more than {} for a "
                                "file of {} bytes", i, at, text_bytes, text_budget, b.size()));
    }
    t.offsets_[i] = off;
    t.texts_.push_back(decode(piece, enc));
  }
  t.by_offset_.resize(text_count);
  std::iota(t.by_offset_.begin(), t.by_offset_.end(), 0u);
  std::stable_sort(t.by_offset_.begin(), t.by_offset_.end(),
                   [&](std::uint32_t x, std::uint32_t y) { return t.offsets_[x] < t.offsets_[y]; });
  return t;
}

std::uint32_t TextTable::id_of(std::size_t index) const noexcept {
  return index < ids_.size() ? ids_[index] : static_cast<std::uint32_t>(index);
}

TextLookup TextTable::get(std::uint32_t operand, std::span<const std::string> string_regs) const {
  if (is_string_register_operand(operand)) {
    const std::uint32_t reg = operand & kStringRegisterIndexMask;
    if (reg < string_regs.size()) return {0, string_regs[reg]};
    return {0, {}};
  }
  if (operand == kNoTextOperand) return {0, {}};
  auto it = std::lower_bound(by_offset_.begin(), by_offset_.end(), operand,
                             [&](std::uint32_t idx, std::uint32_t v) { return offsets_[idx] < v; });
  if (it != by_offset_.end() && offsets_[*it] == operand) return {id_of(*it), texts_[*it]};
  if (operand < texts_.size()) return {id_of(operand), texts_[operand]};
  return {0, {}};
}

// ---- FILE.DAT ----

Result<FileTable> FileTable::parse(std::span<const std::uint8_t> raw, TextEncoding enc, std::uint32_t key) {
  static constexpr const char* kContext = "FileTable::parse";
  const std::vector<std::uint8_t> b = descrambled_data_file(raw, key);
  QBR_ASSIGN(const Header h, read_header(b, "FIL1", kContext));
  const std::size_t room = b.size() - kDataHeaderSize;
  if (h.second > room) return beyond(kContext, "pool size", h.second, 8, b.size());
  // Every name takes at least its NUL.
  if (h.count > h.second) return beyond(kContext, "count", h.count, 4, b.size());
  FileTable t;
  t.names_.reserve(h.count);
  const std::span<const std::uint8_t> pool(b.data() + kDataHeaderSize, h.second);
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < h.count; ++i) {
    const auto* start = reinterpret_cast<const char*>(pool.data() + pos);
    const void* nul = std::memchr(start, 0, pool.size() - pos);
    if (!nul) {
      return CoreError::invalid_script(
          kContext, fmt::format("name {} at 0x{:08x} runs past the pool", i, kDataHeaderSize + pos));
    }
    const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
    t.names_.push_back(decode(std::string_view(start, len), enc));
    pos += len + 1;
  }
  return t;
}

FileTable FileTable::from_names(std::vector<std::string> names) {
  FileTable t;
  t.names_ = std::move(names);
  return t;
}

std::optional<std::string> FileTable::get(std::uint32_t operand, std::span<const std::string> string_regs) const {
  if (is_string_register_operand(operand)) {
    const std::uint32_t reg = operand & kStringRegisterIndexMask;
    if (reg < string_regs.size()) return string_regs[reg];
    return std::string();
  }
  if (operand < names_.size()) return names_[operand];
  return std::nullopt;
}

std::optional<std::size_t> FileTable::find(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (ascii_iequals(names_[i], name)) return i;
  }
  return std::nullopt;
}

// ---- POINT.DAT, MEM.DAT ----

Result<std::vector<std::uint32_t>> parse_point_dat(std::span<const std::uint8_t> bytes, std::uint32_t key) {
  return read_word_table(bytes, key, "PNT1", "parse_point_dat");
}

std::optional<std::uint32_t> resolve_label(std::span<const std::uint32_t> labels, std::uint32_t code_base,
                                           std::int64_t n) noexcept {
  if (n == 0) return code_base;
  if (n < 0 || static_cast<std::uint64_t>(n) > labels.size()) return std::nullopt;
  const std::uint32_t entry = labels[labels.size() - static_cast<std::size_t>(n)];
  if (entry == kNoLabelTarget) return std::nullopt;
  const std::uint64_t pc = static_cast<std::uint64_t>(code_base) + entry;
  if (pc > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(pc);
}

Result<std::vector<std::int32_t>> parse_mem_dat(std::span<const std::uint8_t> bytes, std::uint32_t key) {
  QBR_ASSIGN(auto words, read_word_table(bytes, key, "MEM1", "parse_mem_dat"));
  std::vector<std::int32_t> out(words.size());
  std::transform(words.begin(), words.end(), out.begin(), [](std::uint32_t w) { return static_cast<std::int32_t>(w); });
  return out;
}

// ---- code page detection ----

namespace {

// The text pool of a TEXT.DAT (after the header and tables), or everything past the header when
// the tables do not fit.
std::span<const std::uint8_t> text_pool(std::span<const std::uint8_t> b) {
  if (b.size() < kDataHeaderSize) return b;
  const std::uint64_t tables = 4ull * (static_cast<std::uint64_t>(load_le32(b.data() + 4)) + load_le32(b.data() + 8));
  if (tables > b.size() - kDataHeaderSize) return b.subspan(kDataHeaderSize);
  return b.subspan(kDataHeaderSize + static_cast<std::size_t>(tables));
}

// Number of malformed sequences when each NUL-separated text is decoded in the code page.
std::size_t decode_errors(std::span<const std::uint8_t> pool, TextEncoding enc) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t errors = 0;
  std::size_t pos = 0;
  while (pos < pool.size()) {
    const std::string_view piece = text_at(pool, pos);
    pos += piece.size() + 1;
    if (piece.empty()) continue;
    const std::string s = decode_text(piece, enc);
    for (std::size_t at = s.find(kReplacement); at != std::string::npos; at = s.find(kReplacement, at + 3)) {
      ++errors;
    }
  }
  return errors;
}

}  // namespace

TextEncoding detect_text_encoding(std::span<const std::uint8_t> text_file, TextEncoding so_far, std::uint32_t key) {
  const std::vector<std::uint8_t> b = descrambled_data_file(text_file, key);
  const std::span<const std::uint8_t> pool = text_pool(b);
  const std::string_view view(reinterpret_cast<const char*>(pool.data()), pool.size());
  const bool ascii = std::all_of(pool.begin(), pool.end(), [](std::uint8_t c) { return c < 0x80; });
  if (ascii) return so_far;
  if (is_valid_utf8(view)) return TextEncoding::Utf8;
  const std::size_t sjis = decode_errors(pool, TextEncoding::ShiftJis);
  const std::size_t gbk = decode_errors(pool, TextEncoding::Gbk);
  if (sjis < gbk) return TextEncoding::ShiftJis;
  if (gbk < sjis) return TextEncoding::Gbk;
  return so_far;
}

}  // namespace quibrel
