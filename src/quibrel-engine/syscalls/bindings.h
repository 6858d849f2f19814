// The catalogue name -> (group, number) map, built when the VM is built. Handlers of the groups
// whose numbers no Part gives are bound through it, never by guessed numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quibrel-script/syscall_catalogue.h"

namespace quibrel {

class SyscallBindings {
 public:
  // Every name the catalogue gives exactly one entry, existing in the era.
  static SyscallBindings build(ScriptEra era);
  std::optional<SyscallId> id_of(std::string_view name) const;
  std::size_t size() const noexcept { return by_name_.size(); }

 private:
  std::map<std::string, SyscallId, std::less<>> by_name_;
};

}  // namespace quibrel
