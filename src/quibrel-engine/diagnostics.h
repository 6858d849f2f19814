// Diagnostic records the engine keeps across game starts.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>

namespace quibrel {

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

}  // namespace quibrel
