/*
 * Decodes the list text, cuts it into trimmed lines and marks each kept path that is absolute or
 * climbs through a parent component. A refused path still yields an entry, so the caller can
 * report it in its place.
 */
#include "quibrel-archive/archive_list.h"

#include "quibrel-core/path.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel {

bool is_absolute_name(std::string_view name) noexcept {
  name = trim_ascii(name);
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  const char c = name[0];
  return name.size() >= 2 && name[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

bool has_parent_component(std::string_view name) noexcept {
  std::size_t start = 0;
  // The bound is inclusive so that a name ending in a separator gets one last empty component;
  // after the final piece start becomes size + 1 and the loop ends.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (trim_ascii(name.substr(start, end - start)) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::vector<ArchiveListEntry> parse_archive_list(std::span<const std::uint8_t> bytes) {
  const std::string text = decode_text(bytes, TextEncoding::ShiftJis);
  std::vector<ArchiveListEntry> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = trim_ascii(std::string_view(text).substr(start, end - start));
    // A CRLF pair ends two lines; the empty one between is dropped below.
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    ArchiveListEntry e;
    e.path = std::string(line);
    if (is_absolute_name(line)) {
      e.refusal = "absolute path refused";
    } else if (has_parent_component(line)) {
      e.refusal = "path leaves the game folder";
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quibrel
