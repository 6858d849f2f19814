// The script's data tables: TEXT.DAT (message texts), FILE.DAT (file names), POINT.DAT (labels)
// and MEM.DAT (start values).
//
// The four files share a 16-byte header: magic "TXT1" / "FIL1" / "PNT1" / "MEM1" (byte 0 is '$'
// when the file is scrambled), a count at 4, a second count or pool size at 8 and a zero word at
// 12. The body from offset 16 is what scrambling covers. All integers are LE 32-bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-script/scramble.h"

namespace quibrel {

inline constexpr std::size_t kDataHeaderSize = 16;

// Bit 28 of a text or file operand selects a string register; its index is operand & 0xEFFFFFFF
// (bit 31 stays, so a negative operand names no register).
inline constexpr std::uint32_t kStringRegisterBit = 0x10000000u;
inline constexpr std::uint32_t kStringRegisterIndexMask = 0xEFFFFFFFu;
// The operand that names no text (and, where a call says so, no file).
inline constexpr std::uint32_t kNoTextOperand = 0x0FFFFFFFu;

constexpr bool is_string_register_operand(std::uint32_t operand) noexcept {
  return (operand & kStringRegisterBit) != 0;
}

struct TextLookup {
  std::uint32_t id = 0;
  std::string text;
  bool operator==(const TextLookup&) const = default;
};

// TEXT.DAT: text_count at 4, id_count at 8 (at most text_count); then id_count ids, text_count
// text offsets from the file start, and a pool of NUL-terminated texts in the game's code page.
class TextTable {
 public:
  // InvalidScript "TextTable::parse" for a malformed file. Texts are decoded to UTF-8, each distinct
  // offset once (entries with one offset share its text); the decoded texts may add up to 8 bytes
  // per byte of the file as stored (`stored_size`, when a zlib-wrapped file came inflated; else
  // the bytes given) plus 1 MiB, so entries pointing into one long text cannot need memory
  // quadratic in the file.
  static Result<TextTable> parse(std::span<const std::uint8_t> bytes, TextEncoding enc,
                                 std::uint32_t key = kDefaultDataScrambleKey,
                                 std::optional<std::uint64_t> stored_size = std::nullopt);

  std::size_t size() const noexcept { return text_of_.size(); }
  std::size_t id_count() const noexcept { return ids_.size(); }
  // The decoded text of entry i (i below size()).
  const std::string& text(std::size_t index) const noexcept { return texts_[text_of_[index]]; }
  // A copy of every entry's text in table order (for tools and tests).
  std::vector<std::string> texts() const;
  const std::vector<std::uint32_t>& offsets() const noexcept { return offsets_; }
  const std::vector<std::uint32_t>& ids() const noexcept { return ids_; }
  // The id of entry i: its listed id, or i itself past the end of the id list.
  std::uint32_t id_of(std::size_t index) const noexcept;

  // (text id, text) of an operand; never fails:
  // - a string register gives id 0 and its text (empty when out of range);
  // - 0x0FFFFFFF gives (0, "");
  // - the entry whose byte offset equals the operand;
  // - else, below the entry count, the entry with that index;
  // - else (0, "").
  TextLookup get(std::uint32_t operand, std::span<const std::string> string_regs) const;
  TextLookup get(std::int32_t operand, std::span<const std::string> string_regs) const {
    return get(static_cast<std::uint32_t>(operand), string_regs);
  }

 private:
  std::vector<std::string> texts_;      // one per distinct offset
  std::vector<std::uint32_t> text_of_;  // entry -> its text in texts_
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint32_t> by_offset_;  // entry indices sorted by (offset, index)
};

// FILE.DAT: count at 4, pool size at 8; then the pool of count NUL-terminated names.
class FileTable {
 public:
  // InvalidScript "FileTable::parse" for a malformed file, also when the decoded names add up to
  // more than the budget of the stored file (as for TextTable).
  static Result<FileTable> parse(std::span<const std::uint8_t> bytes, TextEncoding enc,
                                 std::uint32_t key = kDefaultDataScrambleKey,
                                 std::optional<std::uint64_t> stored_size = std::nullopt);
  static FileTable from_names(std::vector<std::string> names);

  std::size_t size() const noexcept { return names_.size(); }
  const std::vector<std::string>& names() const noexcept { return names_; }

  // A string register gives its text (empty when out of range); otherwise the entry at that
  // index, or nullopt when the index is not below the count.
  std::optional<std::string> get(std::uint32_t operand, std::span<const std::string> string_regs) const;
  std::optional<std::string> get(std::int32_t operand, std::span<const std::string> string_regs) const {
    return get(static_cast<std::uint32_t>(operand), string_regs);
  }
  // Index of the first entry equal to name, ASCII case-insensitively.
  std::optional<std::size_t> find(std::string_view name) const noexcept;

 private:
  std::vector<std::string> names_;
};

// The POINT.DAT value of an entry without a target.
inline constexpr std::uint32_t kNoLabelTarget = 0xFFFFFFFFu;

// POINT.DAT: count at 4; then count code offsets from the code base. InvalidScript
// "parse_point_dat" for a malformed file, also when the words need more than the budget of the
// stored file (as for TextTable).
Result<std::vector<std::uint32_t>> parse_point_dat(std::span<const std::uint8_t> bytes,
                                                   std::uint32_t key = kDefaultDataScrambleKey,
                                                   std::optional<std::uint64_t> stored_size = std::nullopt);

// A script label n: 0 is the code base; n in 1..size is entry (size - n) plus the code base;
// a negative n, one above the size or an entry without a target does not resolve.
std::optional<std::uint32_t> resolve_label(std::span<const std::uint32_t> labels, std::uint32_t code_base,
                                           std::int64_t n) noexcept;

// MEM.DAT: count at 4; then count i32 values. InvalidScript "parse_mem_dat" for a malformed file,
// with the budget of parse_point_dat.
Result<std::vector<std::int32_t>> parse_mem_dat(std::span<const std::uint8_t> bytes,
                                                std::uint32_t key = kDefaultDataScrambleKey,
                                                std::optional<std::uint64_t> stored_size = std::nullopt);

// The code page of a TEXT.DAT, refined from the encoding found so far; never fails:
// the text pool (descrambled when marked) is UTF-8 when valid UTF-8 with a multi-byte sequence;
// else the one of cp932 and gbk that decodes it with fewer errors; on a tie or for pure ASCII the
// given encoding stays; so does it for a pool past the TextTable budget of the stored file.
TextEncoding detect_text_encoding(std::span<const std::uint8_t> text_file, TextEncoding so_far,
                                  std::uint32_t key = kDefaultDataScrambleKey,
                                  std::optional<std::uint64_t> stored_size = std::nullopt);

}  // namespace quibrel
