// HostCommand: the host's numbered commands (host code = variant + 1; code 999 is variant 12 with
// the value 1 when not 0).
#pragma once

#include <cstdint>
#include <optional>

namespace quibrel {

enum class HostCommandKind : std::uint8_t {
  PressEnter = 0,
  PressEscape = 1,
  SkipMode = 2,
  AutoMode = 3,
  ToggleHostHidden = 4,
  Back5 = 5,     // right button or Escape, chosen by the engine's state
  Scroll = 6,    // scroll step, Up arrow or right button, chosen by the engine's state
  Back7 = 7,
  Back8 = 8,
  Back9 = 9,
  QuickSave = 10,
  QuickLoad = 11,
  Mute = 12,
  MusicVolume = 13,
  SeVolume = 14,
  VoiceVolume = 15,
  TrimCaches = 16,
  Back17 = 17,
  FrameRateCap = 18,
  SkipUnread = 19,
  MouseMode = 20,
};

inline constexpr int kHostCommandVariants = 21;

struct HostCommand {
  HostCommandKind kind = HostCommandKind::PressEnter;
  std::uint8_t byte = 0;
  std::int32_t value = 0;

  // From a host code: 1..21, or 999 (mute, value = value != 0).
  static std::optional<HostCommand> from_code(std::int32_t code, std::uint8_t byte, std::int32_t value) noexcept;
};

// The requests the input commands queue for the frame step (at most 16, FIFO).
enum class HostRequest : std::uint8_t { Enter, Escape, Back, Scroll };
inline constexpr std::size_t kMaxHostRequests = 16;

}  // namespace quibrel
