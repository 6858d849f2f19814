// The syscall catalogue: for every engine call its name, group and number, the era it first
// appears in, its usual argument count in each of the four catalogue columns (Era0, Era1, Era2,
// Era3a and Era3b together) and whether a Continue(v) result reaches the script.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quibrel-script/script_era.h"

namespace quibrel {

// group << 16 | number.
using SyscallId = std::uint32_t;

constexpr SyscallId make_syscall_id(std::uint32_t group, std::uint32_t number) noexcept {
  return (group << 16) | (number & 0xFFFF);
}
constexpr std::uint32_t syscall_group(SyscallId id) noexcept { return id >> 16; }
constexpr std::uint32_t syscall_number(SyscallId id) noexcept { return id & 0xFFFF; }

// No more arguments than this are ever passed to a handler.
inline constexpr std::uint8_t kMaxSyscallArgs = 16;

struct SyscallColumn {
  bool present;    // the call exists in this column
  bool has_count;  // the count below is known
  std::uint8_t count;
};

struct SyscallInfo {
  std::string_view name;
  std::uint8_t group;
  std::uint8_t number;
  ScriptEra first_era;
  std::array<SyscallColumn, 4> columns;
  bool returns_value;

  constexpr SyscallId id() const noexcept { return make_syscall_id(group, number); }
  // The catalogue column of an era: eras 0-2 their own, Era3a/Era3b the fourth when present,
  // else the third.
  const SyscallColumn& column_for(ScriptEra era) const noexcept;
  // The argument count for the era, at most 16; nullopt when the catalogue gives none (the
  // script's own argc word decides) or when the era comes before the call's first era.
  std::optional<std::uint8_t> count_for(ScriptEra era) const noexcept;
  // True when the call exists in that era: not before its first era, and present in the era's own
  // column (Era3a and Era3b: the fourth).
  bool exists_in(ScriptEra era) const noexcept;
};

// Every catalogue entry, sorted by id.
extern const std::span<const SyscallInfo> SYSCALL_TABLE;

const SyscallInfo* find_syscall(SyscallId id) noexcept;
inline const SyscallInfo* find_syscall(std::uint32_t group, std::uint32_t number) noexcept {
  return find_syscall(make_syscall_id(group, number));
}
// Only a name that exactly one entry carries is found (generic names like "action" are not).
const SyscallInfo* find_syscall_by_name(std::string_view name) noexcept;

}  // namespace quibrel
