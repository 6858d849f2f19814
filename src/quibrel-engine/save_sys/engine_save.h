// The engine's side of its save data: the scene a save reads of the engine, the flush of the
// system data at stop and on the host's request, and the utility calls on the already-read record.
#pragma once

#include <optional>

#include "quibrel-core/result.h"
#include "quibrel-engine/save_sys/save_state.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

class QuibrelEngine;

// The picture the host shows and the saved forms of the engine's graphics and text UI.
class EngineSaveScene final : public SaveScene {
 public:
  explicit EngineSaveScene(const QuibrelEngine& e) noexcept : e_(e) {}
  const Framebuffer& frame() const override;
  std::optional<GfxSnapshot> gfx_snapshot() const override;
  std::optional<TextUiSnapshot> text_ui_snapshot() const override;

 private:
  const QuibrelEngine& e_;
};

// The VM's global values into the system data (when a VM exists), then SaveState::flush.
Status sync_global_flags(QuibrelEngine& e);

// The utility group's calls on the already-read record: 0x0c whether a file was seen, 0x0d marks
// one, 0x0e writes access.dat (its error dropped). Nullopt for the other numbers.
std::optional<SyscallControl> read_record_syscall(QuibrelEngine& e, VmContext& vm);

}  // namespace quibrel
