// The action slots: small animations a script builds step by step (move, shake, fade, tint,
// rotate, zoom, wave, cell and clip changes, sounds, waits and jumps) and runs in the background
// while the story goes on. Each frame the running entries turn into commands that the graphics
// state, the text window and the sound effects apply.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace quibrel {

inline constexpr std::size_t kActionSlots = 16;
inline constexpr std::size_t kActionEntries = 60;
inline constexpr std::size_t kActionSteps = 120;

// How a step's progress is shaped. The numbers a script passes differ (see easing_from_script).
enum class Easing : std::uint8_t { Linear = 0, LogOut = 1, LogIn = 2, SineOut = 3, CosineInOut = 4 };

// A script's easing number: 1 LogIn, 2 LogOut, 3 CosineInOut, 4 SineOut, anything else Linear.
Easing easing_from_script(std::int32_t v) noexcept;

// The step kinds, in the order of ActionStep::Params.
enum class ActionStepKind : std::uint8_t {
  MoveBy = 0,
  MoveTo,
  Shake,
  Fade,
  Wait,
  Rotate,
  ZoomBy,
  ScaleTo,
  PlaySe,
  Wave,
  SelectCell,
  SetClip,
  Tone,
  Curve,
  Jump,
};

// What each kind keeps besides the header of ActionStep. Times are milliseconds.
namespace action_step {
struct MoveBy {
  float dx = 0, dy = 0, dz = 0;
  std::uint32_t duration = 0;
  bool operator==(const MoveBy&) const = default;
};
struct MoveTo {
  float x = 0, y = 0;
  std::uint32_t duration = 0;
  bool operator==(const MoveTo&) const = default;
};
struct Shake {
  std::int32_t amplitude_x = 0, amplitude_y = 0;
  std::uint32_t duration = 0;
  bool operator==(const Shake&) const = default;
};
struct Fade {
  float value = 0;
  std::uint32_t duration = 0;
  bool operator==(const Fade&) const = default;
};
struct Wait {
  std::uint32_t min_ms = 0, max_ms = 0;
  bool operator==(const Wait&) const = default;
};
struct Rotate {
  float rx = 0, ry = 0, rz = 0;
  std::uint32_t duration = 0;
  bool operator==(const Rotate&) const = default;
};
struct ZoomBy {
  float percent = 0;
  std::uint32_t duration = 0;
  bool operator==(const ZoomBy&) const = default;
};
struct ScaleTo {
  float x_percent = 100, y_percent = 100;
  std::uint32_t duration = 0;
  bool operator==(const ScaleTo&) const = default;
};
struct PlaySe {
  std::int32_t sound_slot = 0;
  std::uint32_t fade_in_ms = 0;
  bool operator==(const PlaySe&) const = default;
};
struct Wave {
  float amplitude_x = 0, amplitude_y = 0;
  std::int32_t phase = 0;  // always 0 from scripts
  std::int32_t speed = 0;  // 1/512 turns over the whole duration
  std::uint32_t duration = 0;
  bool operator==(const Wave&) const = default;
};
struct SelectCell {
  std::int32_t column = 0, row = 0;
  bool operator==(const SelectCell&) const = default;
};
struct SetClip {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SetClip&) const = default;
};
struct Tone {  // the colour is in b1, b2, b3
  std::uint32_t duration = 0;
  bool operator==(const Tone&) const = default;
};
struct Curve {
  float control_x = 0, control_y = 0, end_x = 0, end_y = 0;
  std::uint32_t duration = 0;
  bool operator==(const Curve&) const = default;
};
struct Jump {
  std::uint64_t to_step = 0;
  bool operator==(const Jump&) const = default;
};
}  // namespace action_step

struct ActionStep {
  using Params = std::variant<action_step::MoveBy, action_step::MoveTo, action_step::Shake, action_step::Fade,
                              action_step::Wait, action_step::Rotate, action_step::ZoomBy, action_step::ScaleTo,
                              action_step::PlaySe, action_step::Wave, action_step::SelectCell, action_step::SetClip,
                              action_step::Tone, action_step::Curve, action_step::Jump>;
  Params params;
  // The easing (MoveBy, MoveTo, Rotate, ZoomBy, ScaleTo), 1 for a negative Fade, the loop flag of
  // PlaySe, the red of Tone; 0 otherwise.
  std::uint8_t b1 = 0;
  std::uint8_t b2 = 0;  // Tone's green
  std::uint8_t b3 = 0;  // Tone's blue
  // The layer number or text-window element id acted on; PlaySe's sound-name operand.
  std::uint32_t target = 0;

  ActionStepKind kind() const noexcept { return static_cast<ActionStepKind>(params.index()); }
  bool operator==(const ActionStep&) const = default;
};

// The command kinds, in the order of ActionCommand::Params.
enum class ActionCommandKind : std::uint8_t {
  MoveBy = 0,
  SetPosition,
  SetOffset,
  SetAlpha,
  SetTone,
  SetScale,
  ZoomBy,
  SetRotation,
  SelectCell,
  SetSourceClip,
  PlaySe,
};

