#include "quibrel-script/data_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "quibrel-core/path.h"
#include "quibrel-core/byte_order.h"

namespace quibrel {
namespace {

// How many decoded bytes a table may hold, per byte of the file as stored, plus a floor. Measured
// against the stored size, a zlib-wrapped table buys no more than a plain one of its size.
constexpr std::uint64_t kDecodedBytesPerStoredByte = 8;
constexpr std::uint64_t kDecodedBytesFloor = 1u << 20;

// The size the budget is measured against: the stored size when known (never above the bytes).
std::uint64_t stored_bytes(std::size_t size, std::optional<std::uint64_t> stored) {
  return stored ? std::min<std::uint64_t>(*stored, size) : size;
}

std::uint64_t decode_budget(std::uint64_t stored) { return kDecodedBytesPerStoredByte * stored + kDecodedBytesFloor; }

// The file with its scrambling undone: a copy only when it is marked.
class PlainFile {
 public:
  PlainFile(std::span<const std::uint8_t> raw, std::uint32_t key) : bytes_(raw) {
    if (is_scrambled_data_file(raw)) {
      copy_ = descrambled_data_file(raw, key);
      bytes_ = copy_;
    }
  }
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> copy_;
  std::span<const std::uint8_t> bytes_;
};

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

// Reads `count` words from offset 16; the count must fit in the file and, as decoded words, in the
// budget of the stored file.
Result<std::vector<std::uint32_t>> read_word_table(std::span<const std::uint8_t> raw, std::uint32_t key,
                                                   std::optional<std::uint64_t> stored_size, const char* magic,
                                                   const char* context) {
  const PlainFile plain(raw, key);
  const std::span<const std::uint8_t> b = plain.bytes();
  QBR_ASSIGN(const Header h, read_header(b, magic, context));
  if (h.count > (b.size() - kDataHeaderSize) / 4) return beyond(context, "count", h.count, 4, b.size());
  const std::uint64_t stored = stored_bytes(b.size(), stored_size);
  if (4 * std::uint64_t{h.count} > decode_budget(stored)) {
    return CoreError::invalid_script(
        context, fmt::format("count {} at 0x00000004 needs {} bytes, more than {} for a file of {} bytes", h.count,
                             4 * std::uint64_t{h.count}, decode_budget(stored), stored));
  }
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

Result<TextTable> TextTable::parse(std::span<const std::uint8_t> raw, TextEncoding enc, std::uint32_t key,
                                   std::optional<std::uint64_t> stored_size) {
  static constexpr const char* kContext = "TextTable::parse";
  const PlainFile plain(raw, key);
  const std::span<const std::uint8_t> b = plain.bytes();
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
  for (std::size_t i = 0; i < text_count; ++i) {
    const std::size_t at = kDataHeaderSize + 4 * (id_count + i);
    const std::uint32_t off = load_le32(b.data() + at);
    if (off < pool_start || off >= b.size()) {
      if (off >= b.size()) return beyond(kContext, "text offset", off, at, b.size());
      return CoreError::invalid_script(
          kContext, fmt::format("text offset {} at 0x{:08x} is before the text pool", off, at));
    }
    t.offsets_[i] = off;
  }
  t.by_offset_.resize(text_count);
  std::iota(t.by_offset_.begin(), t.by_offset_.end(), 0u);
  std::stable_sort(t.by_offset_.begin(), t.by_offset_.end(),
                   [&](std::uint32_t x, std::uint32_t y) { return t.offsets_[x] < t.offsets_[y]; });
  // Each distinct offset is decoded once and its entries share the text. Texts that start inside
  // another still cost their own copy, so a small file whose entries point into one long text
  // would need memory quadratic in its size: the decoded texts must stay within the budget of the
  // stored file. The raw length is counted before a text is decoded, so no single decode exceeds
  // the budget by more than the decoder's growth.
  const std::uint64_t stored = stored_bytes(b.size(), stored_size);
  const std::uint64_t budget = decode_budget(stored);
  std::uint64_t decoded_bytes = 0;
  t.text_of_.resize(text_count);
  for (std::size_t k = 0; k < text_count; ++k) {
    const std::uint32_t i = t.by_offset_[k];
    const std::uint32_t off = t.offsets_[i];
    if (k > 0 && t.offsets_[t.by_offset_[k - 1]] == off) {
      t.text_of_[i] = t.text_of_[t.by_offset_[k - 1]];
      continue;
    }
    const std::string_view piece = text_at(b, off);
    auto too_much = [&](std::uint64_t total) {
      return CoreError::invalid_script(
          kContext, fmt::format("texts up to entry {} at 0x{:08x} add up to {} bytes, more than {} for a file of {} "
                                "bytes", i, kDataHeaderSize + 4 * (id_count + i), total, budget, stored));
    };
    if (decoded_bytes + piece.size() > budget) return too_much(decoded_bytes + piece.size());
    t.texts_.push_back(decode(piece, enc));
    decoded_bytes += t.texts_.back().size();
    if (decoded_bytes > budget) return too_much(decoded_bytes);
    t.text_of_[i] = static_cast<std::uint32_t>(t.texts_.size() - 1);
  }
  return t;
}

std::vector<std::string> TextTable::texts() const {
  std::vector<std::string> out;
  out.reserve(text_of_.size());
  for (const std::uint32_t k : text_of_) out.push_back(texts_[k]);
  return out;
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
  if (it != by_offset_.end() && offsets_[*it] == operand) return {id_of(*it), text(*it)};
  if (operand < text_of_.size()) return {id_of(operand), text(operand)};
  return {0, {}};
}

// ---- FILE.DAT ----

Result<FileTable> FileTable::parse(std::span<const std::uint8_t> raw, TextEncoding enc, std::uint32_t key,
                                   std::optional<std::uint64_t> stored_size) {
  static constexpr const char* kContext = "FileTable::parse";
  const PlainFile plain(raw, key);
  const std::span<const std::uint8_t> b = plain.bytes();
  QBR_ASSIGN(const Header h, read_header(b, "FIL1", kContext));
  const std::size_t room = b.size() - kDataHeaderSize;
  if (h.second > room) return beyond(kContext, "pool size", h.second, 8, b.size());
  // Every name takes at least its NUL.
  if (h.count > h.second) return beyond(kContext, "count", h.count, 4, b.size());
  const std::uint64_t stored = stored_bytes(b.size(), stored_size);
  const std::uint64_t budget = decode_budget(stored);
  std::uint64_t decoded_bytes = 0;
  FileTable t;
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
    // Each name is read once, so only a zlib-wrapped file can go past the budget of its stored size.
    if (decoded_bytes + len > budget) {
      return CoreError::invalid_script(
          kContext, fmt::format("names up to {} at 0x{:08x} add up to {} bytes, more than {} for a file of {} bytes",
                                i, kDataHeaderSize + pos, decoded_bytes + len, budget, stored));
    }
    t.names_.push_back(decode(std::string_view(start, len), enc));
    decoded_bytes += t.names_.back().size();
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

Result<std::vector<std::uint32_t>> parse_point_dat(std::span<const std::uint8_t> bytes, std::uint32_t key,
                                                   std::optional<std::uint64_t> stored_size) {
  return read_word_table(bytes, key, stored_size, "PNT1", "parse_point_dat");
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

Result<std::vector<std::int32_t>> parse_mem_dat(std::span<const std::uint8_t> bytes, std::uint32_t key,
                                                std::optional<std::uint64_t> stored_size) {
  QBR_ASSIGN(auto words, read_word_table(bytes, key, stored_size, "MEM1", "parse_mem_dat"));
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

TextEncoding detect_text_encoding(std::span<const std::uint8_t> text_file, TextEncoding so_far, std::uint32_t key,
                                  std::optional<std::uint64_t> stored_size) {
  const PlainFile plain(text_file, key);
  const std::span<const std::uint8_t> b = plain.bytes();
  const std::span<const std::uint8_t> pool = text_pool(b);
  // A pool past the budget of the stored file cannot load as a table: not worth decoding twice.
  if (pool.size() > decode_budget(stored_bytes(b.size(), stored_size))) return so_far;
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
