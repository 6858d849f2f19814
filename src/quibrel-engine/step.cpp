// QuibrelEngine::step: one display frame.
#include <algorithm>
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
    record_missing_resource(*this);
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

// Skip, advance, then hold for the main movie or compose the movie sprites.
Result<bool> QuibrelEngine::step_movies(double elapsed_seconds) {
  const bool main_was_playing = movie.main_playing();
  if (main_was_playing && movie.skippable && ((edges.pushed & key_flag::kMovieSkipMask) != 0 || skip_mode)) {
    movie.drop_main();
  }
  const double dt = std::isnan(elapsed_seconds) ? 0.0 : std::clamp(elapsed_seconds, 0.0, 0.25);
  QBR_ASSIGN(const bool had_main, movie.update(frame, dt));
  if (had_main && movie.main_playing()) {
    // The movie is in the output frame: the scene is drawn again once it is over.
    redraw_key_ = ~std::uint64_t{0};
    gfx.drawn_key = ~std::uint64_t{0};
    if (frame.serial != UINT64_MAX) ++frame.serial;
    if (frame_counter != UINT64_MAX) ++frame_counter;
    input.clear();
    return true;
  }
  // In the frame in which the main movie ends or is skipped the sprites wait for the next one.
  if (!main_was_playing) compose_movie_sprites();
  return false;
}

void QuibrelEngine::compose_movie_sprites() {
  std::set<std::int32_t> composed;
  for (const VisibleMovieSprite& s : movie.visible_sprites()) {
    gfx.add_raw_sprite(s.id, s.x, s.y, s.z, s.frame->width, s.frame->height, s.frame->rgba);
    composed.insert(s.id);
  }
  for (const std::int32_t id : composed_movie_sprites) {
    if (!composed.contains(id)) gfx.release_layer(id);
  }
  composed_movie_sprites = std::move(composed);
}

// The frame is drawn again only when the scene, the output size, the text window or the button
// groups composed among the sprites changed since the last redraw. Those groups are drawn by the
// compositor at their place in the scene; the rest of the text window goes over it.
void QuibrelEngine::redraw() {
  const std::uint64_t key = gfx.redraw_key();
  const std::optional<std::int32_t> anchor = gfx.lowest_stepped_priority();
  std::vector<OverlayWindow> overlays = anchor ? text_ui.overlay_windows(*anchor) : std::vector<OverlayWindow>{};
  if (key == redraw_key_ && frame.width == redraw_width_ && frame.height == redraw_height_ &&
      text_ui.change_counter == redraw_text_counter_ && overlays == redraw_overlays_) {
    return;
  }
  redraw_key_ = key;
  redraw_width_ = frame.width;
  redraw_height_ = frame.height;
  redraw_text_counter_ = text_ui.change_counter;
  if (overlays.empty()) {
    gfx.render(frame);
  } else {
    std::vector<gfx::ExtraDraw> extras;
    extras.reserve(overlays.size());
    for (const OverlayWindow& o : overlays) {
      extras.push_back({[this, index = o.window](gfx::Compositor& c) { text_ui.draw_window(index, c.frame); }, o.priority});
    }
    gfx.compose(extras);
    gfx.present(frame);
  }
  text_ui.draw(frame, overlays);
  redraw_overlays_ = std::move(overlays);
  ++frame.serial;
  if (frames_drawn != UINT64_MAX) ++frames_drawn;
}

// The actions' commands of this frame go to the layers in order; their sounds play when a script
// is loaded (an operand that names no file is skipped).
void QuibrelEngine::update_actions(double dt_seconds) {
  const std::vector<ActionCommand> commands = actions.update(run.skip_flag, random_state, dt_seconds);
  gfx.apply_action_commands(commands);
  text_ui.apply_layer_actions(commands);
  if (!vm) return;
  for (const ActionCommand& c : commands) {
    if (c.kind() != ActionCommandKind::PlaySe) continue;
    const auto name = vm->script().files.get(c.target, vm->state().string_vars);
    if (!name) continue;
    const auto& se = std::get<action_command::PlaySe>(c.params);
    audio.play_se(game_files.get(), se.sound_slot, *name, c.c1 != 0, se.fade_in_ms);
  }
}

Result<bool> QuibrelEngine::step(double elapsed_seconds) {
  // 0.
  if (!started || halted) return false;
  if (paused) return true;
  // 1. Clock.
  stage("clock");
  const std::uint64_t clock_before = clock_ms;
  advance_clock(elapsed_seconds);
  // 2. Input edges.
  stage("edges");
  edges = input.update_edges(pointer_x, pointer_y);
  const double dt_ms = static_cast<double>(clock_ms - clock_before);
  // 3. One queued host request; then this frame's skip states.
  stage("host_request");
  take_host_request();
  compute_skip_states();
  // 4. Movies: while the main movie plays, nothing else of the frame runs.
  stage("movie");
  QBR_ASSIGN(const bool movie_holds, step_movies(elapsed_seconds));
  if (movie_holds) return true;
  // 5.-6. Graphics effects and actions.
  stage("gfx_effects");
  gfx.update_effects(static_cast<std::uint32_t>(dt_ms), run.skip_flag, random_state);
  // What the animation programs had to say while they stepped.
  for (const std::string& warning : gfx.compositor.animation_warnings) log(1, warning);
  gfx.compositor.animation_warnings.clear();
  stage("actions");
  update_actions(std::isnan(elapsed_seconds) ? 0.0 : std::clamp(elapsed_seconds, 0.0, 0.25));
  // 7. A click ends an awaited transition, shake or flush, and is consumed.
  stage("gfx_click");
  if (gfx.end_waits_on_click(edges.advance_pressed(), run.gfx_skipping)) run.press_consumed = true;
  // 8. The text UI sees the edges unless a press was consumed.
  stage("text_ui");
  text_ui.update(run.press_consumed ? InputEdges{} : edges, dt_ms);
  apply_text_ui_effects();
  // 9.-11.
  stage("click_waits");
  click_waits(dt_ms);
  run.cut = edges.advance_pressed() && !run.press_consumed;
  stage("sync_wait");
  sync_wait_release();
  stage("system_buttons");
  fire_system_buttons();
  // 12. The VM: background thread, then the main script.
  stage("vm");
  QBR_ASSIGN(const bool ran, run_script());
  if (!ran) return false;
  // 13. End of the script phase: a loaded game is applied, then the script's global values follow
  // into the system data.
  stage("script_end");
  if (save.pending_load) {
    PendingLoad load = std::move(*save.pending_load);
    save.pending_load.reset();
    reapply_after_restore(std::move(load));
  }
  if (vm) save.copy_globals(vm->state().globals);
  // 14. Cursor.
  stage("cursor");
  update_cursor();
  // 15. Redraw.
  stage("redraw");
  redraw();
  // 16.
  stage("missing_resources");
  record_missing_resource(*this);
  if (frame_counter != UINT64_MAX) ++frame_counter;
  // 17.
  return started;
}

}  // namespace quibrel
