#include "quibrel-engine/syscalls/dispatch.h"

#include <algorithm>

#include "quibrel-engine/audio_sys/sound_syscalls.h"
#include "quibrel-engine/engine.h"
#include "quibrel-engine/gfx_sys/dispatch.h"
#include "quibrel-engine/gfx_sys/message_text_drawing.h"
#include "quibrel-engine/movie_sys/movie_syscalls.h"
#include "quibrel-engine/save_sys/engine_save.h"
#include "quibrel-engine/save_sys/save_syscalls.h"
#include "quibrel-engine/syscalls/service_groups.h"

namespace quibrel {
namespace {

using Tag = SyscallControl::Tag;

bool is_wait_for_player(const SyscallControl& c) noexcept {
  return (c.tag == Tag::RewindAndYield &&
          (c.wait.tag == WaitKind::Tag::KeyOrClick || c.wait.tag == WaitKind::Tag::Choice)) ||
         (c.tag == Tag::PauseAtCurrentIp && c.wait.tag == WaitKind::Tag::KeyOrClick);
}

bool is_audio_wait(const SyscallControl& c) noexcept {
  return c.tag == Tag::RewindAndYield && c.wait.tag == WaitKind::Tag::Audio;
}

Result<SyscallControl> unserved(QuibrelEngine& e, const VmContext& vm) {
  record_unimplemented_syscall(e.diagnostics.unimplemented_syscalls, vm.group(), vm.number());
  return SyscallControl::continue_with(0);
}

// The graphics groups answer every call themselves (unserved numbers with Continue(0)), so
// nothing of theirs is recorded. The dispatcher runs only inside a started game, where the game
// files are mounted. Text drawn into layers uses the text window's message font.
Result<SyscallControl> graphics_call(QuibrelEngine& e, VmContext& vm) {
  MessageTextDrawing text(e.text_ui);
  return gfx_syscall(e.gfx, vm,
                     GfxEnv{e.random_state, e.game_files.get(), e.effects_on, e.run.gfx_skipping, e.run.cut, &text});
}

// The action group. action_clear drives the slot's running actions to their ends and applies
// what they give at once; its sounds are not played.
SyscallControl action_call(QuibrelEngine& e, const VmContext& vm) {
  if (vm.number() == 0x03) {
    const std::int32_t slot = vm.argc() == 0 ? -1 : vm.arg(0);
    const std::vector<ActionCommand> commands = e.actions.clear_slot(slot, e.random_state);
    e.gfx.apply_action_commands(commands);
    e.text_ui.apply_layer_actions(commands);
    return SyscallControl::continue_with(1);
  }
  const ActionOutcome o = action_syscall(e.actions, static_cast<std::uint16_t>(vm.number()), vm.args());
  if (o.pause) return SyscallControl::pause_at_current_ip(WaitKind::action());
  if (o.rewind) return SyscallControl::rewind_and_yield(WaitKind::action());
  return SyscallControl::continue_with(o.value);
}

// A save point is captured before each message: the calling instruction with its arguments, the
// scene and the music. It becomes the save state's pending save point unless the call rewinds.
std::optional<PendingSavePoint> capture_save_point(const QuibrelEngine& e, const VmContext& vm) {
  if (!is_save_point_text_call(vm.group(), vm.number()) || vm.in_background() ||
      (vm.era() != ScriptEra::Era0 && !vm.instruction_start())) {
    return std::nullopt;
  }
  return capture_pending_save_point(vm, EngineSaveScene(e), e.audio.current_bgm());
}

Result<SyscallControl> text_ui_call(SyscallContext& sc, VmContext& vm) {
  QuibrelEngine& e = sc.engine;
  std::optional<PendingSavePoint> capture = capture_save_point(e, vm);
  e.text_ui.default_group_priority = e.gfx.default_priority;
  TextSyscallEnv env;
  env.files = e.game_files.get();
  const SaveState& save = e.save;
  env.is_text_read = [&save](std::uint32_t id) { return save.text_read(id); };
  env.input = e.edges;
  env.skip_mode = e.skip_mode;
  env.skip_unread = e.skip_unread;
  const SyscallControl c = e.text_ui.dispatch_syscall(vm, env);
  if (capture && c.tag != Tag::RewindAndYield) e.save.pending_save_point = std::move(capture);
  e.waiting = is_wait_for_player(c);
  if (e.waiting) e.restart_auto_delay();
  e.apply_text_ui_effects();
  return c;
}

Result<SyscallControl> save_call(QuibrelEngine& e, VmContext& vm) {
  const EngineSaveScene scene(e);
  return save_syscall(e.save, vm, SaveCallEnv{scene, e.vm ? &e.vm->program() : nullptr, e.audio.current_bgm()});
}

}  // namespace

void QuibrelEngine::apply_text_ui_effects() {
  using Kind = TextUiEffect::Kind;
  for (TextUiEffect& fx : text_ui.take_effects()) {
    switch (fx.kind) {
      case Kind::PlayVoice: (void)audio.play_voice(game_files.get(), 0, fx.text, kMixerFullVolume); break;
      case Kind::SetVoiceCut: audio.stop_voices_on_advance = fx.flag != 0; break;
      case Kind::MarkTextRead: save.mark_text_read(fx.value); break;
      case Kind::SaveTextSpeed:
        text_speed = std::clamp(fx.value, 0, 100);
        save.store_text_speed(text_speed);
        break;
      case Kind::SetLastMessage: save.last_message = std::move(fx.text); break;
      case Kind::CallLabel:
        // A label that does not resolve is dropped.
        if (vm) (void)vm->interrupt_call(fx.value, fx.flag);
        break;
      case Kind::EndHistorySkip:
        history_skip = false;
        if (vm) vm->state().history_skip = 0;
        break;
      case Kind::LoadHistorySave:
        // Applied at the end of the frame's script phase; an error is dropped.
        if (fx.value >= 0) (void)save.load_history(static_cast<std::uint32_t>(fx.value), vm ? &vm->program() : nullptr);
        break;
    }
  }
}

bool is_save_point_text_call(std::uint32_t group, std::uint32_t number) noexcept {
  return group == 0x02 && (number == 0x02 || number == 0x0f || number == 0x12 || number == 0x3e || number == 0x3f);
}

Result<SyscallControl> dispatch_syscall(SyscallContext& sc, VmContext& vm) {
  QuibrelEngine& e = sc.engine;
  const std::uint32_t group = vm.group();
  const std::uint32_t number = vm.number();
  if (group == 0x09 || group == 0x12 || group == 0x07 || group == 0x0c || group == 0x0f || group == 0x14) {
    auto bound = e.core_handlers.find(vm.id());
    if (bound != e.core_handlers.end()) return bound->second(e, vm);
  }
  switch (group) {
    case 0x02: case 0x06: case 0x08: case 0x0e: return text_ui_call(sc, vm);
    case 0x03:
      if (is_ui_layer_id(vm.arg(0))) {
        if (auto c = e.text_ui.ui_layer_syscall(vm)) return *c;
        return unserved(e, vm);
      }
      return graphics_call(e, vm);
    case 0x16:
      if (number <= 1) e.text_ui.clear_element_triggers();
      return graphics_call(e, vm);
    case 0x10: case 0x13: return graphics_call(e, vm);
    // The sound groups never record a call: numbers they do not handle answer Continue(0).
    case 0x04: return bgm_syscall(e.audio, vm, e.game_files.get());
    case 0x05:
    case 0x0d: {
      const SyscallControl c = group == 0x05 ? se_syscall(e.audio, vm, e.game_files.get(), e.run.audio_skipping)
                                             : voice_syscall(e.audio, vm, e.game_files.get(), e.run.audio_skipping);
      e.audio_wait = is_audio_wait(c);
      if (group == 0x05) e.text_ui.waiting_for_sound = e.audio_wait;
      return c;
    }
    case 0x0a: return save_call(e, vm);
    case 0x0b: {
      if (number > 13) return unserved(e, vm);
      // The skip state of this very call: a history skip earlier in the frame counts.
      const bool skipping = e.skip_mode || (e.edges.held & key_flag::kCtrl) != 0 || vm.history_skip() != 0;
      return movie_syscall(e.movie, e.gfx, e.game_files.get(), vm, skipping);
    }
    case 0x11: return action_call(e, vm);
    case 0x09:
      if (auto own = system_syscall(e, vm)) return std::move(*own);
      return unserved(e, vm);
    case 0x12:
      if (auto own = read_record_syscall(e, vm)) return *own;
      return unserved(e, vm);
    case 0x07: case 0x0c: case 0x0f: case 0x14:
      if (auto debug = debug_group_answer(e, vm)) return *debug;
      return unserved(e, vm);
    default:  // 0, 1, 0x15 and everything above 0x16
      return unserved(e, vm);
  }
}

EngineSyscallHandler::EngineSyscallHandler(QuibrelEngine& e) : engine_(e) {}

Result<SyscallControl> EngineSyscallHandler::handle_syscall(VmContext& ctx) {
  SyscallContext sc{engine_};
  auto r = dispatch_syscall(sc, ctx);
  if (r && r->tag == Tag::PauseAtCurrentIp && !ctx.in_background()) {
    // The release of a script point must match the kind of pause that pushed it.
    engine_.run.pause_kind = r->wait.tag;
    if (r->wait.tag == WaitKind::Tag::Action) engine_.run.timers.sync_wait_active = true;
  }
  return r;
}

}  // namespace quibrel
