// QuibrelEngine::step: one display frame.
#include <cmath>

#include <fmt/format.h>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/engine.h"

namespace quibrel {

void QuibrelEngine::advance_clock(double elapsed_seconds) noexcept {
  double dt = std::isnan(elapsed_seconds) ? 0.0 : std::clamp(elapsed_seconds, 0.0, 0.25);
  // Microseconds, so that 1/60 s frames add up without drifting.
  clock_us += static_cast<std::uint64_t>(round_sat<std::int64_t>(dt * 1e6));
  clock_ms = clock_us / 1000;
}

void QuibrelEngine::record_missing_resources() {
  if (!game_files) return;
  for (const std::string& name : game_files->missing_assets()) {
    if (!diagnostics.missing_resource_set.insert(name).second) continue;
    diagnostics.missing_resource_ring.push_back(name);
    if (diagnostics.missing_resource_ring.size() > kMissingResourceRingSize) diagnostics.missing_resource_ring.pop_front();
    log(1, fmt::format("QuibREL missing asset: {}", name));
  }
}

Result<bool> QuibrelEngine::run_script() {
  if (!vm) return started;
  EngineSyscallHandler handler(*this);
  auto fault = [&](const CoreError& err) -> Result<bool> {
    if (err.kind() != CoreError::Kind::VmFault && err.kind() != CoreError::Kind::InvalidScript &&
        err.kind() != CoreError::Kind::UnimplementedSyscall) {
      return err;
    }
    vm_fault_text = err.fmt();
    if (script_fault_count != UINT64_MAX) ++script_fault_count;
    log(2, fmt::format("QuibREL script fault: {}", vm_fault_text));
    record_missing_resources();
    started = false;
    return false;
  };
  auto bg = vm->run_background(kBackgroundBudget, handler);
  if (!bg) return fault(bg.error());
  auto main = vm->run_main(kMainBudget, handler);
  if (!main) return fault(main.error());
  if (*main == RunEnd::Exited) started = false;
  return true;
}

Result<bool> QuibrelEngine::step(double elapsed_seconds) {
  // 0.
  if (!started || halted) return false;
  if (paused) return true;
  // 1. Clock.
  stage("clock");
  advance_clock(elapsed_seconds);
  // 2. Input edges.
  stage("edges");
  edges = input.update_edges(pointer_x, pointer_y);
  // 3.-11. The parts' stages; each is filled by its part's issue.
  stage("host_request");
  stage("movie");
  stage("gfx_effects");
  stage("actions");
  stage("gfx_click");
  stage("text_ui");
  stage("click_waits");
  stage("sync_wait");
  stage("system_buttons");
  // 12. The VM: background thread, then the main script.
  stage("vm");
  QBR_ASSIGN(const bool ran, run_script());
  if (!ran) return false;
  // 13. End of the script phase (pending load, global copy).
  stage("script_end");
  // 14. Cursor.
  stage("cursor");
  // 15. Redraw.
  stage("redraw");
  // 16.
  stage("missing_resources");
  record_missing_resources();
  if (frame_counter != UINT64_MAX) ++frame_counter;
  // 17.
  return started;
}

}  // namespace quibrel
