// The host's input: the events of slot 14 in the engine's vocabulary (a pointer in frame pixels,
// three mouse buttons, a wheel counter and keys by Windows virtual-key code), the committed text
// of an input method (slot 15) and the reset of every held input (slot 16). The handle keeps what
// the translation needs between events: the one touch that drives the pointer, the cursor record,
// the wheel remainder and the gamepad stick's directions. Each of its records has its own lock;
// no two are ever held together, and a poisoned one skips only the work that needs it. No event
// allocates.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quibrel-capi/input_tables.h"
#include "quibrel-capi/runtime.h"
#include "quibrel-core/rounding.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel::capi {

// Every pointer event counts as activity, a plain move too: it stamps the input time from the
// engine's clock and clears idle_hide. A kind beyond Cancel is taken as Move, and the mask keeps
// its three button bits, so 0xFF becomes 7.
void EngineRuntime::pointer_event(PointerEventKind kind, std::int32_t x, std::int32_t y, std::uint32_t mask) noexcept {
  QuibrelEngine& e = engine();
  e.last_input_ms = e.clock_ms;
  e.idle_hide = false;
  if (static_cast<std::uint8_t>(kind) > static_cast<std::uint8_t>(PointerEventKind::Cancel)) {
    kind = PointerEventKind::Move;
  }
  e.input.pointer_event(kind, x, y, static_cast<std::uint8_t>(mask & 7u));
}

// A length of 0 means that the text ends at its NUL; otherwise exactly that many bytes are taken.
// Texts queue in order of arrival, and an empty one is accepted without being queued.
std::int32_t EngineRuntime::push_text_input(EngineRuntime* rt, const char* text, std::size_t length) {
  if (rt == nullptr || text == nullptr) return kPluginError;
  std::string utf8 = sanitize_utf8(length == 0 ? std::string_view(text) : std::string_view(text, length));
  if (!utf8.empty()) rt->engine().input.committed_texts.push_back(std::move(utf8));
  return kPluginOk;
}

void text_input(PluginHandle* h, const char* text) {
  if (h == nullptr) return;
  (void)EngineRuntime::push_text_input(h->runtime.get(), text, 0);
}

// Clears what the handle keeps between events, then the engine's input state. Both sides have to
// go together: a stick direction left set here would give no edge at the next push the same way,
// and a touch left active would shut out every new finger.
void reset_input(PluginHandle* h) {
  if (h == nullptr) return;
  h->stick_directions = 0;
  {
    auto touch = h->active_touch.lock();
    if (!touch.poisoned()) touch->reset();
  }
  {
    auto wheel = h->wheel_remainder.lock();
    if (!wheel.poisoned()) *wheel = 0.0f;
  }
  {
    auto cursor = h->cursor.lock();
    if (!cursor.poisoned()) cursor->buttons = 0;
  }
  if (h->runtime) {
    // The pointer position stays.
    QuibrelEngine& e = h->runtime->engine();
    e.input.reset();
    e.edges = {};
  }
}

