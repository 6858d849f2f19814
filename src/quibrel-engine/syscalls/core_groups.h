// The engine's own syscall handlers: the system group (0x09) numbers the engine serves, the wait
// group and the system-button group. The wait and system-button calls are bound by catalogue name
// when the VM is built; a name the catalogue does not hold stays unbound.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "quibrel-core/result.h"
#include "quibrel-script/syscall_catalogue.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

class QuibrelEngine;
class SyscallBindings;

using CoreHandler = std::function<Result<SyscallControl>(QuibrelEngine&, VmContext&)>;

// System group numbers the engine serves itself; nullopt for the others.
std::optional<Result<SyscallControl>> system_syscall(QuibrelEngine& e, VmContext& vm);

// Wait group.
Result<SyscallControl> wait_time(QuibrelEngine& e, VmContext& vm);     // a0 ms
Result<SyscallControl> wait_click(QuibrelEngine& e, VmContext& vm);
Result<SyscallControl> sync_mark(QuibrelEngine& e, VmContext& vm);
Result<SyscallControl> sync_wait(QuibrelEngine& e, VmContext& vm);     // a0 ms since the last mark
Result<SyscallControl> sync_release(QuibrelEngine& e, VmContext& vm);
Result<SyscallControl> get_clock(QuibrelEngine& e, VmContext& vm);
// System-button group.
Result<SyscallControl> sysbtn_set(QuibrelEngine& e, VmContext& vm);     // a0 key-flag bit, a1 label
Result<SyscallControl> sysbtn_enable(QuibrelEngine& e, VmContext& vm);  // a0 bit, a1 flag
Result<SyscallControl> sysbtn_clear(QuibrelEngine& e, VmContext& vm);   // a0 bit, or every one without

// The names the handlers above, three more system calls and those of service_groups.h answer to.
const std::map<std::string_view, CoreHandler>& core_handler_names();
// The handlers whose names the catalogue gives, by id.
std::map<SyscallId, CoreHandler> bind_core_handlers(const SyscallBindings& b);

}  // namespace quibrel
