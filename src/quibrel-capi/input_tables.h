// The host's key codes in the engine's vocabulary: keyboard HID usages as Windows virtual-key
// codes, and the Android gamepad buttons as keys or host commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quibrel::capi {

// Windows virtual-key codes the host's keys become.
namespace vk {
inline constexpr std::uint8_t kBackspace = 8, kTab = 9, kEnter = 13, kShift = 16, kCtrl = 17, kAlt = 18,
                              kEscape = 27, kSpace = 32, kPageDown = 34, kEnd = 35, kHome = 36, kLeft = 37,
                              kUp = 38, kRight = 39, kDown = 40, kDelete = 46, kDigit0 = 48, kDigit1 = 49,
                              kA = 65, kF1 = 112;
}  // namespace vk

// Keyboard/Keypad page usage (USB HID Usage Tables) -> virtual-key code; 0 for an unmapped usage.
inline constexpr std::array<std::uint8_t, 256> kHidUsageKeys = [] {
  std::array<std::uint8_t, 256> t{};
  for (int u = 4; u <= 29; ++u) t[u] = static_cast<std::uint8_t>(vk::kA + (u - 4));         // A..Z
  for (int u = 30; u <= 38; ++u) t[u] = static_cast<std::uint8_t>(vk::kDigit1 + (u - 30));  // 1..9
  t[39] = vk::kDigit0;
  t[40] = t[88] = vk::kEnter;  // Enter, keypad Enter
  t[41] = vk::kEscape;
  t[42] = vk::kBackspace;
  t[43] = vk::kTab;
  t[44] = vk::kSpace;
  for (int u = 58; u <= 69; ++u) t[u] = static_cast<std::uint8_t>(vk::kF1 + (u - 58));  // F1..F12
  t[74] = vk::kHome;
  t[76] = vk::kDelete;
  t[77] = vk::kEnd;
  t[78] = vk::kPageDown;
  t[79] = vk::kRight;
  t[80] = vk::kLeft;
  t[81] = vk::kDown;
  t[82] = vk::kUp;
  t[224] = t[228] = vk::kCtrl;   // left and right Ctrl
  t[225] = t[229] = vk::kShift;  // left and right Shift
  t[226] = t[230] = vk::kAlt;    // left and right Alt
  return t;
}();

// Page Up is no key here: its press is host command 7 (a scroll step back).
inline constexpr std::uint32_t kHidPageUp = 75;

// What an Android gamepad button does: a key transition, or a host command on its press.
struct GamepadMapping {
  std::uint8_t key = 0;  // a virtual key, else 0
  std::int32_t command = 0;
  std::int32_t value = 0;
};

inline constexpr std::optional<GamepadMapping> gamepad_button(std::uint32_t android_key_code) noexcept {
  switch (android_key_code) {
    case 19: return GamepadMapping{vk::kUp};     // D-pad up
    case 20: return GamepadMapping{vk::kDown};   // D-pad down
    case 21: return GamepadMapping{vk::kLeft};   // D-pad left
    case 22: return GamepadMapping{vk::kRight};  // D-pad right
    case 23: case 96: return GamepadMapping{vk::kEnter};    // D-pad centre, A
    case 97: case 108: return GamepadMapping{vk::kEscape};  // B, Start
    case 99: return GamepadMapping{vk::kSpace};             // X
    case 103: case 105: return GamepadMapping{vk::kCtrl};   // R1, R2
    case 100: case 102: return GamepadMapping{0, 7, 0};     // Y, L1: a scroll step back
    case 104: return GamepadMapping{0, 4, -1};              // L2: auto mode toggled
    case 109: return GamepadMapping{0, 5, 0};               // Select: the message window hidden
    default: return std::nullopt;
  }
}

// The virtual-key code of a keyboard HID usage, or nothing.
inline constexpr std::optional<std::uint8_t> hid_usage_to_vk(std::uint32_t usage) noexcept {
  if (usage >= kHidUsageKeys.size() || kHidUsageKeys[usage] == 0) return std::nullopt;
  return kHidUsageKeys[usage];
}

}  // namespace quibrel::capi
