// The host's numbered commands as the engine's HostCommand, and the life-cycle events of slot 5.
#pragma once

#include <cstdint>
#include <optional>

#include "quibrel-engine/host_command.h"

namespace quibrel::capi {

// A host command code and value as a HostCommand: the volumes (14, 15, 16) carry the value
// clamped to 0..100 in the byte, code 20 carries value != 0 there, code 19 passes max(value, 0)
// and code 999 is the mute (12) with value != 0. Nothing for a code outside 1..21 and 999.
std::optional<HostCommand> map_host_command(std::int32_t code, std::int32_t value) noexcept;

// The codes slot 17 serves itself and the command the memory-trim event sends.
inline constexpr std::int32_t kMuteCommand = 13;
inline constexpr std::int32_t kSetMuteCommand = 999;
inline constexpr std::int32_t kTrimCachesCommand = 17;

}  // namespace quibrel::capi
