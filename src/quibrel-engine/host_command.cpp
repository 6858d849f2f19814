/*
 * Turns numeric commands from the host into engine actions. A code is first mapped to a kind, and
 * the dispatcher then either queues a request in the run state or acts at once on modes, audio,
 * caches or saves. Quick save and quick load pass on the result of their own work; the other
 * commands report success.
 */
#include "quibrel-engine/host_command.h"

#include <algorithm>

#include "quibrel-engine/engine.h"
#include "quibrel-engine/save_sys/engine_save.h"

namespace quibrel {
namespace {

bool toggle_or_set(bool current, std::int32_t value) noexcept { return value < 0 ? !current : value != 0; }

}  // namespace

std::optional<HostCommand> HostCommand::from_code(std::int32_t code, std::uint8_t byte, std::int32_t value) noexcept {
  // 999 lies outside the code - 1 mapping. Its value is reduced to 0 or 1, so it sets the mute
  // state and never toggles it, as a negative value would.
  if (code == 999) return HostCommand{HostCommandKind::Mute, byte, value != 0 ? 1 : 0};
  if (code < 1 || code > kHostCommandVariants) return std::nullopt;
  // Code 1 becomes enumerator value 0, so the order of the enumerators is part of the host's
  // numbering.
  return HostCommand{static_cast<HostCommandKind>(code - 1), byte, value};
}

void QuibrelEngine::add_mouse_mode(std::int32_t delta) noexcept {
  // The sum is widened before clamping and stops at 0: mode 2 with delta -5 gives 0.
  const std::int64_t v = static_cast<std::int64_t>(mouse_mode) + delta;
  mouse_mode = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, INT32_MAX));
}

Status QuibrelEngine::quick_save(std::int32_t slot) {
  if (!vm) return ok();
  const std::optional<std::string> bgm = audio.current_bgm();
  const EngineSaveScene scene(*this);
  // If no record can be captured, a save point is made from the current VM state before the slot
  // is written.
  if (!save.capture_save_record(scene)) save.set_save_point(vm->state(), scene, bgm, true);
  // An error here returns early, so the globals are committed only after the slot was saved.
  QBR_TRY(save.save_slot(slot, &vm->state(), scene, bgm, true));
  return save.commit_globals(vm->state().globals);
}

Status QuibrelEngine::quick_load(std::int32_t slot) {
  QBR_ASSIGN(const bool loaded, save.load_slot(slot, vm ? &vm->program() : nullptr));
  if (!loaded || !save.pending_load) return ok();
  PendingLoad load = std::move(*save.pending_load);
  // Emptied before the restore is applied, so the same load cannot be picked up twice.
  save.pending_load.reset();
  // Without a VM the load is discarded.
  if (vm) reapply_after_restore(std::move(load));
  return ok();
}

Status QuibrelEngine::host_command(const HostCommand& cmd) {
  auto enqueue = [&](HostRequest r) {
    // A full queue drops the new request silently, and the command still succeeds.
    if (run.host_requests.size() < kMaxHostRequests) run.host_requests.push_back(r);
  };
  using K = HostCommandKind;
  switch (cmd.kind) {
    case K::PressEnter: enqueue(HostRequest::Enter); break;
    case K::PressEscape: enqueue(HostRequest::Escape); break;
    case K::Back5: case K::Back7: case K::Back8: case K::Back9: case K::Back17: enqueue(HostRequest::Back); break;
    case K::Scroll: enqueue(HostRequest::Scroll); break;
    case K::SkipMode: skip_mode = toggle_or_set(skip_mode, cmd.value); break;
    case K::AutoMode:
      auto_mode = toggle_or_set(auto_mode, cmd.value);
      restart_auto_delay();
      break;
    case K::ToggleHostHidden:
      text_ui.host_hidden = !text_ui.host_hidden;
      text_ui.bump_change_counter();
      break;
    case K::QuickSave: return quick_save(cmd.value);
    case K::QuickLoad: return quick_load(cmd.value);
    case K::Mute: {
      set_audio_muted(toggle_or_set(audio_muted != 0, cmd.value));
      break;
    }
    case K::MusicVolume:
      // The byte is capped at 100 and scaled to 0 to 10000: 55 gives 5500, 250 gives 10000.
      audio.host_bgm_factor = std::min<std::uint32_t>(cmd.byte, 100) * 100;
      audio.apply_bgm_volume();
      break;
    case K::SeVolume:
      audio.host_se_factor = std::min<std::uint32_t>(cmd.byte, 100) * 100;
      audio.apply_se_volumes();
      break;
    case K::VoiceVolume:
      audio.host_voice_factor = std::min<std::uint32_t>(cmd.byte, 100) * 100;
      audio.apply_voice_volume();
      break;
    case K::TrimCaches:
      gfx.trim_caches();
      audio.clear_cache();
      text_ui.fonts.clear_caches();
      break;
    // Negative values count as 0 before the cap is clamped.
    case K::FrameRateCap: frame_rate_cap = clamp_frame_rate_cap(std::max(cmd.value, 0)); break;
    case K::SkipUnread: skip_unread = cmd.byte != 0; break;
    case K::MouseMode: add_mouse_mode(cmd.value); break;
  }
  return ok();
}

}  // namespace quibrel
