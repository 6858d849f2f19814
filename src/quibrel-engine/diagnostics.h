// Diagnostic records the engine keeps for the state report: the missing game files and the
// syscalls no part implements.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace quibrel {

class QuibrelEngine;

inline constexpr std::size_t kMissingResourceRingSize = 32;

struct Diagnostics {
  std::set<std::uint32_t> unimplemented_syscalls;  // survives starts
  std::uint64_t warning_count = 0;                 // survives starts, saturating
  std::set<std::string> missing_resource_set;      // emptied at each start
  std::deque<std::string> missing_resource_ring;   // the newest 32, oldest first

  void add_warning() noexcept {
    if (warning_count != UINT64_MAX) ++warning_count;
  }
};

// id = (group << 16, truncated to 32 bits) | (number & 0xFFFF).
void record_unimplemented_syscall(std::set<std::uint32_t>& set, std::uint32_t group, std::uint32_t number);
// "gg:nn" (lower-case hexadecimal, at least two digits each) of every id, ascending, joined by ",".
std::string missing_syscalls_text(const std::set<std::uint32_t>& set);
// A syscall as "gg:nn": group and number in lower-case hexadecimal, at least two digits each.
std::string syscall_text(std::uint32_t group, std::uint32_t number);

// Takes the file system's new misses into the records, in their report form (roots tagged, home
// folders redacted, last component of absolute paths): each name once into the set and the ring
// of the newest 32, counted as a warning and logged at level 1. Nothing without game files.
void record_missing_resource(QuibrelEngine& engine);
// The ring, then the file system's misses not yet recorded: at most 32 report names.
std::vector<std::string> missing_resource_list(const QuibrelEngine& engine);

}  // namespace quibrel
