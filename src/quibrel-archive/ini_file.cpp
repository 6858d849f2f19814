/*
 * Turns INI bytes into a map of sections and answers lookups from it. Text is decoded before it is
 * split, because the second byte of a cp932 character can equal an ASCII one such as ']' (0x5D).
 * parse lower-cases section and key names and get lower-cases its arguments, so the two must keep
 * folding the same way.
 */
#include "quibrel-archive/ini_file.h"

#include "quibrel-core/path.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel {
namespace {

std::string decode_ini(std::span<const std::uint8_t> bytes, bool alternative_order) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    const auto rest = bytes.subspan(3);
    return sanitize_utf8(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  }
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The order matters because some bytes are valid both ways: C3 A9 is one accented letter in
  // UTF-8 but two half-width katakana in cp932.
  if (!alternative_order) {
    if (is_valid_utf8(raw)) return std::string(raw);
    return decode_text(bytes, TextEncoding::ShiftJis);
  }
  if (auto strict = decode_text_strict(bytes, TextEncoding::ShiftJis)) return std::move(*strict);
  return sanitize_utf8(raw);
}

}  // namespace

IniFile IniFile::parse(std::string_view bytes, bool alternative_order) {
  return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
               alternative_order);
}

IniFile IniFile::parse(std::span<const std::uint8_t> bytes, bool alternative_order) {
  const std::string text = decode_ini(bytes, alternative_order);
  IniFile ini;
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = trim_ascii(std::string_view(text).substr(start, end - start));
    // CRLF yields an extra empty line between its two characters, which the next test drops.
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = ascii_lowercase(trim_ascii(line.substr(1, line.size() - 2)));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = ascii_lowercase(trim_ascii(line.substr(0, eq)));
    // The first '=' splits, so a=b=c stores b=c under a. A repeated key keeps its last value, a
    // repeated section header continues the earlier section, and a header without keys leaves no
    // entry.
    ini.sections_[section][std::move(key)] = std::string(trim_ascii(line.substr(eq + 1)));
  }
  return ini;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
  const auto s = sections_.find(ascii_lowercase(section));
  if (s == sections_.end()) return std::nullopt;
  const auto k = s->second.find(ascii_lowercase(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

}  // namespace quibrel
