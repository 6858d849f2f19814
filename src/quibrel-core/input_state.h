// The host's raw input (InputState) and the per-frame edges the engine prepares from it
// (InputEdges).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

namespace quibrel {

// Key-flag bits of InputEdges::pushed / held / released.
namespace key_flag {
inline constexpr std::uint32_t kEscape = 1u << 0;
inline constexpr std::uint32_t kSpace = 1u << 1;
inline constexpr std::uint32_t kEnter = 1u << 2;
inline constexpr std::uint32_t kCtrl = 1u << 3;
inline constexpr std::uint32_t kShift = 1u << 4;
inline constexpr std::uint32_t kAlt = 1u << 5;
inline constexpr std::uint32_t kTab = 1u << 6;
inline constexpr std::uint32_t kUp = 1u << 7;
inline constexpr std::uint32_t kDown = 1u << 8;
inline constexpr std::uint32_t kLeft = 1u << 9;
inline constexpr std::uint32_t kRight = 1u << 10;
inline constexpr std::uint32_t kF1 = 1u << 11;  // F1..F12: bits 11..22
inline constexpr std::uint32_t kLeftButton = 1u << 23;
inline constexpr std::uint32_t kRightButton = 1u << 24;
inline constexpr std::uint32_t kMiddleButton = 1u << 25;
inline constexpr std::uint32_t kY = 1u << 26;
inline constexpr std::uint32_t kN = 1u << 27;
inline constexpr std::uint32_t kZ = 1u << 28;
inline constexpr std::uint32_t kX = 1u << 29;
inline constexpr std::uint32_t kC = 1u << 30;
// The presses that skip a movie: Escape, Space, Enter, left and right button.
inline constexpr std::uint32_t kMovieSkipMask = 0x1800007u;
}  // namespace key_flag

// The Windows virtual-key code of each key-flag bit (index = bit).
extern const std::array<std::uint8_t, 31> kKeyFlagVirtualKeys;

// Pointer-button mask bits (and their virtual-key codes).
inline constexpr std::uint8_t kPointerLeft = 1;
inline constexpr std::uint8_t kPointerRight = 2;
inline constexpr std::uint8_t kPointerMiddle = 4;

enum class PointerEventKind : std::uint8_t { Move = 0, Press = 1, Release = 2, Cancel = 3 };

struct InputEdges {
  std::uint32_t pushed = 0;
  std::uint32_t held = 0;
  std::uint32_t released = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t wheel = 0;
  bool operator==(const InputEdges&) const = default;

  // Text advance: Space, Enter, the left button, or the wheel turned towards the player.
  bool advance_pressed() const noexcept {
    return (pushed & (key_flag::kSpace | key_flag::kEnter | key_flag::kLeftButton)) != 0 || wheel < 0;
  }
};

struct InputState {
  // By virtual-key code.
  std::array<std::uint8_t, 256> pressed{};
  std::array<std::uint8_t, 256> just_pressed{};
  std::array<std::uint8_t, 256> just_released{};
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t wheel = 0;
  std::uint8_t buttons_held = 0;
  std::uint8_t buttons_pressed = 0;   // this frame
  std::uint8_t buttons_released = 0;  // this frame
  std::deque<std::string> committed_texts;

  // Move / press / release / cancel at (x, y); mask bits 1 left, 2 right, 4 middle. A release or
  // cancel with mask 0 releases every held button. Never fails.
  void pointer_event(PointerEventKind kind, std::int32_t px, std::int32_t py, std::uint8_t mask) noexcept;
  // Adds to the wheel counter, saturating.
  void add_wheel(std::int32_t delta) noexcept;
  // The input reset: key tables, wheel, masks and committed texts; the pointer position stays.
  void reset() noexcept;
  // Clears the key tables and the committed-text queue (the movie hold).
  void clear() noexcept;

  // This frame's edges. Consumes the just-pressed/just-released entries, the two per-frame masks
  // and the wheel; dx/dy are taken against last_x/last_y, which are then updated.
  InputEdges update_edges(std::int32_t& last_x, std::int32_t& last_y) noexcept;
};

}  // namespace quibrel
