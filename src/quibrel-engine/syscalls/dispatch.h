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
  virtual Answer save(QuibrelEngine&, VmContext&) { return std::nullopt; }   // 0x0a
  virtual Answer system(QuibrelEngine&, VmContext&) { return std::nullopt; } // 0x09
  virtual Answer utility(QuibrelEngine&, VmContext&) { return std::nullopt; } // 0x12
  // Groups 0x07, 0x0c, 0x0f, 0x14 (wait, system buttons, debug, math; bound by catalogue name).
  virtual Answer core_family(QuibrelEngine&, VmContext&) { return std::nullopt; }

  // ---- what the engine asks of the parts (no-ops until each part lands) ----
  // Saves: whether the read bit of a text id is set (false beyond the record's end); the text
  // window's requests to set one, to replace the save slots' last-message text, and to load a
  // history save.
  virtual bool is_text_read(std::uint32_t /*text_id*/) const { return false; }
  virtual void mark_text_read(QuibrelEngine&, std::int32_t /*text_id*/) {}
  virtual void set_last_message(QuibrelEngine&, std::string /*text*/) {}
  virtual void load_history_save(QuibrelEngine&, std::int32_t /*number*/) {}
  // Further caches (host command 17, after the engine's own).
  virtual void trim_caches() {}
  // Saves: copies the VM's global values into the system data and writes it (at stop).
  virtual Status sync_global_flags(QuibrelEngine&) { return ok(); }
  // Saves: the steps of the quick save and the quick load (until saves land: nothing captured,
  // nothing written, nothing loaded). The save data reads the graphics and text-UI states itself.
  // capture_save_record: true when the save point is up to date or locked.
  virtual bool capture_save_record(QuibrelEngine&) { return false; }
  virtual void set_save_point(QuibrelEngine&, const VmState&, const std::optional<std::string>& /*bgm*/,
                              bool /*bgm_loop*/) {}
  // True when the file was written, false when the slot is locked.
  virtual Result<bool> save_slot(QuibrelEngine&, std::int32_t /*slot*/, const VmState*,
                                 const std::optional<std::string>& /*bgm*/, bool /*bgm_loop*/) {
    return false;
  }
  virtual Status commit_globals(QuibrelEngine&, std::span<const std::int32_t> /*globals*/) { return ok(); }
  // True when a game was loaded and waits in the engine's pending load; false without a slot file.
  virtual Result<bool> load_slot(QuibrelEngine&, std::int32_t /*slot*/) { return false; }
  // Restore hook.
  virtual void text_ui_restore(QuibrelEngine&) {}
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