namespace {

// These numbers are what the host sends, so they can't be reordered. The fixed underlying type
// lets input_event cast any number to Kind, and one not listed falls to its default case.
enum class Kind : std::uint32_t {
  Pointer = 0,
  Touch = 1,
  Mouse = 2,
  Wheel = 3,
  Key = 4,
  GamepadButton = 5,
  GamepadAxis = 6,
  Command = 7,
  VirtualMouse = 8,
  PointerDelta = 9,
  PointerPresence = 10,
};

constexpr std::uint32_t kAllButtons = 7;
constexpr std::uint32_t kLeftButton = 1;
constexpr float kWheelLimit = 32.0f;
constexpr float kStickThreshold = 0.5f;

struct Point32 {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

std::int32_t rounded(float v) noexcept { return round_sat<std::int32_t>(v); }

// A position handed to the engine is also the handle's last pointer position.
Point32 remember(PluginHandle& h, Point32 p) noexcept {
  // event_or_last falls back on these two for a coordinate that is not finite.
  h.last_pointer_x = p.x;
  h.last_pointer_y = p.y;
  return p;
}

Point32 rounded_cursor(const CursorState& c) noexcept { return {rounded(c.x), rounded(c.y)}; }

// The event's own coordinates when the cursor record is poisoned (a non-finite one keeps the
// last pointer position).
Point32 event_or_last(const PluginHandle& h, float x, float y) noexcept {
  return {std::isfinite(x) ? rounded(x) : h.last_pointer_x, std::isfinite(y) ? rounded(y) : h.last_pointer_y};
}

// Each axis is judged by itself: with x NaN and y 40.5, x stays and y becomes 40.5. The position
// counts as known afterwards, so centre_if_unknown leaves it alone.
void place_finite(CursorState& c, float x, float y) noexcept {
  if (std::isfinite(x)) c.x = x;
  if (std::isfinite(y)) c.y = y;
  c.position_known = true;
}

// The frame centre for a pointer whose position nothing has set yet.
void centre_if_unknown(CursorState& c, const RuntimeStatus& s) noexcept {
  // Without a frame size the position stays unknown and a later event tries again. A frame of 1280
  // x 720 gives (640, 360).
  if (s.width >= 1 && s.height >= 1 && !c.position_known) {
    c.x = static_cast<float>(s.width) * 0.5f;
    c.y = static_cast<float>(s.height) * 0.5f;
    c.position_known = true;
  }
}

// A key's state, with an edge only when it changes.
void key_transition(QuibrelEngine& e, std::uint8_t key, bool pressed) noexcept {
  InputState& in = e.input;
  // A host that repeats a held key's press causes one edge only. Edges are set here but not
  // cleared, so a press and a release in quick succession leave both marks and a short tap is not
  // lost.
  const bool was = in.pressed[key] != 0;
  in.pressed[key] = pressed ? 1 : 0;
  if (pressed && !was) in.just_pressed[key] = 1;
  if (!pressed && was) in.just_released[key] = 1;
}

void pointer_move(PluginHandle& h, const InputEvent& ev) {
  // Stays empty when the cursor record is poisoned; the position then comes from the event itself.
  std::optional<Point32> p;
  {
    auto c = h.cursor.lock();
    if (!c.poisoned()) {
      place_finite(*c, ev.x, ev.y);
      p = rounded_cursor(*c);
    }
  }
  const Point32 q = remember(h, p.value_or(event_or_last(h, ev.x, ev.y)));
  h.runtime->pointer_event(PointerEventKind::Move, q.x, q.y, 0);
}

// Lets one finger act as the left button. The first Down claims the record and keeps it until that
// finger's own Up or Cancel, and events of other fingers return before they reach the cursor. With
// finger 5 down, both the Down and the Up of finger 7 are ignored, and only the Up of 5 releases
// the button.
void touch(PluginHandle& h, const InputEvent& ev) {
  enum { Up = 0, Down = 1, Move = 2, Cancel = 3 };
  // An unknown action becomes Move, so it can neither start nor end a touch.
  const std::uint32_t action = ev.action <= Cancel ? ev.action : static_cast<std::uint32_t>(Move);
  {
    auto active = h.active_touch.lock();  // a poisoned record is used as it is
    const bool ours = active->has_value() && **active == ev.pointer_id;
    if (action == Down) {
      if (active->has_value()) return;  // a second finger
      *active = ev.pointer_id;
    } else if (!ours) {
      return;
    } else if (action == Up || action == Cancel) {
      active->reset();
    }
  }
  // Used as it is when the cursor record is poisoned, so the engine still gets the press or
  // release.
  Point32 p{rounded(ev.x), rounded(ev.y)};
  {
    auto c = h.cursor.lock();
    if (!c.poisoned()) {
      place_finite(*c, ev.x, ev.y);
      if (action == Down) c->buttons |= kLeftButton;
      if (action == Up) c->buttons &= ~kLeftButton;
      if (action == Cancel) c->buttons = 0;
      p = rounded_cursor(*c);
    }
  }
  remember(h, p);
  switch (action) {
    case Down: h.runtime->pointer_event(PointerEventKind::Press, p.x, p.y, kLeftButton); break;
    case Up: h.runtime->pointer_event(PointerEventKind::Release, p.x, p.y, kLeftButton); break;
    case Cancel: h.runtime->pointer_event(PointerEventKind::Cancel, p.x, p.y, kAllButtons); break;
    default: h.runtime->pointer_event(PointerEventKind::Move, p.x, p.y, 0); break;
  }
}

void mouse(PluginHandle& h, const InputEvent& ev) {
  if (ev.code == 0) {
    pointer_move(h, ev);
    return;
  }
  // Button codes 1, 2 and 3 become the mask bits 1, 4 and 2, so the last two cross over. Any other
  // code counts as button 1.
  const std::uint32_t bit = ev.code == 2 ? 4u : ev.code == 3 ? 2u : 1u;
  // An action other than 1 and 3 is a release, so an unknown value lets the button go rather than
  // holding it.
  const PointerEventKind kind = ev.action == 1   ? PointerEventKind::Press
                                : ev.action == 3 ? PointerEventKind::Cancel
                                                 : PointerEventKind::Release;
  Point32 p{rounded(ev.x), rounded(ev.y)};
  {
    auto c = h.cursor.lock();
    if (!c.poisoned()) {
      // Unlike place_finite, this takes both coordinates or neither, so a click with one bad
      // coordinate lands where the cursor already was.
      if (std::isfinite(ev.x) && std::isfinite(ev.y)) {
        c->x = ev.x;
        c->y = ev.y;
      }
      c->position_known = true;
      if (kind == PointerEventKind::Press) c->buttons |= bit;
      if (kind == PointerEventKind::Release) c->buttons &= ~bit;
      if (kind == PointerEventKind::Cancel) c->buttons = 0;
      p = rounded_cursor(*c);
    }
  }
  remember(h, p);
  h.runtime->pointer_event(kind, p.x, p.y, kind == PointerEventKind::Cancel ? kAllButtons : bit);
}

void wheel(PluginHandle& h, const InputEvent& ev) {
  if (ev.code != 0 || !std::isfinite(ev.value)) return;
  std::int32_t steps = 0;
  {
    auto rest = h.wheel_remainder.lock();  // a poisoned remainder is used as it is
    // Fractions add up to whole steps: 0.4 three times makes 1.2, of which one step goes out and
    // about 0.2 stays. trunc cuts toward zero, so -1.2 gives -1 and keeps -0.2. The clamp limits
    // one event to 32 steps and drops the excess.
    const float sum = std::clamp(*rest + ev.value, -kWheelLimit, kWheelLimit);
    steps = static_cast<std::int32_t>(std::trunc(sum));
    *rest = sum - static_cast<float>(steps);
  }
  if (steps != 0) h.runtime->engine().input.add_wheel(steps);
}

void key(PluginHandle& h, const InputEvent& ev) {
  const bool pressed = ev.action != 0;
  // This key is a command, sent on the press; it never enters the key state, so its release has
  // nothing to undo.
  if (ev.code == kHidPageUp) {
    if (pressed) (void)EngineRuntime::command(h.runtime.get(), 7, 0);
    return;
  }
  if (const std::optional<std::uint8_t> k = hid_usage_to_vk(ev.code)) key_transition(h.runtime->engine(), *k, pressed);
}

void gamepad_key(PluginHandle& h, const InputEvent& ev) {
  const std::optional<GamepadMapping> m = gamepad_button(ev.code);
  if (!m) return;
  const bool pressed = ev.action != 0;
  // A button stands for a key, which follows both press and release, or, with key 0, for a command
  // sent on the press. Commands have no edge test, so a repeated press sends the command again.
  if (m->key != 0) {
    key_transition(h.runtime->engine(), m->key, pressed);
  } else if (pressed) {
    (void)EngineRuntime::command(h.runtime.get(), m->command, m->value);
  }
}

void gamepad_axis(PluginHandle& h, const InputEvent& ev) {
  // Stick direction bits: 1 up, 2 down, 4 left, 8 right.
  struct Axis {
    std::uint8_t negative_bit, positive_bit, negative_key, positive_key;
  };
  // Indexed by the event code: 0 is horizontal, 1 is vertical, where negative values mean up.
  static constexpr Axis kAxes[] = {{4, 8, vk::kLeft, vk::kRight}, {1, 2, vk::kUp, vk::kDown}};
  if (ev.code > 1) return;
  const Axis& a = kAxes[ev.code];
  const std::uint8_t before = h.stick_directions;
  // Only this axis's two bits are cleared and set anew, so the other axis keeps its direction. A
  // stick thrown from -0.8 to 0.9 on axis 0 goes from 4 to 8: both bits differ, and the one event
  // releases left and presses right.
  std::uint8_t now = static_cast<std::uint8_t>(before & ~(a.negative_bit | a.positive_bit));
  // Exactly 0.5 counts as centred, and so does NaN, which fails both comparisons; either releases
  // a held direction.
  if (ev.value < -kStickThreshold) now |= a.negative_bit;
  else if (ev.value > kStickThreshold) now |= a.positive_bit;
  h.stick_directions = now;
  QuibrelEngine& e = h.runtime->engine();
  if ((before ^ now) & a.negative_bit) key_transition(e, a.negative_key, (now & a.negative_bit) != 0);
  if ((before ^ now) & a.positive_bit) key_transition(e, a.positive_key, (now & a.positive_bit) != 0);
}

// Switching either way drops the wheel fraction and sends command 21. Switching on also tells the
// engine where the cursor is, so that later relative movement starts from a place both sides agree
// on.
void virtual_mouse(PluginHandle& h, const InputEvent& ev) {
  const bool enabled = ev.action != 0;
  {
    auto rest = h.wheel_remainder.lock();
    if (!rest.poisoned()) *rest = 0.0f;
  }
  (void)EngineRuntime::command(h.runtime.get(), 21, enabled ? 1 : -1);
  if (!enabled) return;
  const RuntimeStatus s = h.runtime->status();
  auto c = h.cursor.lock();
  if (c.poisoned()) return;
  centre_if_unknown(*c, s);
  const Point32 p = remember(h, rounded_cursor(*c));
  h.runtime->pointer_event(PointerEventKind::Move, p.x, p.y, c->buttons);
}

void pointer_delta(PluginHandle& h, const InputEvent& ev) {
  const RuntimeStatus s = h.runtime->status();
  // The last pixel is the size minus one, 1279 for a width of 1280. A width below 2 gives 0, which
  // keeps the upper bound from falling below the lower one, as std::clamp requires.
  const float max_x = s.width >= 2 ? static_cast<float>(s.width - 1) : 0.0f;
  const float max_y = s.height >= 2 ? static_cast<float>(s.height - 1) : 0.0f;
  const float dx = std::isfinite(ev.x) ? ev.x : 0.0f;
  const float dy = std::isfinite(ev.y) ? ev.y : 0.0f;
  auto c = h.cursor.lock();
  if (c.poisoned()) return;
  centre_if_unknown(*c, s);
  // Movement beyond the edge is dropped, so the way back takes effect at once: at 1279, +50 and
  // then -10 gives 1269. The record keeps the fraction and only the position sent is rounded, so
  // slow movements add up.
  c->x = std::clamp(c->x + dx, 0.0f, max_x);
  c->y = std::clamp(c->y + dy, 0.0f, max_y);
  const Point32 p = remember(h, rounded_cursor(*c));
  h.runtime->pointer_event(PointerEventKind::Move, p.x, p.y, c->buttons);
}

void pointer_presence(PluginHandle& h, const InputEvent& ev) {
  if (ev.action != 0) {
    std::optional<Point32> p;
    // Stays 0 with a poisoned record, so an entering pointer then reports no held button.
    std::uint32_t buttons = 0;
    {
      auto c = h.cursor.lock();
      if (!c.poisoned()) {
        place_finite(*c, ev.x, ev.y);
        p = rounded_cursor(*c);
        buttons = c->buttons;
      }
    }
    const Point32 q = remember(h, p.value_or(event_or_last(h, ev.x, ev.y)));
    h.runtime->pointer_event(PointerEventKind::Move, q.x, q.y, buttons);
    return;
  }
  // The pointer left: what it held is let go where it was.
  auto c = h.cursor.lock();
  if (c.poisoned() || c->buttons == 0) return;
  // The buttons are cleared as they are read, so a second leave event finds none and sends
  // nothing. One Release covers them all: a mask of 5 lets go of bits 1 and 4 together.
  const std::uint32_t held = std::exchange(c->buttons, 0u);
  const Point32 p = rounded_cursor(*c);
  h.runtime->pointer_event(PointerEventKind::Release, p.x, p.y, held);
}

}  // namespace

void input_event(PluginHandle* h, const InputEvent* event) {
  // The handlers use the runtime without testing it, so this check has to come first.
  if (h == nullptr || event == nullptr || !h->runtime) return;
  const InputEvent ev = *event;  // read once
  switch (static_cast<Kind>(ev.kind)) {
    case Kind::Pointer: pointer_move(*h, ev); break;
    case Kind::Touch: touch(*h, ev); break;
    case Kind::Mouse: mouse(*h, ev); break;
    case Kind::Wheel: wheel(*h, ev); break;
    case Kind::Key: key(*h, ev); break;
    case Kind::GamepadButton: gamepad_key(*h, ev); break;
    case Kind::GamepadAxis: gamepad_axis(*h, ev); break;
    // The value of a command travels in action. Both numbers are cast to signed ones, so
    // 0xFFFFFFFF arrives as -1.
    case Kind::Command:
      (void)EngineRuntime::command(h->runtime.get(), static_cast<std::int32_t>(ev.code),
                                   static_cast<std::int32_t>(ev.action));
      break;
    case Kind::VirtualMouse: virtual_mouse(*h, ev); break;
    case Kind::PointerDelta: pointer_delta(*h, ev); break;
    case Kind::PointerPresence: pointer_presence(*h, ev); break;
    default: break;  // an unknown kind
  }
}

}  // namespace quibrel::capi
