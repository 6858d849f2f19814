// Small readers that turn engine state into pieces of the state report. Each only reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "quibrel-vm/vm_state.h"

namespace quibrel {

class GfxState;

struct LayersReport {
  std::uint64_t total_layers = 0;
  std::uint64_t visible_layers = 0;  // shown flag set (a layer waiting for its run does not count)
  std::uint64_t cached_textures = 0;
  std::vector<nlohmann::json> layers;  // the first `limit` layers, ascending number
};

// The layer table in summary: every layer counted, the first `limit` described.
LayersReport layers_report(const GfxState& gfx, std::size_t limit);

// Position rounding of the layer objects: v + 0.49999997 with the sign of v, truncated toward zero,
// saturated to i32; NaN gives 0 (round half away from zero).
std::int32_t report_position(float v) noexcept;

// The pending slots of the message queue as {"param", "slot"} objects, in slot order, one per next().
class PendingMessageSlots {
 public:
  explicit PendingMessageSlots(const std::array<MessageSlot, kMessageSlotCount>& slots) noexcept
      : slots_(slots) {}
  std::optional<nlohmann::json> next();

 private:
  const std::array<MessageSlot, kMessageSlotCount>& slots_;
  std::size_t index_ = 0;
};

inline PendingMessageSlots pending_message_slots(const std::array<MessageSlot, kMessageSlotCount>& slots) noexcept {
  return PendingMessageSlots(slots);
}

}  // namespace quibrel
