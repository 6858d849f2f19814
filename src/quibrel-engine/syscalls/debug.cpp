// Debug group: a line to the log while a game is made or checked.
#include <fmt/format.h>

#include "quibrel-engine/engine.h"
#include "quibrel-engine/syscalls/service_groups.h"

namespace quibrel {
namespace {

Result<SyscallControl> debug_print(QuibrelEngine& e, VmContext& vm) {
  e.log(0, fmt::format("QuibREL debug: {}", vm.texts().get(vm.arg(0), vm.string_regs()).text));
  return SyscallControl::continue_void();
}

}  // namespace

void add_debug_handlers(std::map<std::string_view, CoreHandler>& names) { names.emplace("debug_print", debug_print); }

std::optional<SyscallControl> debug_group_answer(const QuibrelEngine& e, const VmContext& vm) {
  const auto bound = e.bindings.id_of("debug_print");
  if (!bound || syscall_group(*bound) != vm.group()) return std::nullopt;
  if (e.bindings.returns_value(vm.id())) return SyscallControl::continue_with(0);
  return SyscallControl::continue_void();
}

}  // namespace quibrel
