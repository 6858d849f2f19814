/*
 * Collects pointer and wheel events between updates and turns them into one set of flags and
 * movements. Events change the held state at once and mark edges, which stay marked until
 * update_edges reports and clears them. A press and release between two updates therefore still
 * shows as pushed and released, though not as held.
 */
#include "quibrel-core/input_state.h"

#include <limits>

namespace quibrel {

// The position is the flag bit in update_edges, so the order matters: Esc is bit 0, Enter at index
// 2 gives flag 4. The 31 entries fit in a 32-bit mask.
const std::array<std::uint8_t, 31> kKeyFlagVirtualKeys = {
    27, 32, 13, 17, 16, 18, 9,                             // Esc Space Enter Ctrl Shift Alt Tab
    38, 40, 37, 39,                                        // Up Down Left Right
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123,  // F1..F12
    1, 2, 4,                                               // left, right, middle button
    89, 78, 90, 88, 67,                                    // Y N Z X C
};

void InputState::pointer_event(PointerEventKind kind, std::int32_t px, std::int32_t py, std::uint8_t mask) noexcept {
  x = px;
  y = py;
  mask &= kPointerLeft | kPointerRight | kPointerMiddle;
  switch (kind) {
    case PointerEventKind::Move: break;
    case PointerEventKind::Press: {
      // Only buttons not yet held count, so a repeated press sets no second edge in
      // buttons_pressed.
      const std::uint8_t fresh = static_cast<std::uint8_t>(mask & ~buttons_held);
      buttons_held |= fresh;
      buttons_pressed |= fresh;
      for (std::uint8_t bit : {kPointerLeft, kPointerRight, kPointerMiddle}) {
        if (!(mask & bit)) continue;
        // The button bit itself is the index into the key tables, so update_edges reads buttons
        // and keys alike.
        if (!pressed[bit]) just_pressed[bit] = 1;
        pressed[bit] = 1;
      }
      break;
    }
    case PointerEventKind::Release:
    case PointerEventKind::Cancel: {
      // Mask 0 releases all held buttons; otherwise those not held are ignored.
      const std::uint8_t bits = mask == 0 ? buttons_held : static_cast<std::uint8_t>(buttons_held & mask);
      buttons_held = static_cast<std::uint8_t>(buttons_held & ~bits);
      buttons_released |= bits;
      for (std::uint8_t bit : {kPointerLeft, kPointerRight, kPointerMiddle}) {
        if (!(bits & bit)) continue;
        if (pressed[bit]) just_released[bit] = 1;
        pressed[bit] = 0;
      }
      break;
    }
  }
}

void InputState::add_wheel(std::int32_t delta) noexcept {
  // Summed in 64 bits, then held at the int32 limits instead of overflowing.
  const std::int64_t v = static_cast<std::int64_t>(wheel) + delta;
  if (v > std::numeric_limits<std::int32_t>::max()) wheel = std::numeric_limits<std::int32_t>::max();
  else if (v < std::numeric_limits<std::int32_t>::min()) wheel = std::numeric_limits<std::int32_t>::min();
  else wheel = static_cast<std::int32_t>(v);
}

void InputState::reset() noexcept {
  pressed.fill(0);
  just_pressed.fill(0);
  just_released.fill(0);
  wheel = 0;
  buttons_held = buttons_pressed = buttons_released = 0;
  committed_texts.clear();
}

void InputState::clear() noexcept {
  // Unlike reset, this leaves the wheel and the three button masks as they are.
  pressed.fill(0);
  just_pressed.fill(0);
  just_released.fill(0);
  committed_texts.clear();
}

InputEdges InputState::update_edges(std::int32_t& last_x, std::int32_t& last_y) noexcept {
  InputEdges e;
  for (std::size_t bit = 0; bit < kKeyFlagVirtualKeys.size(); ++bit) {
    const std::uint8_t vk = kKeyFlagVirtualKeys[bit];
    const std::uint32_t flag = 1u << bit;
    if (pressed[vk]) e.held |= flag;
    if (just_pressed[vk]) e.pushed |= flag;
    if (just_released[vk]) e.released |= flag;
  }
  // Edges are reported once: a second call without new events in between sees none, while pressed
  // keys stay held.
  just_pressed.fill(0);
  just_released.fill(0);
  buttons_pressed = 0;
  buttons_released = 0;
  e.x = x;
  e.y = y;
  // Unsigned subtraction wraps where a signed one could overflow; 10 after 15 still gives -5.
  e.dx = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(last_x));
  e.dy = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(last_y));
  last_x = x;
  last_y = y;
  e.wheel = wheel;
  wheel = 0;
  return e;
}

}  // namespace quibrel
