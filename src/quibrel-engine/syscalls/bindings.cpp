/*
 * Turns the text of extra syscall rows into checked records, and builds the name-to-id map through
 * which handlers are bound for one script era. The value parsers return nullopt on malformed text,
 * and parse_catalogue_rows turns the first failure into an error that names its line.
 * SyscallBindings::build takes the catalogue first and the extra rows second, so an extra row wins
 * where names meet.
 */
#include "quibrel-engine/syscalls/bindings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "quibrel-core/path.h"

namespace quibrel {
namespace {

constexpr std::array<std::string_view, 9> kHeader = {"group", "number", "name", "first_era", "era0",
                                                     "era1",  "era2",   "era3", "returns_value"};

// At most ten fields come out: after nine splits the rest of the line becomes the tenth. The views
// point into the caller's text.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos || out.size() == 9) {  // the remark keeps its commas
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

// Takes one or two hex digits with an optional prefix: "0x1F" gives 1 * 16 + 15 = 31. A bare "0x"
// is too short to lose its prefix and fails at the x.
std::optional<std::uint8_t> parse_hex_byte(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty() || s.size() > 2) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Setting bit 0x20 lowers an ASCII letter, so 'F' and 'f' both give 15.
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return static_cast<std::uint8_t>(v);
}

bool is_name(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The two flags keep three cases apart: '-' sets neither, '?' sets the first alone, and a number
// sets both and fills the count.
std::optional<SyscallColumn> parse_column(std::string_view s) {
  if (s == "-") return SyscallColumn{false, false, 0};
  if (s == "?") return SyscallColumn{true, false, 0};
  // Three digits at most keep v at 999 or less, so it cannot overflow before the test against 255.
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return SyscallColumn{true, true, static_cast<std::uint8_t>(v)};
}

}  // namespace

Result<std::vector<CatalogueRow>> parse_catalogue_rows(std::string_view text) {
  std::vector<CatalogueRow> rows;
  std::set<SyscallId> ids;
  bool header_seen = false;
  // Skipped lines are counted too, so the number in an error matches the line in the text.
  std::size_t line_no = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline ends with the text; start then lies past the size and the loop
    // stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only a '#' in the first column skips a line; one after spaces is parsed as data.
    if (line.empty() || line[0] == '#' || trim_ascii(line).empty()) continue;
    auto bad = [&](std::string_view why) {
      return CoreError::invalid_config(fmt::format("syscall rows, line {}: {}", line_no, why));
    };
    const auto f = split_fields(line);
    if (!header_seen) {
      // Only the first nine titles are compared, so a remark column may have any title. The size
      // test comes first because std::equal reads nine elements of f.
      if (f.size() < kHeader.size() || !std::equal(kHeader.begin(), kHeader.end(), f.begin(),
                                                   [](std::string_view a, std::string_view b) { return a == trim_ascii(b); })) {
        return bad(fmt::format("the header must begin with {}", fmt::join(kHeader, ",")));
      }
      header_seen = true;
      continue;
    }
    if (f.size() < 9) return bad("fewer than 9 fields");
    CatalogueRow row;
    row.line = line_no;
    const auto g = parse_hex_byte(trim_ascii(f[0]));
    const auto n = parse_hex_byte(trim_ascii(f[1]));
    if (!g || !n) return bad("group and number must be hex values up to 0xff");
    row.name = std::string(trim_ascii(f[2]));
    if (!is_name(row.name)) return bad(fmt::format("bad name '{}'", row.name));
    const auto era = script_era_from_name(trim_ascii(f[3]));
    if (!era) return bad(fmt::format("bad first era '{}'", trim_ascii(f[3])));
    row.info.group = *g;
    row.info.number = *n;
    row.info.first_era = *era;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto c = parse_column(trim_ascii(f[4 + i]));
      if (!c) return bad(fmt::format("bad argument count '{}'", trim_ascii(f[4 + i])));
      row.info.columns[i] = *c;
    }
    const std::string_view rv = trim_ascii(f[8]);
    if (rv != "0" && rv != "1") return bad("returns_value must be 0 or 1");
    row.info.returns_value = rv == "1";
    // Ids are compared after parsing, so "a" and "0x0A" count as the same number.
    if (!ids.insert(row.info.id()).second) {
      return bad(fmt::format("id {:02x}:{:02x} repeats", row.info.group, row.info.number));
    }
    rows.push_back(std::move(row));
  }
  if (!header_seen) return CoreError::invalid_config("syscall rows: no header line");
  return rows;
}

SyscallBindings SyscallBindings::build(ScriptEra era, std::span<const CatalogueRow> extra) {
  SyscallBindings b;
  for (const SyscallInfo& s : SYSCALL_TABLE) {
    if (!s.exists_in(era)) continue;
    // Compares addresses, not contents: an entry is bound only if looking up its name leads back
    // to that very entry.
    if (find_syscall_by_name(s.name) != &s) continue;  // generic names stay unbound
    b.by_name_.emplace(std::string(s.name), s.id());
  }
  for (const CatalogueRow& r : extra) {
    if (!r.info.exists_in(era)) continue;
    // Replaces a catalogue binding of the same name, where emplace would have kept the old one.
    b.by_name_.insert_or_assign(r.name, r.info.id());
    b.extra_returns_[r.info.id()] = r.info.returns_value;
  }
  return b;
}

std::optional<SyscallId> SyscallBindings::id_of(std::string_view name) const {
  // std::less<> lets the map be searched with a string_view, without building a std::string.
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

bool SyscallBindings::returns_value(SyscallId id) const noexcept {
  if (auto it = extra_returns_.find(id); it != extra_returns_.end()) return it->second;
  const SyscallInfo* s = find_syscall(id);
  return s && s->returns_value;
}

}  // namespace quibrel
