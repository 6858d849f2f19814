/*
 * Hands the engine's frame and its graphics and text UI snapshots to the save code, copies the
 * VM's globals into the system data ahead of a flush, and answers three script calls on the
 * already-read record.
 */
#include "quibrel-engine/save_sys/engine_save.h"

#include "quibrel-engine/engine.h"

namespace quibrel {

const Framebuffer& EngineSaveScene::frame() const { return e_.frame; }

std::optional<GfxSnapshot> EngineSaveScene::gfx_snapshot() const { return e_.gfx.snapshot(); }

// The text window's part of the save point before a message and of every save record.
std::optional<TextUiSnapshot> EngineSaveScene::text_ui_snapshot() const { return e_.text_ui.capture_snapshot(); }

Status sync_global_flags(QuibrelEngine& e) {
  // The copy has to come first: differing values raise the changed flag that flush looks at.
  if (e.vm) e.save.copy_globals(e.vm->state().globals);
  return e.save.flush();
}

std::optional<SyscallControl> read_record_syscall(QuibrelEngine& e, VmContext& vm) {
  switch (vm.number()) {
    case 0x0c: return SyscallControl::return_value(e.save.is_text_read(vm.files(), vm.string_regs(), vm.arg(0)) ? 1 : 0);
    case 0x0d:
      e.save.mark_read(vm.files(), vm.string_regs(), vm.arg(0));
      return SyscallControl::continue_void();
    case 0x0e:
      (void)e.save.write_access();
      return SyscallControl::continue_void();
    default: return std::nullopt;
  }
}

}  // namespace quibrel
