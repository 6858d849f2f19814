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
  // 4. The VM.
  if (vm) {
    if (load.snapshot) {
      load.snapshot->restore_into(*vm);
      if (load.snapshot->paused_on_script_point) run.pause_kind = WaitKind::Tag::KeyOrClick;
    } else {
      auto& locals = vm->state().local_vars;
      const std::size_t n = std::min(load.slot_values.size(), locals.size());
      std::copy_n(load.slot_values.begin(), n, locals.begin());
      if (load.trailer_pc) vm->state().pc = *load.trailer_pc;
    }
  }
  // 5.-6. Graphics (when the save holds a picture), then the text UI.
  if (load.gfx && game_files) gfx.restore_snapshot(*load.gfx, *game_files);
  parts->text_ui_restore(*this);
  // 7. The BGM of the save.
  if (!load.bgm_name.empty()) (void)audio.play_bgm(game_files.get(), 0, load.bgm_name, load.bgm_loop, 0, kMixerFullVolume);
  // 8. The after-load call; an error is dropped.
  if (vm && load.after_load_label) (void)vm->interrupt_call(*load.after_load_label, 1);
  // 9. The load is discarded (it was moved in).
}

}  // namespace quibrel