namespace action_command {
struct MoveBy {
  float dx = 0, dy = 0, dz = 0;
  bool operator==(const MoveBy&) const = default;
};
struct SetPosition {
  float x = 0, y = 0;
  bool operator==(const SetPosition&) const = default;
};
struct SetOffset {
  float x = 0, y = 0;
  bool operator==(const SetOffset&) const = default;
};
struct SetAlpha {  // c1: alpha
  bool operator==(const SetAlpha&) const = default;
};
struct SetTone {  // c1, c2, c3: red, green, blue
  bool operator==(const SetTone&) const = default;
};
struct SetScale {  // factors, 1 = 100 %
  float scale_x = 1, scale_y = 1;
  bool operator==(const SetScale&) const = default;
};
struct ZoomBy {  // added to both scale factors
  float delta = 0;
  bool operator==(const ZoomBy&) const = default;
};
struct SetRotation {
  std::int32_t rx = 0, ry = 0, rz = 0;
  bool operator==(const SetRotation&) const = default;
};
struct SelectCell {
  std::int32_t column = 0, row = 0;
  bool operator==(const SelectCell&) const = default;
};
struct SetSourceClip {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SetSourceClip&) const = default;
};
struct PlaySe {  // c1: loop flag
  std::int32_t sound_slot = 0;
  std::uint32_t fade_in_ms = 0;
  bool operator==(const PlaySe&) const = default;
};
}  // namespace action_command

// One effect of one frame on one layer, text-window element or sound.
struct ActionCommand {
  using Params = std::variant<action_command::MoveBy, action_command::SetPosition, action_command::SetOffset,
                              action_command::SetAlpha, action_command::SetTone, action_command::SetScale,
                              action_command::ZoomBy, action_command::SetRotation, action_command::SelectCell,
                              action_command::SetSourceClip, action_command::PlaySe>;
  Params params;
  std::uint8_t c1 = 0;
  std::uint8_t c2 = 0;
  std::uint8_t c3 = 0;
  std::uint32_t target = 0;  // as the step had it; PlaySe: the sound-name operand

  ActionCommandKind kind() const noexcept { return static_cast<ActionCommandKind>(params.index()); }
  bool operator==(const ActionCommand&) const = default;
};

struct ActionEntry {
  std::vector<ActionStep> steps;  // at most kActionSteps
  std::uint64_t step_index = 0;
  double elapsed_ms = 0;          // in the current step
  std::uint32_t duration_ms = 0;  // of the current step, taken when it became current
  float prev_eased = 0;           // eased progress at the previous evaluation
  bool running = false;
  bool looping = false;
  bool sync = false;  // started by a synchronous run

  bool has_steps() const noexcept { return !steps.empty(); }
  // Running from step 0 with all times zero; the steps stay.
  void start(bool loop, bool synchronous) noexcept;
  // No steps (the storage is kept), everything zero.
  void empty() noexcept;
  // Not running, not looping, not synchronous; the rest stays.
  void stop() noexcept;
};

using ActionSlot = std::array<ActionEntry, kActionEntries>;

// Advances one entry by dt_ms and appends this frame's commands to `out`. With `finish` the entry
// runs through its remaining steps to their end states at once. `rng` is the engine's random state.
void evaluate_action_steps(ActionEntry& entry, bool finish, std::uint64_t& rng, std::vector<ActionCommand>& out,
                           double dt_ms);
// The eased value of x for 0 < x < 1.
float ease(Easing easing, float x) noexcept;

// The result of an action call: `pause` holds the script until no synchronous action runs,
// `rewind` runs the call again next frame, otherwise the call continues with `value`.
struct ActionOutcome {
  std::int32_t value = 1;
  bool pause = false;
  bool rewind = false;
  bool operator==(const ActionOutcome&) const = default;
};

class Actions {
 public:
  // 16 slots of 60 empty entries, current slot 0, nothing saved.
  Actions() = default;

  // Appends to entry `entry` of the current slot; nothing for an entry out of 0..59 or a full entry.
  void push_step(std::int32_t entry, const ActionStep& step);
  // Slot -1: the current one; above 15 (unsigned): nothing. Nothing while any entry of the slot
  // runs; otherwise every entry with steps starts.
  void start_slot(std::int32_t slot, bool looping, bool sync);
  bool slot_running(std::int32_t slot) const noexcept;
  // Whether a synchronous entry runs anywhere (what a synchronous run waits for).
  bool any_running() const noexcept;
  // The frame's advance of every slot, in slot and entry order; a slot marked clear-when-done that
  // stopped in this update is emptied.
  std::vector<ActionCommand> update(bool finish, std::uint64_t& rng, double dt_seconds);
  // action_clear: every running non-looping entry of the slot is driven to its end (the commands
  // are returned), then the whole slot is emptied.
  std::vector<ActionCommand> clear_slot(std::int32_t slot, std::uint64_t& rng);
  // action_push / action_pop: one set of entries put aside and brought back to the slot it came from.
  void push_slot();
  void pop_slot();
  // Every entry of every slot emptied, the clear marks and the saved set dropped; the current slot stays.
  void reset_all();
  // Stops every entry of the slot (set_action_stop).
  void stop_slot(std::int32_t slot) noexcept;

  // For the state report.
  std::size_t running_entries() const noexcept;
  std::size_t entries_with_steps() const noexcept;

  std::array<ActionSlot, kActionSlots> slots{};
  std::uint64_t saved_slot = 0;
  std::optional<ActionSlot> saved_entries;
  std::array<bool, kActionSlots> clear_when_done{};
  std::uint32_t current_slot = 0;  // always 0..15

 private:
  // -1 -> the current slot; none above 15 (unsigned).
  ActionSlot* slot_at(std::int32_t slot) noexcept;
  const ActionSlot* slot_at(std::int32_t slot) const noexcept;
};

// One call of the action group (0x11). Arguments the script did not pass read as 0. Number 0x03
// (action_clear) is the dispatcher's: here it does nothing.
ActionOutcome action_syscall(Actions& actions, std::uint16_t number, std::span<const std::int32_t> args);

}  // namespace quibrel
