// The frame-step stages of run control: host requests, skip states, click waits, the sync-wait
// release, the system buttons and the cursor.
#include "quibrel-engine/run_control.h"

#include <algorithm>

#include "quibrel-engine/engine.h"

namespace quibrel {

// Speed 0 waits 3250 ms, 50 waits 1750 and 100 waits 250. Without the clamp, 150 would give a
// negative sum that the unsigned cast turns into a huge delay.
std::uint32_t auto_advance_delay_ms(std::int32_t auto_speed) noexcept {
  const std::int32_t s = std::clamp(auto_speed, 0, 100);
  return static_cast<std::uint32_t>((100 - s) * 30 + 250);
}

// Step 3: one queued host request joins this frame's presses.
void QuibrelEngine::take_host_request() {
  // Takes the oldest request and leaves the others for later calls. Bits are only added to pushed,
  // so the frame's real presses stay.
  if (run.host_requests.empty()) return;
  const HostRequest r = run.host_requests.front();
  run.host_requests.pop_front();
  switch (r) {
    case HostRequest::Enter: edges.pushed |= key_flag::kEnter; break;
    case HostRequest::Escape: edges.pushed |= key_flag::kEscape; break;
    case HostRequest::Back:
      edges.pushed |= text_ui.history_open ? key_flag::kEscape : key_flag::kRightButton;
      break;
    case HostRequest::Scroll:
      if (text_ui.history_open) {
        edges.wheel = edges.wheel == INT32_MAX ? INT32_MAX : edges.wheel + 1;
      } else if (text_ui.choices_shown) {
        edges.pushed |= key_flag::kUp;
      } else {
        edges.pushed |= key_flag::kRightButton;
      }
      break;
  }
}

// Also clears the frame's press and auto-click marks, so it has to run before click_waits, which
// sets them. Only skip_flag leaves out the VM's history-skip flag.
void QuibrelEngine::compute_skip_states() {
  const bool ctrl = (edges.held & key_flag::kCtrl) != 0;
  const bool vm_skip = vm && vm->state().history_skip != 0;
  run.skip_flag = skip_mode || ctrl;
  run.gfx_skipping = run.skip_flag || vm_skip;
  run.movie_skip = skip_mode || ctrl || vm_skip;
  run.audio_skipping = run.movie_skip;
  run.press_consumed = false;
  run.cut = false;
  run.timers.auto_click_pending = false;
}

// The pop gates the rest: with no script point to release, the voices, the wait flag and the
// change counter stay as they are.
void QuibrelEngine::release_script_point() {
  if (!vm || !vm->pop_script_point()) return;
  run.pause_kind.reset();
  text_ui.bump_change_counter();
  audio.stop_pending_voices();
  waiting = false;
  restart_auto_delay();
}

// Step 9.
void QuibrelEngine::click_waits(double dt_ms) {
  // A press that shows the hidden window again is consumed.
  if (text_ui.host_hidden) {
    const std::uint32_t show_keys = key_flag::kLeftButton | key_flag::kSpace | key_flag::kEnter | key_flag::kEscape |
                                    key_flag::kRightButton;
    const bool pressed = (edges.pushed & show_keys) != 0 && !run.press_consumed;
    if (pressed || skip_mode || auto_mode || text_ui.history_open || text_ui.choices_shown) {
      text_ui.host_hidden = false;
      text_ui.bump_change_counter();
      if (pressed) run.press_consumed = true;
    }
  }
  // Computed after the block above, so the click that brings back the window does not also advance
  // the text.
  const bool advance = edges.advance_pressed() && !run.press_consumed;
  const bool message_pause = vm && vm->paused_on_script_point() && run.pause_kind == WaitKind::Tag::KeyOrClick;
  if (!message_pause) return;
  text::RevealState& reveal = text_ui.message_box.reveal;
  // One press completes the line and the next releases the pause. The return applies without a
  // press too, so skip and auto mode do nothing here until the reveal is complete.
  if (!reveal.is_complete()) {
    if (advance) {
      // The rest of the line shows at once.
      reveal.complete();
      text_ui.bump_change_counter();
      run.press_consumed = true;
    }
    return;
  }
  const bool ctrl = (edges.held & key_flag::kCtrl) != 0;
  // Skip mode alone stops at an unread line unless skip_unread is set; the other sources pass over
  // read and unread lines alike.
  const bool skip_applies = ctrl || history_skip || (vm && vm->state().history_skip) ||
                            (skip_mode && (text_ui.current_line_already_read || skip_unread));
  // Tested before the skip, so the press is consumed and fire_system_buttons ignores it.
  if (advance) {
    run.press_consumed = true;
    release_script_point();
    return;
  }
  if (skip_applies) {
    release_script_point();
    return;
  }
  if (auto_mode) {
    // A speaking voice holds the auto-advance.
    const bool voice_silent = !mixer.channel_is_playing(MixerChannel::Voice);
    // Time under a playing voice is not counted, but what was gathered before is kept. At speed 50
    // with 16 ms frames, the 110th silent frame from zero passes 1750 ms.
    if (voice_silent) run.auto_timer_ms += dt_ms;
    if (voice_silent && run.auto_timer_ms >= auto_advance_delay_ms(save.system.settings_i32(32))) {
      run.timers.auto_click_pending = true;
      release_script_point();
    }
  }
}

// Step 10: an action pause ends once no action runs. A message pause is never popped here.
void QuibrelEngine::sync_wait_release() {
  // The wait flag is cleared whatever the pause kind, but only an Action pause is popped.
  if (!run.timers.sync_wait_active || actions.any_running()) return;
  run.timers.sync_wait_active = false;
  if (vm && vm->paused_on_script_point() && run.pause_kind == WaitKind::Tag::Action) {
    vm->pop_script_point();
    run.pause_kind.reset();
  }
}

// Step 11: a new press of a registered button calls its label.
void QuibrelEngine::fire_system_buttons() {
  if (!vm || run.press_consumed) return;
  for (const auto& [bit, b] : run.system_buttons) {
    // The range test precedes the shift because shifting a 32-bit value by 32 or more is
    // undefined. Several buttons can fire in one frame, lowest bit first.
    if (!b.enabled || bit >= 32 || !(edges.pushed & (1u << bit))) continue;
    (void)vm->interrupt_call(b.label, 2);  // a label that does not resolve is dropped
  }
}

// Step 14.
void QuibrelEngine::update_cursor() {
  const auto& frames = custom_cursor ? custom_cursor : default_cursor;
  if (frames && frames->size() > 1) {
    std::uint64_t total = 0;
    // The 16 ms minimum keeps total above zero for the modulo, and the loop below has to use the
    // same one to stop within the list. Durations 0 and 100 total 116: at clock 140, t is 24,
    // frame 0 takes 16 and frame 1 is shown.
    for (const auto& f : *frames) total += std::max<std::uint32_t>(f.duration_ms, 16);
    std::uint64_t t = clock_ms % total;
    std::size_t index = 0;
    for (; index < frames->size(); ++index) {
      const std::uint64_t d = std::max<std::uint32_t>((*frames)[index].duration_ms, 16);
      if (t < d) break;
      t -= d;
    }
    if (index != cursor_shown_index) {
      cursor_shown_index = index;
      ++cursor_generation;
    }
  }
  language = language_selector == 1   ? TextLanguage::SimplifiedChinese
             : language_selector == 2 ? TextLanguage::TraditionalChinese
                                      : TextLanguage::Default;
  const std::int32_t delay = save.system.settings_i32(36);
  // A delay of zero or less turns hiding off. The clock comparison guards the unsigned
  // subtraction, where a later input time would wrap to a very long idle time.
  if (delay > 0 && clock_ms >= last_input_ms && clock_ms - last_input_ms >= static_cast<std::uint64_t>(delay)) {
    idle_hide = true;
  }
}

}  // namespace quibrel
