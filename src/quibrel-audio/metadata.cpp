/*
 * Turns two kinds of sound metadata into usable data: comma-separated text tables of loop points,
 * and .mix files made of fixed-size name records. The table parser decodes the bytes to text,
 * walks it line by line and stores entries under the key built by normalize_sound_key; get()
 * builds its key the same way, so storing and looking up must keep sharing that function. Unusable
 * table lines are dropped silently, while a .mix file of the wrong size is an error. Both parsers
 * trim names as UTF-8, so trimming has to come after decoding.
 */
#include "quibrel-audio/metadata.h"

#include <fmt/format.h>

#include <cstring>

#include "quibrel-core/number_text.h"
#include "quibrel-core/path.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel {
namespace {

constexpr std::size_t kMixMaxRecords = 8;
constexpr std::size_t kMixWideRecord = 64;
constexpr std::size_t kMixNarrowRecord = 32;

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that ends at `end` (exclusive), at least 1.
std::size_t last_char_length(std::string_view s) noexcept {
  // Steps back over continuation bytes (10xxxxxx), stopping at 4 because no UTF-8 sequence is
  // longer. For U+3000, stored as E3 80 80, n goes 1, 2, 3 and stops at E3.
  std::size_t n = 1;
  while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::string_view trim_chars(std::string_view s, char c) noexcept {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// An unsigned 32-bit decimal: an optional '+' then digits only; anything else reads as 0.
std::uint32_t parse_u32_field(std::string_view s) noexcept { return parse_u32_decimal(s).value_or(0); }

std::string decode_utf16le_units(std::span<const std::uint8_t> bytes) {
  std::vector<char16_t> units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    // The first zero unit ends the name; whatever follows it in the record is ignored.
    if (u == 0) break;
    units.push_back(u);
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A half without its partner becomes U+FFFD below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) noexcept {
  for (;;) {
    std::size_t pos = 0;
    const auto cp = next_code_point(s, pos);
    // A decode that consumed nothing must end the loop, since removing zero bytes would repeat it
    // forever.
    if (!cp || pos == 0 || !is_unicode_space(*cp)) break;
    s.remove_prefix(pos);
  }
  while (!s.empty()) {
    const std::size_t n = last_char_length(s);
    std::size_t pos = 0;
    const std::string_view tail = s.substr(s.size() - n);
    const auto cp = next_code_point(tail, pos);
    // The tail must decode as one character filling exactly n bytes; otherwise trimming stops and
    // the bytes stay.
    if (!cp || pos != n || !is_unicode_space(*cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string normalize_sound_key(std::string_view name) {
  std::string key = normalize_path(name);
  const std::size_t slash = key.rfind('/');
  if (slash != std::string::npos) key.erase(0, slash + 1);
  auto ends_with = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // At most one extension comes off, so "a.ogg.wav" is keyed as "a.ogg".
  if (ends_with(".ogg") || ends_with(".wav")) key.resize(key.size() - 4);
  return key;
}

SoundTable SoundTable::parse(std::string_view bytes) {
  return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

SoundTable SoundTable::parse(std::span<const std::uint8_t> bytes) {
  SoundTable table;
  std::string text;
  // A UTF-8 byte order mark selects UTF-8 and is cut off, or it would become part of the first
  // line; without one the table is read as Shift-JIS.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    text = sanitize_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 3, bytes.size() - 3));
  } else {
    text = decode_text(bytes, TextEncoding::ShiftJis);
  }
  // The line, field and name views below all point into `text`, which must stay unchanged until
  // the loop ends.
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.empty() || line.starts_with("//") || line.starts_with('#') || line.starts_with(';')) continue;
    if (const std::size_t c = line.find("//"); c != std::string_view::npos) {
      line = trim_unicode_space(line.substr(0, c));
    }
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      const std::size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    // Fields past the fourth are ignored.
    if (fields.size() < 4) continue;
    const std::string_view name = trim_unicode_space(trim_chars(trim_chars(fields[0], '"'), '\''));
    if (name.empty()) continue;
    SoundTableEntry entry{std::string(name),
                          LoopPoints{parse_u32_field(fields[1]), parse_u32_field(fields[2]),
                                     parse_u32_field(fields[3]), true}};
    // The key is normalised but the entry keeps the name's own spelling. When two lines share a
    // key, the later one wins.
    table.entries_.insert_or_assign(normalize_sound_key(name), std::move(entry));
  }
  return table;
}

std::optional<SoundTableEntry> SoundTable::get(std::string_view name) const {
  const auto it = entries_.find(normalize_sound_key(name));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

Result<std::vector<std::string>> parse_mix_file(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> names;
  if (bytes.empty()) return names;
  const std::size_t size = bytes.size();
  // Wide records are recognised by the first two UTF-16LE units each having a non-zero low byte
  // and a zero high byte, as in "b\0g\0". The size test comes first and keeps the byte reads in
  // range.
  const bool wide = size >= kMixWideRecord && size % kMixWideRecord == 0 && bytes[0] != 0 && bytes[1] == 0 &&
                    bytes[2] != 0 && bytes[3] == 0;
  const std::size_t record = wide ? kMixWideRecord : kMixNarrowRecord;
  if (!wide && size % kMixNarrowRecord != 0) {
    return CoreError::invalid_audio("parse_mix_list",
                                    fmt::format("unexpected .mix file size {} (not a multiple of 32)", size));
  }
  // Records past the eighth are ignored: 640 bytes of wide records hold 10, of which 8 are read.
  const std::size_t count = std::min(size / record, kMixMaxRecords);
  for (std::size_t i = 0; i < count; ++i) {
    const auto rec = bytes.subspan(i * record, record);
    const std::string text = wide ? decode_utf16le_units(rec) : decode_text(rec, TextEncoding::ShiftJis);
    const std::string_view trimmed = trim_unicode_space(text);
    // Blank records are left out, so an index in the result need not match the record's position
    // in the file.
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  return names;
}

}  // namespace quibrel
