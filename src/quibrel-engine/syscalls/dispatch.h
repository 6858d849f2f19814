// Routing of every SYSCALL to the engine part that serves it, with the glue around the calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <string>

#include "quibrel-core/input_state.h"
#include "quibrel-core/result.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

class QuibrelEngine;

// The hooks of the engine parts. Each answers a control result, or nullopt when the part does not
// serve the call yet (the dispatcher then answers Continue(0) and records the id).
class SyscallParts {
 public:
  using Answer = std::optional<Result<SyscallControl>>;
  virtual ~SyscallParts() = default;
  virtual Answer system(QuibrelEngine&, VmContext&) { return std::nullopt; } // 0x09
  virtual Answer utility(QuibrelEngine&, VmContext&) { return std::nullopt; } // 0x12
  // Groups 0x07, 0x0c, 0x0f, 0x14 (wait, system buttons, debug, math; bound by catalogue name).
  virtual Answer core_family(QuibrelEngine&, VmContext&) { return std::nullopt; }

  // ---- what the engine asks of the parts (no-ops until each part lands) ----
  // Further caches (host command 17, after the engine's own).
  virtual void trim_caches() {}
};

// The first argument of group 0x03 calls addressed to a text-window element.
constexpr bool is_ui_layer_id(std::int32_t a0) noexcept { return a0 >= 0x2000000 && a0 <= 0x2FFFFFF; }
// The text calls before which a save point is captured: 2:0x02, 0x0f, 0x12, 0x3e, 0x3f.
bool is_save_point_text_call(std::uint32_t group, std::uint32_t number) noexcept;

// What the VM hands the dispatcher for one call.
struct SyscallContext {
  QuibrelEngine& engine;
  SyscallParts& parts;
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
