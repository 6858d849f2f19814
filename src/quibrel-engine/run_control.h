// Run control state: the settings mirror, the wait timers, the click-wait bookkeeping, the
// host-request queue and the system-button registrations.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "quibrel-engine/host_command.h"
#include "quibrel-vm/syscall_control.h"

namespace quibrel {

// The engine's own copy of the settings the system group and the start read (the block offsets
// 8, 16, 28, 32, 36) until the save data takes them over.
struct SettingsMirror {
  std::int32_t at8 = 0;
  std::int32_t effects_flag = 1;  // @16
  std::int32_t text_speed = 50;   // @28
  std::int32_t auto_speed = 50;   // @32
  std::int32_t hide_delay_ms = 0; // @36
  bool changed = false;
};

inline constexpr std::size_t kMaxSyncTimes = 32;

struct WaitTimers {
  std::optional<std::uint64_t> timed_start;  // clock ms
  std::uint32_t timed_target = 0;            // ms
  bool auto_click_pending = false;
  std::deque<std::uint64_t> sync_times;
  bool sync_wait_active = false;
};

struct SystemButton {
  std::int32_t label = 0;
  bool enabled = true;
};

struct RunControl {
  SettingsMirror settings;
  WaitTimers timers;
  std::deque<HostRequest> host_requests;
  // The kind of the script-point pause the engine expects to release.
  std::optional<WaitKind::Tag> pause_kind;
  double auto_timer_ms = 0;
  // Key-flag bit -> registration.
  std::map<std::uint32_t, SystemButton> system_buttons;
  // This frame's states.
  bool skip_flag = false;       // skip mode or Ctrl held (effects, actions)
  bool gfx_skipping = false;    // + the VM fast-forward flag
  bool movie_skip = false;      // skip mode, Ctrl or the VM history-skip flag
  bool audio_skipping = false;  // the movie skip state
  bool cut = false;             // an advance press that nothing consumed
  bool press_consumed = false;
};

// (100 - auto speed) * 30 + 250 ms, the speed clamped to 0..100.
std::uint32_t auto_advance_delay_ms(std::int32_t auto_speed) noexcept;

}  // namespace quibrel
