// Routing of every SYSCALL to the engine part that serves it, with the glue around the calls.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <string>

#include "quibrel-core/input_state.h"
#include "quibrel-core/result.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

class QuibrelEngine;

// The first argument of group 0x03 calls addressed to a text-window element.
constexpr bool is_ui_layer_id(std::int32_t a0) noexcept { return a0 >= 0x2000000 && a0 <= 0x2FFFFFF; }
// The text calls before which a save point is captured: 2:0x02, 0x0f, 0x12, 0x3e, 0x3f.
bool is_save_point_text_call(std::uint32_t group, std::uint32_t number) noexcept;

// What the VM hands the dispatcher for one call.
struct SyscallContext {
  QuibrelEngine& engine;
};

Result<SyscallControl> dispatch_syscall(SyscallContext& sc, VmContext& vm);

// The engine's handler for the VM: every call goes through dispatch_syscall.
class EngineSyscallHandler final : public SyscallHandler {
 public:
  explicit EngineSyscallHandler(QuibrelEngine& e);
  Result<SyscallControl> handle_syscall(VmContext& ctx) override;

 private:
  QuibrelEngine& engine_;
};

}  // namespace quibrel
