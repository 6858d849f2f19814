#include "quibrel-engine/syscalls/bindings.h"

namespace quibrel {

SyscallBindings SyscallBindings::build(ScriptEra era) {
  SyscallBindings b;
  for (const SyscallInfo& s : SYSCALL_TABLE) {
    if (!s.exists_in(era)) continue;
    if (find_syscall_by_name(s.name) != &s) continue;  // generic names stay unbound
    b.by_name_.emplace(std::string(s.name), s.id());
  }
  return b;
}

std::optional<SyscallId> SyscallBindings::id_of(std::string_view name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quibrel
