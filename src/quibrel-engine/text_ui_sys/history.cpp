// Group 14: the history view, the backlog drawn one message a line, and its wheel and pointer.
#include <algorithm>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-engine/text_ui_sys/ui_values.h"

namespace quibrel {
namespace {

using C = SyscallControl;

// Takes 64 bits so that callers can pass a difference of two script values unclipped; what is too
// large for 32 bits is saturated on the way out.
std::int32_t at_least(std::int64_t v, std::int32_t floor_value) noexcept {
  return v > floor_value ? saturate_i32(v) : floor_value;
}

}  // namespace

// The distance by which the lines overrun the view: 40 entries of 30 in a view of 400 give 1200 -
// 400 = 800. A backlog that fits gives 0, so it cannot scroll.
std::int32_t TextUiState::history_max_scroll() const noexcept {
  const std::int64_t total = std::int64_t{history_line_height} * static_cast<std::int64_t>(backlog.size());
  return saturate_i32(std::max<std::int64_t>(total - history_rect.height, 0));
}

// The wheel comes first so that the line under the pointer is found with the new scroll position.
void TextUiState::history_input(const InputEdges& input) {
  const std::int64_t lh = history_line_height;
  if (input.wheel != 0) {
    // Half a line, but at least 24: a line height of 60 steps 30, one of 30 steps 24. A positive
    // wheel value lowers the scroll, towards the older entries at the top.
    const std::int64_t step = std::max<std::int64_t>(24, lh / 2);
    const std::int64_t s = std::int64_t{history_scroll} + (input.wheel > 0 ? -step : step);
    history_scroll = saturate_i32(std::clamp<std::int64_t>(s, 0, history_max_scroll()));
  }
  const PixelRect& r = history_rect;
  const std::int64_t px = input.x, py = input.y;
  const bool inside = r.x <= px && px < std::int64_t{r.x} + r.width && r.y <= py && py < std::int64_t{r.y} + r.height;
  if (inside) {
    // With the pointer 70 below the top edge, a scroll of 50 and lines of 30, this is 120 / 30 =
    // entry 4. The lower bound of 1 keeps a line height of 0 from dividing by zero.
    const std::int64_t i = (py - r.y + history_scroll) / std::max<std::int64_t>(lh, 1);
    if (i >= 0 && static_cast<std::uint64_t>(i) < backlog.size()) {
      const auto line = static_cast<std::size_t>(i);
      hovered_history_line = line;
      const text::BacklogEntry& entry = backlog.at(line);
      if ((input.pushed & key_flag::kLeftButton) != 0 && entry.voice_cue) {
        queue_effect({TextUiEffect::Kind::PlayVoice, 0, 0, *entry.voice_cue});
      }
      return;
    }
  }
  // Reached outside the view and also inside it, below the last entry of a short backlog.
  hovered_history_line.reset();
}

SyscallControl TextUiState::history_syscall(VmContext& vm, const TextSyscallEnv& env) {
  auto a = [&](std::size_t i) { return vm.arg(i); };
  const auto n = static_cast<std::int64_t>(backlog.size());
  switch (vm.number()) {
    case 0:  // history_init; a4 to a6 are not used
      history_rect = {a(0), a(1), at_least(a(2), 64), at_least(a(3), 64)};
      history_text_color = text_ui::opaque_color(static_cast<std::uint32_t>(a(7)));
      history_hover_color = text_ui::opaque_color(static_cast<std::uint32_t>(a(8)));
      return C::continue_void();
    case 1:  // history_begin: open at the newest message
      history_open = true;
      host_hidden = false;
      // Entries run from the oldest at the top, so the largest scroll shows the newest; it depends
      // on the rectangle and line height set by then.
      history_scroll = history_max_scroll();
      return C::continue_void();
    case 2:  // history_end
      history_open = false;
      hovered_history_line.reset();
      return C::continue_void();
    case 3: return C::return_value(saturate_i32(n));
    case 4: history_scroll = std::clamp(a(0), 0, history_max_scroll()); return C::continue_void();
    case 5: return C::return_value(saturate_i32(std::int64_t{history_line_height} * n));  // history_get_height
    case 6: history_input(env.input); return C::continue_void();
    case 7: return C::return_value(history_scroll);
    case 8: return C::return_value(history_max_scroll());
    case 9: return C::return_value(history_rect.height);
    case 10:  // history_set_rect: two corners, sides of at least 32
      history_rect = {a(0), a(1), at_least(std::int64_t{a(2)} - a(0), 32), at_least(std::int64_t{a(3)} - a(1), 32)};
      return C::continue_void();
    case 11:  // history_clear: the read marks stay
      backlog.clear(false);
      history_scroll = 0;
      return C::continue_void();
    case 12:  // history_set: the next message's voice cue; nothing plays
      // An unknown or empty name leaves an earlier cue pending. show_message takes the cue out
      // with the next message.
      if (auto name = vm.files().get(a(0), vm.string_regs()); name && !name->empty()) pending_voice = std::move(*name);
      return C::continue_void();
    case 17:  // history_set_face_call
      if (a(0) > 0) history_face_call = a(0);
      else history_face_call.reset();
      return C::continue_void();
    case 18: {  // history_set_face_sound
      auto name = vm.files().get(a(0), vm.string_regs());
      // Unlike call 12, an empty or unknown name clears the setting.
      if (name && name->empty()) name.reset();
      history_face_sound = std::move(name);
      return C::continue_void();
    }
    case 19: history_face_sound.reset(); return C::continue_void();
    case 20: {  // history_get_text: the shown text (a1 0) or the speaker into string register a2
      // Out of range answers 0 and leaves the string register untouched.
      if (a(0) < 0 || a(0) >= n) return C::return_value(0);
      const text::BacklogEntry& e = backlog.at(static_cast<std::size_t>(a(0)));
      text_ui::store_string_register(vm, a(2), a(1) == 0 ? e.rendered_text : e.speaker);
      return C::return_value(1);
    }
    case 21:  // sys_0e_15: whether entry a0 has a voice
      return C::return_value(a(0) >= 0 && a(0) < n && backlog.at(static_cast<std::size_t>(a(0))).voice_cue ? 1 : 0);
    default:
      // Numbers up to 25 without a case are accepted with no effect.
      if (vm.number() <= 25) return C::continue_void();
      return C::continue_with(0);
  }
}

}  // namespace quibrel
