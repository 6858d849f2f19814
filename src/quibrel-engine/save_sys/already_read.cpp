// The already-read record: FILE.DAT entries as two bits each in the system data's seen marks, any
// other name in the access entries.
#include <fmt/format.h>

#include <algorithm>

#include "quibrel-core/path.h"
#include "quibrel-engine/save_sys/save_state.h"

namespace quibrel {
namespace {

constexpr std::uint32_t kNameForm = 0x10000000;

// The name a file reference in the register form gives: none for a register beyond the list or an
// empty text.
std::optional<std::string_view> register_name(std::span<const std::string> regs, std::int32_t operand) {
  // Only the form bit is cleared, so 0x10000003 gives register 3. An operand of -1 carries the bit
  // too and leaves 0xefffffff, which the size check turns away.
  const std::uint32_t reg = static_cast<std::uint32_t>(operand) & ~kNameForm;
  if (reg >= regs.size() || regs[reg].empty()) return std::nullopt;
  return std::string_view(regs[reg]);
}

// Four entries share a byte, lowest bits first: index 6 is bits 4 and 5 of byte 1. Either bit set
// counts as seen, and an index past the end of the marks counts as unseen.
bool pair_seen(const std::vector<std::uint8_t>& marks, std::size_t index) noexcept {
  const std::size_t p = index / 4;
  return p < marks.size() && (marks[p] >> (2 * (index % 4)) & 3) != 0;
}

bool in_access(const std::vector<AccessEntry>& access, std::string_view name) {
  return std::any_of(access.begin(), access.end(), [&](const AccessEntry& a) { return ascii_iequals(a.name, name); });
}

bool is_web_address(std::string_view t) noexcept {
  return t.size() >= 4 && ascii_iequals(t.substr(0, 4), "http");
}

}  // namespace

bool SaveState::is_text_read(const FileTable& files, std::span<const std::string> string_regs,
                             std::int32_t operand) const {
  if (static_cast<std::uint32_t>(operand) & kNameForm) {
    const auto name = register_name(string_regs, operand);
    if (!name) return false;
    // A name the table knows may still have been recorded by name, so an unset pair falls through
    // to the access entries.
    if (const auto i = files.find(*name); i && pair_seen(system.seen_marks, *i)) return true;
    return in_access(access, *name);
  }
  if (operand < 0) return false;
  const auto index = static_cast<std::size_t>(operand);
  if (pair_seen(system.seen_marks, index)) return true;
  // Only an index inside the table has a name to look up. The marks were tested without that limit
  // because mark_read also accepts some indexes beyond the table.
  return index < files.size() && in_access(access, files.names()[index]);
}

void SaveState::mark_read(const FileTable& files, std::span<const std::string> string_regs, std::int32_t operand) {
  std::size_t index = 0;
  if (static_cast<std::uint32_t>(operand) & kNameForm) {
    const auto name = register_name(string_regs, operand);
    if (!name || is_web_address(*name)) return;
    const auto i = files.find(*name);
    if (!i) {
      mark_access_name(access, *name, 3);
      access_dirty = true;
      return;
    }
    index = *i;
  } else {
    if (operand < 0) return;
    index = static_cast<std::size_t>(operand);
  }
  // The bound caps the resize below: operand 0x6fffffff would otherwise ask for about 448 MiB of
  // marks.
  if (index >= std::max(files.size(), kMarkIndexFloor)) {
    if (!mark_refusal_logged_) {
      mark_refusal_logged_ = true;
      note(fmt::format("QuibREL save: seen mark of file {} refused (outside the file table)", index));
    }
    return;
  }
  const std::size_t p = index / 4;
  const unsigned shift = 2 * (index % 4);
  std::vector<std::uint8_t>& marks = system.seen_marks;
  if (marks.size() <= p) marks.resize(p + 1, 0);
  const std::uint8_t b = marks[p];
  // 00 and 10 (upper bit first) become 11; 01 and 11 stay.
  const unsigned v = (b >> shift & 1) ? 1u : 3u;
  // Or-ing leaves the other three pairs of the byte alone: index 6 in a zero byte has shift 4, so
  // v = 3 gives 0x30.
  marks[p] = static_cast<std::uint8_t>(b | v << shift);
  system_dirty = true;
}

}  // namespace quibrel
