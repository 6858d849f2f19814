#include "quibrel-script/syscall_catalogue.h"

#include <algorithm>

namespace quibrel {
namespace {

constexpr SyscallInfo kRows[] = {
#include "quibrel-script/syscall_table.inc"
};

}  // namespace

const std::span<const SyscallInfo> SYSCALL_TABLE{kRows};

const SyscallColumn& SyscallInfo::column_for(ScriptEra era) const noexcept {
  switch (era) {
    case ScriptEra::Era0: return columns[0];
    case ScriptEra::Era1: return columns[1];
    case ScriptEra::Era2: return columns[2];
    case ScriptEra::Era3a:
    case ScriptEra::Era3b: return columns[3].present ? columns[3] : columns[2];
  }
  return columns[0];
}

std::optional<std::uint8_t> SyscallInfo::count_for(ScriptEra era) const noexcept {
  if (static_cast<int>(era) < static_cast<int>(first_era)) return std::nullopt;
  const SyscallColumn& c = column_for(era);
  if (!c.present || !c.has_count) return std::nullopt;
  return std::min(c.count, kMaxSyscallArgs);
}

bool SyscallInfo::exists_in(ScriptEra era) const noexcept {
  if (static_cast<int>(era) < static_cast<int>(first_era)) return false;
  const int col = std::min(static_cast<int>(era), 3);
  return columns[static_cast<std::size_t>(col)].present;
}

const SyscallInfo* find_syscall(SyscallId id) noexcept {
  auto it = std::lower_bound(std::begin(kRows), std::end(kRows), id,
                             [](const SyscallInfo& s, SyscallId v) { return s.id() < v; });
  if (it == std::end(kRows) || it->id() != id) return nullptr;
  return &*it;
}

const SyscallInfo* find_syscall_by_name(std::string_view name) noexcept {
  const SyscallInfo* found = nullptr;
  for (const SyscallInfo& s : kRows) {
    if (s.name != name) continue;
    if (found) return nullptr;
    found = &s;
  }
  return found;
}

}  // namespace quibrel
