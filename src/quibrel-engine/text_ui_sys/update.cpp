// The text window's frame: the reveal and marker, group locks, element animations, the window
// fade, the pointer on the button groups, the history view's input; the action commands aimed at
// elements, and the end of an element's animation.
#include <algorithm>
#include <cmath>
#include <limits>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"

namespace quibrel {
namespace {

constexpr std::uint32_t kPrimary = key_flag::kLeftButton;
// A group more than this far above the front group does not take input.
constexpr std::int64_t kGroupPriorityReach = 133;
// Together with the step limit below, finishing an animation simulates at most 2000 * 16 = 32000
// ms.
constexpr std::uint32_t kFinishStepMs = 16;
constexpr int kFinishMaxSteps = 2000;

// Goes through unsigned arithmetic because signed overflow is undefined; the sum wraps instead.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The right and bottom edges are outside: x = 10 and w = 5 accept 10 to 14, so adjacent boxes
// never both match.
bool in_box(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::int64_t px, std::int64_t py) noexcept {
  return w != 0 && h != 0 && x <= px && px < x + w && y <= py && py < y + h;
}

// The box the pointer is tested against.
bool element_hit(const WindowElement& el, std::int32_t px, std::int32_t py) noexcept {
  // An explicit hit box stays put while the element is animated; without one the tested box
  // follows the shown position.
  if (el.has_hit_rect) return in_box(el.hit_rect.x, el.hit_rect.y, el.hit_rect.width, el.hit_rect.height, px, py);
  const Point at = el.shown_position();
  return in_box(at.x, at.y, el.cell_width, el.cell_height, px, py);
}

bool input_ready_element(const WindowElement& el) noexcept {
  return el.visible && el.enabled && el.alpha != 0 && el.cell_width != 0 && el.cell_height != 0;
}

}  // namespace

// Cells that are zero or do not divide the image evenly fall back to one cell of the whole image.
// Without an image but with a cell size set, the grid has 0 columns and 0 rows, which icon_frame
// has to accept.
IconGrid icon_grid(const TextIcon& icon) noexcept {
  const std::uint32_t w = icon.image ? icon.image->width : 0, h = icon.image ? icon.image->height : 0;
  if (icon.cell_width != 0 && icon.cell_height != 0 && w % icon.cell_width == 0 && h % icon.cell_height == 0) {
    return {w / icon.cell_width, h / icon.cell_height, icon.cell_width, icon.cell_height};
  }
  return {1, 1, w, h};
}

// Whole steps elapsed, such as 3 for a clock of 1000 and a step of 300. A zero step divides to
// infinity or to not-a-number, and both are caught before the cast.
std::uint64_t marker_step_count(float clock_ms, float step_ms) noexcept {
  const float q = std::floor(clock_ms / step_ms);
  if (!(q >= 0.0f)) return 0;  // negative or not a number
  // The constant is 2^64; converting a float that large to 64 bits would be undefined.
  if (q >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(q);
}

std::uint64_t icon_frame(const IconGrid& grid, std::uint64_t steps) noexcept {
  const std::uint64_t cells = std::uint64_t{grid.columns} * grid.rows;
  // Testing for two cells or more also keeps an empty grid from dividing by zero.
  return cells >= 2 ? steps % cells : 0;
}

Point WindowElement::shown_position() const noexcept {
  if (!animated()) return {x, y};
  const gfx::AniInstance& a = *animation;
  return {saturate_i32(std::int64_t{x} + a.base_x + a.move_x), saturate_i32(std::int64_t{y} + a.base_y + a.move_y)};
}

std::uint8_t WindowElement::shown_alpha() const noexcept {
  if (!animated()) return alpha;
  // 255 is the neutral animation alpha: an element at 200 with base 255 and move -100 is shown at
  // 155.
  return clamp_u8(std::int64_t{alpha} + animation->base_alpha + animation->move_alpha - 255);
}

// Runs the animation to its end, then folds its lasting offsets into the element. Only the base_
// values are taken, so whatever an effect still in flight at the step limit had contributed is
// lost.
void WindowElement::finish_animation() {
  if (std::optional<gfx::AniInstance> a = std::exchange(animation, std::nullopt)) {
    // alive() is false once every thread has finished with no effect left, or without threads.
    for (int i = 0; i < kFinishMaxSteps && a->alive(); ++i) a->step(kFinishStepMs);
    x = saturate_i32(std::int64_t{x} + a->base_x);
    y = saturate_i32(std::int64_t{y} + a->base_y);
    alpha = clamp_u8(std::int64_t{alpha} + a->base_alpha - 255);
  }
  anim_held = false;
  animation_playing = 0;
}

// The smallest priority among groups that could take input, or nothing while a sound is awaited or
// no group qualifies. A group counts only if one of its elements is visible, enabled and not fully
// transparent or empty.
std::optional<std::int32_t> TextUiState::front_group_priority() const noexcept {
  if (waiting_for_sound) return std::nullopt;
  std::optional<std::int32_t> front;
  for (std::size_t j = 0; j < windows.size(); ++j) {
    const TextWindow& w = windows[j];
    if (!w.initialized || !w.shown || w.locked || (host_hidden && text_button_group == j)) continue;
    const bool ready = std::any_of(w.elements.begin(), w.elements.end(),
                                   [](const auto& kv) { return input_ready_element(kv.second); });
    if (ready && (!front || w.priority < *front)) front = w.priority;
  }
  return front;
}

void TextUiState::update(const InputEdges& input, double dt_ms) {
  // 1. Time.
  const double dt = std::isnan(dt_ms) ? 0.0 : std::clamp(dt_ms, 0.0, 250.0);
  bool changed = false;

  // 2. Reveal.
  text::RevealState& r = message_box.reveal;
  // Called before and after the tick; it reads the reveal state through the reference, so each
  // call sees the current values.
  auto complete_now = [&] { return r.revealed >= static_cast<float>(r.total) + r.fade_chars; };
  const bool w0 = r.waiting_for_click;
  const bool c0 = !w0 && complete_now();
  const float p0 = r.revealed + r.fade_carry;
  r.tick(message_box.dialogue_layout, dt / 1000.0);
  const bool w1 = r.waiting_for_click;
  const bool c1 = complete_now();
  const float p1 = r.revealed + r.fade_carry;

  // 3. The click-wait icon or the built-in marker, and its frame.
  bool shown = false;
  std::uint64_t frame = 0;
  if ((w1 || c1) && !text_hidden && !host_hidden) {
    const std::uint64_t steps = marker_step_count(r.clock_ms, r.marker_step_ms);
    if (const auto icon = icons.find(0); icon != icons.end()) {
      shown = true;
      frame = icon_frame(icon_grid(icon->second), steps);
    } else if (message_box.marker_enabled && !message_box.dialogue_layout.glyphs.empty()) {
      shown = true;
      // The built-in marker cycles through four frames.
      frame = steps % 4;
    }
  }

  // 4. What of the message changed.
  if (std::fabs(p1 - p0) > 0.0001f || w1 != w0 || (!w1 && c1 != c0) || shown != marker_shown ||
      (shown && frame != marker_frame)) {
    changed = true;
    marker_shown = shown;
    marker_frame = frame;
  }

  // 5. Timed group locks.
  for (TextWindow& w : windows) {
    // A lock without a positive time is not released here.
    if (!w.locked || !(w.lock_ms > 0)) continue;
    w.lock_ms -= dt;
    // Released before the button groups are handled, so the group can take input in this same
    // update.
    if (w.lock_ms <= 0) {
      w.locked = false;
      w.lock_ms = 0;
      changed = true;
    }
  }

  // 6. Element animations.
  const auto step_ms = static_cast<std::uint32_t>(std::floor(dt));
  for (TextWindow& w : windows) {
    for (auto& [id, el] : w.elements) {
      if (!el.animated()) continue;
      // Asked before stepping, so the step that ends the animation still counts as a change.
      if (el.animation->alive()) changed = true;
      el.animation->step(step_ms);
      // The animation is already over here, so this only moves its offsets into the element and
      // clears it.
      if (!el.animation->alive()) el.finish_animation();
    }
  }

  // 7. The message window's fade.
  if (fade_duration_ms > 0) {
    fade_elapsed_ms += static_cast<float>(dt);
    const float t = std::clamp(fade_elapsed_ms / fade_duration_ms, 0.0f, 1.0f);
    const float target = text_hidden ? 0.0f : static_cast<float>(window_alpha);
    // From 0 towards 200, half the duration gives 100.
    fade_alpha = (target - fade_from) * t + fade_from;
    changed = true;
    if (t >= 1.0f) {
      fade_duration_ms = 0;
      // Hidden only once the fade has run out; doing it earlier would cut the fade-out short.
      if (text_hidden) message_box.visible = false;
    }
  }

  // 8. The button groups.
  const std::optional<std::int32_t> front = front_group_priority();
  const bool pushed = (input.pushed & kPrimary) != 0;
  const bool held = (input.held & kPrimary) != 0;
  std::vector<std::int32_t> clicks;
  std::vector<std::int32_t> crossings;  // enter and leave values
  for (std::size_t j = 0; j < windows.size(); ++j) {
    TextWindow& w = windows[j];
    if (!w.initialized) continue;
    if (w.invalid_ms > 0) w.invalid_ms = std::max(w.invalid_ms - dt, 0.0);
    // With the front group at 10, priority 143 still takes input and 144 does not. The difference
    // is taken in 64 bits so that extreme priorities cannot overflow.
    const bool inactive = !w.shown || (host_hidden && text_button_group == j) || w.locked || w.invalid_ms > 0 ||
                          waiting_for_sound || (front && std::int64_t{w.priority} - *front > kGroupPriorityReach);
    if (inactive) {
      for (auto& [id, el] : w.elements) {
        // An inactive group loses its hover and pressed looks, but current_hover is kept, so no
        // leave value is sent for it.
        const ButtonState s = el.enabled ? ButtonState::Normal : ButtonState::Disabled;
        if (el.state != s) {
          el.state = s;
          changed = true;
        }
        if (!held) el.dragging = false;
      }
      continue;
    }
    // Hit test: the smallest depth wins; among equal depths the highest id.
    const WindowElement* candidate = nullptr;
    std::int32_t best_depth = std::numeric_limits<std::int32_t>::max();
    for (const auto& [id, el] : w.elements) {
      if (!el.visible || !el.enabled || el.alpha == 0 || !element_hit(el, input.x, input.y)) continue;
      // The equal case lets later elements replace earlier ones, and also lets an element at the
      // maximum depth win over the initial value.
      if (el.depth <= best_depth) {
        candidate = &el;
        best_depth = el.depth;
      }
    }
    // -1 stands for no element under the pointer.
    const std::int32_t hover = candidate ? candidate->id : -1;
    if (w.current_hover != hover) {
      if (w.current_hover >= 0) {
        w.left_id = w.current_hover;
        // The element that was hovered may have been removed since; then there is no leave value
        // to send.
        if (const auto it = w.elements.find(w.current_hover); it != w.elements.end()) {
          crossings.push_back(it->second.leave_value);
        }
      }
      if (candidate) crossings.push_back(candidate->enter_value);
      w.hover_id = hover;
      w.current_hover = hover;
      changed = true;
    }
    for (auto& [id, el] : w.elements) {
      const ButtonState state_before = el.state;
      const std::int32_t x_before = el.x, y_before = el.y;
      bool drag = false;
      if (!el.enabled) {
        el.dragging = false;
        el.state = ButtonState::Disabled;
      } else if (id != hover) {
        el.state = ButtonState::Normal;
        // A slider keeps following the pointer after it has left the element, as long as the
        // button is held.
        drag = held;
      } else if (pushed) {
        w.pushed_id = hover;
        el.state = ButtonState::Pressed;
        clicks.push_back(el.click_value);
        drag = held;
      } else if (held) {
        el.state = ButtonState::Pressed;
        drag = true;
      } else {
        el.state = ButtonState::Hover;
      }
      if (el.enabled && el.dragging) {
        if (drag) {
          // The ends may be given in either order, and clamp needs the smaller one first.
          const std::int32_t lo = std::min(el.slider_start, el.slider_end);
          const std::int32_t hi = std::max(el.slider_start, el.slider_end);
          const std::int32_t p = std::clamp(el.slider_axis != 0 ? input.y : input.x, lo, hi);
          (el.slider_axis != 0 ? el.y : el.x) = p;
          // Measured from the smaller end: with ends 300 and 100 and the pointer at 180, the value
          // is 80.
          el.slider_value = saturate_i32(std::int64_t{p} - lo);
        } else {
          el.dragging = false;
        }
      }
      if (el.state != state_before || el.x != x_before || el.y != y_before) changed = true;
    }
  }

  // 9. Button events: a click wins over entering and leaving.
  const bool any_click = std::any_of(clicks.begin(), clicks.end(), [](std::int32_t v) { return v != 0; });
  for (const std::int32_t v : any_click ? clicks : crossings) {
    if (v != 0) queue_effect({TextUiEffect::Kind::CallLabel, 2, v, {}});
  }

  // 10. The history view.
  if (history_open) {
    const std::int32_t scroll_before = history_scroll;
    const std::optional<std::size_t> hovered_before = hovered_history_line;
    history_input(input);
    if (history_scroll != scroll_before || hovered_history_line != hovered_before) changed = true;
  }

  // 11.
  if (changed) bump_change_counter();
}

void TextUiState::apply_layer_actions(std::span<const ActionCommand> commands) {
  bool applied = false;
  for (const ActionCommand& c : commands) {
    // Only these three kinds pass, which is what allows the last branch below to assume SetAlpha.
    const auto kind = c.kind();
    if (kind != ActionCommandKind::MoveBy && kind != ActionCommandKind::SetPosition &&
        kind != ActionCommandKind::SetAlpha) {
      continue;
    }
    WindowElement* el = layer_element(static_cast<std::int32_t>(c.target));
    if (!el) continue;
    if (const auto* move = std::get_if<action_command::MoveBy>(&c.params)) {
      // The delta saturates when rounded, but the sum with the old position wraps.
      el->x = wrap_add(el->x, round_sat<std::int32_t>(move->dx));
      el->y = wrap_add(el->y, round_sat<std::int32_t>(move->dy));
    } else if (const auto* at = std::get_if<action_command::SetPosition>(&c.params)) {
      el->x = round_sat<std::int32_t>(at->x);
      el->y = round_sat<std::int32_t>(at->y);
    } else {
      el->alpha = c.c1;
    }
    applied = true;
  }
  // One bump covers the whole batch, and none happens when no command found its element.
  if (applied) bump_change_counter();
}

}  // namespace quibrel
