// QuibrelEngine::reapply_after_restore.
#include <algorithm>

#include "quibrel-engine/engine.h"

namespace quibrel {

void QuibrelEngine::reapply_after_restore(PendingLoad load) {
  // 1. Transient per-frame state.
  waiting = false;
  audio_wait = false;
  run.timers = WaitTimers{};
  run.auto_timer_ms = 0;
  run.host_requests.clear();
  run.pause_kind.reset();
  edges = {};
  // 2.-3. Audio, movie (and the actions right after the movie).
  audio.reset();
  movie.reset();
  // The graphics state is restored on its own: its movie layers are not released here.
  composed_movie_sprites.clear();
  actions.reset_all();
  // 4. The VM: its snapshot, or the slot's values and the trailer's pc.
  const std::optional<StructuredEngineState>& trailer = load.slot.engine_state;
  if (vm) {
    if (load.snapshot) {
      load.snapshot->vm.restore_into(*vm);
      if (load.snapshot->vm.paused_on_script_point) run.pause_kind = WaitKind::Tag::KeyOrClick;
    } else {
      auto& locals = vm->state().local_vars;
      const std::size_t n = std::min(load.slot.local_vars.size(), locals.size());
      std::copy_n(load.slot.local_vars.begin(), n, locals.begin());
      if (trailer) {
        // The script resumes at the trailer's pc with the trailer's stacks (a message's save point
        // has the call's arguments on the stack), as after a restore: no script point, no
        // interrupt left over from the game that ran.
        VmSnapshot resume = VmSnapshot::capture(vm->state());
        resume.pc = trailer->pc;
        resume.eval_stack = trailer->eval_stack;
        resume.call_stack.clear();
        for (const std::uint32_t ip : trailer->call_stack) resume.call_stack.push_back({ip, 0, 0});
        resume.paused_on_script_point = false;
        resume.restore_into(*vm);
      }
    }
  }
  // 5.-6. Graphics, then the text UI, each only when the save holds it.
  if (load.snapshot && load.snapshot->gfx && game_files) gfx.restore_snapshot(*load.snapshot->gfx, *game_files);
  if (load.snapshot && load.snapshot->text_ui) text_ui.restore_snapshot(*load.snapshot->text_ui, game_files.get());
  // 7. The music of the save, on BGM slot 0 at full volume. The name comes from the save file and
  // is looked up among the game's files only.
  if (trailer && trailer->bgm_name && !trailer->bgm_name->empty()) {
    (void)audio.play_bgm(game_files.get(), 0, *trailer->bgm_name, trailer->bgm_loop, 0, kMixerFullVolume);
  }
  // 8. The after-load call; an error is dropped.
  if (vm && load.after_load_label) (void)vm->interrupt_call(*load.after_load_label, 1);
  // 9. The load is discarded (it was moved in); the save point stays as it was.
}

}  // namespace quibrel
