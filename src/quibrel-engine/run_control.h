// Run control state: the wait timers, the click-wait bookkeeping, the host-request queue and the
// system-button registrations.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "quibrel-engine/host_command.h"
#include "quibrel-vm/syscall_control.h"

namespace quibrel {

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
