#include "quibrel-engine/diagnostics.h"

namespace quibrel {

void record_unimplemented_syscall(std::set<std::uint32_t>& set, std::uint32_t group, std::uint32_t number) {
  set.insert(static_cast<std::uint32_t>(group << 16) | (number & 0xFFFFu));
}

}  // namespace quibrel
