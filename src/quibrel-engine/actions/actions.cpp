// The action slots and the action group's calls.
#include "quibrel-engine/actions/actions.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace quibrel {
namespace {

namespace st = action_step;

// The kind enums name the alternatives of the parameter variants.
template <class Variant, auto Kind, class T>
constexpr bool names = std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Kind), Variant>, T>;
// Kind values serve as variant indices, so the order of both lists must agree. The size and a few
// spot-checked positions make the build fail when an alternative is added or shifted on one side
// only.
static_assert(std::variant_size_v<ActionStep::Params> == 15);
static_assert(names<ActionStep::Params, ActionStepKind::Wait, st::Wait>);
static_assert(names<ActionStep::Params, ActionStepKind::Tone, st::Tone>);
static_assert(names<ActionStep::Params, ActionStepKind::Jump, st::Jump>);
static_assert(std::variant_size_v<ActionCommand::Params> == 11);
static_assert(names<ActionCommand::Params, ActionCommandKind::SetAlpha, action_command::SetAlpha>);
static_assert(names<ActionCommand::Params, ActionCommandKind::SelectCell, action_command::SelectCell>);
static_assert(names<ActionCommand::Params, ActionCommandKind::PlaySe, action_command::PlaySe>);

// Argument i, or 0 when the script passed fewer.
std::int32_t arg(std::span<const std::int32_t> args, std::size_t i) noexcept { return i < args.size() ? args[i] : 0; }
// Floats hold integers exactly up to 2^24 in magnitude; larger script values are rounded.
float arg_f(std::span<const std::int32_t> args, std::size_t i) noexcept { return static_cast<float>(arg(args, i)); }
// Durations and times: clamped below at 0.
std::uint32_t arg_ms(std::span<const std::int32_t> args, std::size_t i) noexcept {
  // Without the clamp, -1 would turn into 4294967295 ms, a wait of about 49 days.
  return static_cast<std::uint32_t>(std::max(arg(args, i), 0));
}
std::uint32_t arg_target(std::span<const std::int32_t> args, std::size_t i) noexcept {
  // Not clamped, unlike the times: a negative target wraps, so -1 becomes 0xFFFFFFFF.
  return static_cast<std::uint32_t>(arg(args, i));
}
// The slot argument of the slot calls: `absent` when the script passed none.
std::int32_t slot_arg(std::span<const std::int32_t> args, std::int32_t absent) noexcept {
  // An absent argument is told apart from an explicit 0 here, which arg cannot do.
  return args.empty() ? absent : args[0];
}
std::uint8_t colour_arg(std::span<const std::int32_t> args, std::size_t i) noexcept {
  // Clamped before narrowing: 300 becomes 255, where a plain cast would give 44.
  return static_cast<std::uint8_t>(std::clamp(arg(args, i), 0, 255));
}

// The meaning of b1 depends on the kind of step: an easing for moves, a flag for fades and sounds,
// the first colour component for tones.
ActionStep make_step(ActionStep::Params params, std::uint32_t target, std::uint8_t b1 = 0) {
  ActionStep s;
  s.params = params;
  s.target = target;
  s.b1 = b1;
  return s;
}

// The move calls: (entry, target, dx, dy, duration) or (entry, target, dx, dy, dz, duration).
ActionStep move_step(std::span<const std::int32_t> args, std::uint8_t easing) {
  st::MoveBy m{arg_f(args, 2), arg_f(args, 3), 0, 0};
  // The argument count decides how argument 4 is read: the duration when there are five, dz when
  // there are six or more. With fewer than five, both stay 0.
  if (args.size() == 5) {
    m.duration = arg_ms(args, 4);
  } else if (args.size() >= 6) {
    m.dz = arg_f(args, 4);
    m.duration = arg_ms(args, 5);
  }
  return make_step(m, arg_target(args, 1), easing);
}

std::uint8_t script_easing(std::span<const std::int32_t> args, std::size_t i) noexcept {
  return static_cast<std::uint8_t>(easing_from_script(arg(args, i)));
}

}  // namespace

// Anything outside 1 to 4 is linear. That includes 0, so a script that omits the easing argument
// gets linear motion through arg.
Easing easing_from_script(std::int32_t v) noexcept {
  switch (v) {
    case 1: return Easing::LogIn;
    case 2: return Easing::LogOut;
    case 3: return Easing::CosineInOut;
    case 4: return Easing::SineOut;
    default: return Easing::Linear;
  }
}

// Rewinds the entry to its first step with all timing cleared. The steps themselves are kept, so
// the same list can be run again.
void ActionEntry::start(bool loop, bool synchronous) noexcept {
  running = true;
  looping = loop;
  sync = synchronous;
  step_index = 0;
  elapsed_ms = 0;
  duration_ms = 0;
  prev_eased = 0;
}

void ActionEntry::empty() noexcept {
  steps.clear();
  step_index = 0;
  elapsed_ms = 0;
  duration_ms = 0;
  prev_eased = 0;
  running = looping = sync = false;
}

// Unlike empty, this keeps the steps and the position. A later start resets the position, so a
// stopped entry begins again instead of resuming.
void ActionEntry::stop() noexcept { running = looping = sync = false; }

ActionSlot* Actions::slot_at(std::int32_t slot) noexcept {
  // -1 stands for the current slot. Any other negative wraps to a huge unsigned value (-2 to
  // 4294967294) and fails the bound check, giving null.
  const auto s = slot == -1 ? current_slot : static_cast<std::uint32_t>(slot);
  return s < kActionSlots ? &slots[s] : nullptr;
}

const ActionSlot* Actions::slot_at(std::int32_t slot) const noexcept {
  // The cast only reuses the lookup above, which changes nothing; the pointer goes back out as
  // const.
  return const_cast<Actions*>(this)->slot_at(slot);
}

void Actions::push_step(std::int32_t entry, const ActionStep& step) {
  // An invalid entry or slot drops the step silently. The sign is tested before entry is converted
  // to an unsigned index.
  if (entry < 0 || current_slot >= kActionSlots || static_cast<std::size_t>(entry) >= kActionEntries) return;
  ActionEntry& e = slots[current_slot][static_cast<std::size_t>(entry)];
  // Steps beyond the limit are dropped too, and those already stored stay as they are.
  if (e.steps.size() >= kActionSteps) return;
  e.steps.push_back(step);
}

void Actions::start_slot(std::int32_t slot, bool looping, bool sync) {
  ActionSlot* s = slot_at(slot);
  if (!s) return;
  // One running entry blocks the start of the whole slot, and the loop and sync flags of the
  // ignored call are lost with it.
  if (std::any_of(s->begin(), s->end(), [](const ActionEntry& e) { return e.running; })) return;
  for (ActionEntry& e : *s) {
    // Entries without steps stay idle, so starting an empty slot leaves slot_running false.
    if (e.has_steps()) e.start(looping, sync);
  }
}

bool Actions::slot_running(std::int32_t slot) const noexcept {
  const ActionSlot* s = slot_at(slot);
  return s && std::any_of(s->begin(), s->end(), [](const ActionEntry& e) { return e.running; });
}

bool Actions::any_running() const noexcept {
  for (const ActionSlot& s : slots) {
    for (const ActionEntry& e : s) {
      // Only entries started with the sync flag count; background and looping runs started without
      // it do not.
      if (e.running && e.sync) return true;
    }
  }
  return false;
}

// Commands come back in slot order, then entry order within a slot. The random state is the
// caller's and is passed on to each evaluation.
std::vector<ActionCommand> Actions::update(bool finish, std::uint64_t& rng, double dt_seconds) {
  const double dt_ms = dt_seconds > 0 ? dt_seconds * 1000.0 : 0.0;  // NaN gives 0
  std::vector<ActionCommand> out;
  for (std::size_t s = 0; s < kActionSlots; ++s) {
    ActionSlot& slot = slots[s];
    bool was_idle = true;
    // Taken before the evaluation, because that may end the run: a slot whose last entry finishes
    // in this very call must still reach the clearing below.
    for (const ActionEntry& e : slot) was_idle = was_idle && !e.running;
    if (was_idle) continue;  // nothing to evaluate, and its clear mark waits for a run
    bool still_running = false;
    for (ActionEntry& e : slot) {
      evaluate_action_steps(e, finish, rng, out, dt_ms);
      still_running = still_running || e.running;
    }
    // One entry still running, such as a looping one, holds back the clearing of the whole slot.
    if (still_running || !clear_when_done[s]) continue;
    // The mark works once. After the slot is emptied, a newly built action in it keeps its steps
    // unless it is marked again.
    clear_when_done[s] = false;
    for (ActionEntry& e : slot) e.empty();
  }
  return out;
}

std::vector<ActionCommand> Actions::clear_slot(std::int32_t slot, std::uint64_t& rng) {
  std::vector<ActionCommand> out;
  ActionSlot* s = slot_at(slot);
  if (!s) return out;
  for (ActionEntry& e : *s) {
    // Entries running once are evaluated with finish set and no elapsed time, so their commands
    // still reach the caller. Looping entries are dropped without that evaluation.
    if (e.running && !e.looping) evaluate_action_steps(e, true, rng, out, 0.0);
    e.empty();
  }
  // The index is recovered from the pointer because slot may be -1, which slot_at has already
  // resolved to the current slot.
  clear_when_done[static_cast<std::size_t>(s - slots.data())] = false;
  return out;
}

void Actions::push_slot() {
  if (current_slot >= kActionSlots) return;
  ActionSlot& s = slots[current_slot];
  // A slot with no steps is not saved, so an earlier save stays in place instead of being replaced
  // by nothing.
  if (std::none_of(s.begin(), s.end(), [](const ActionEntry& e) { return e.has_steps(); })) return;
  // There is room for one saved slot: a second push replaces the first. The exchange leaves the
  // live slot empty, ready for another action; its clear mark is not part of the save.
  saved_entries = std::exchange(s, ActionSlot{});
  saved_slot = current_slot;
}

void Actions::pop_slot() {
  // The entries return to the slot they came from, even if the current slot has changed since, and
  // replace what is there. The save is then dropped, so a second pop does nothing.
  if (!saved_entries) return;
  // saved_slot always names a slot: only push_slot sets it.
  slots[saved_slot % kActionSlots] = std::move(*saved_entries);
  saved_entries.reset();
}

// Running entries are discarded without the finishing evaluation that clear_slot gives, so no
// commands result. The saved slot goes too, while current_slot is kept.
void Actions::reset_all() {
  for (ActionSlot& s : slots) {
    for (ActionEntry& e : s) e.empty();
  }
  clear_when_done.fill(false);
  saved_entries.reset();
}

void Actions::stop_slot(std::int32_t slot) noexcept {
  if (ActionSlot* s = slot_at(slot)) {
    // A clear mark on the slot survives the stop: update skips idle slots, so it takes effect only
    // after a later run ends.
    for (ActionEntry& e : *s) e.stop();
  }
}

std::size_t Actions::running_entries() const noexcept {
  std::size_t n = 0;
  for (const ActionSlot& s : slots) n += static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](const ActionEntry& e) { return e.running; }));
  return n;
}

std::size_t Actions::entries_with_steps() const noexcept {
  std::size_t n = 0;
  // Counts entries that hold steps whether or not they run, so a stopped entry appears here but
  // not in running_entries.
  for (const ActionSlot& s : slots) n += static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](const ActionEntry& e) { return e.has_steps(); }));
  return n;
}

// Decodes one script call into a change of the slots, with pause, rewind or a value reported
// through the outcome. Missing arguments read as 0, so a short call does not read past the list.
ActionOutcome action_syscall(Actions& a, std::uint16_t number, std::span<const std::int32_t> args) {
  ActionOutcome out;
  const std::int32_t entry = arg(args, 0);
  const std::uint32_t target = arg_target(args, 1);
  auto push = [&](ActionStep::Params params, std::uint8_t b1 = 0) { a.push_step(entry, make_step(params, target, b1)); };
  switch (number) {
    case 0x00: a.start_slot(slot_arg(args, 0), false, false); break;
    case 0x01: {
      const std::int32_t slot = slot_arg(args, 0);
      const bool wait = arg(args, 1) != 0;
      a.start_slot(slot, false, wait);
      // The state is checked after the start, so waiting on a slot with no steps does not pause
      // the script.
      out.pause = wait && a.slot_running(slot);
      break;
    }
    case 0x02: a.start_slot(slot_arg(args, 0), true, false); break;
    case 0x03: break;  // action_clear: served by the dispatcher
    // Asks for a rewind as long as the slot runs, and for nothing once it is idle.
    case 0x04: out.rewind = a.slot_running(slot_arg(args, 0)); break;
    // This call and the three below it differ only in their fixed easing value, 0 to 3.
    case 0x05: a.push_step(entry, move_step(args, 0)); break;
    case 0x0e: a.push_step(entry, move_step(args, 1)); break;
    case 0x0f: a.push_step(entry, move_step(args, 2)); break;
    case 0x1d: a.push_step(entry, move_step(args, 3)); break;
    case 0x06: push(st::MoveTo{arg_f(args, 2), arg_f(args, 3), arg_ms(args, 4)}, script_easing(args, 5)); break;
    case 0x07: push(st::Shake{arg(args, 2), arg(args, 3), arg_ms(args, 4)}); break;
    // The flag records that the value passed was negative; the value itself is stored with its
    // sign.
    case 0x08: push(st::Fade{arg_f(args, 2), arg_ms(args, 3)}, arg(args, 2) < 0 ? 1 : 0); break;
    // Argument 1 is a time here, not a target, so the target is 0. A call with 500 stores {500,
    // 500}, while 0x2d with 500 and 800 stores {500, 800}.
    case 0x09: a.push_step(entry, make_step(st::Wait{arg_ms(args, 1), arg_ms(args, 1)}, 0)); break;
    case 0x2d: a.push_step(entry, make_step(st::Wait{arg_ms(args, 1), arg_ms(args, 2)}, 0)); break;
    case 0x0a: push(st::Rotate{arg_f(args, 2), arg_f(args, 3), arg_f(args, 4), arg_ms(args, 5)}); break;
    case 0x15:
      push(st::Rotate{arg_f(args, 2), arg_f(args, 3), arg_f(args, 4), arg_ms(args, 5)}, script_easing(args, 6));
      break;
    case 0x0b: push(st::ZoomBy{arg_f(args, 2), arg_ms(args, 3)}); break;
    case 0x14: push(st::ZoomBy{arg_f(args, 2), arg_ms(args, 3)}, script_easing(args, 4)); break;
    case 0x0c: a.push_slot(); break;
    case 0x0d: a.pop_slot(); break;
    // The arguments are not stored in script order: number 3 becomes the flag in b1 and number 4
    // the time.
    case 0x10: push(st::PlaySe{arg(args, 2), arg_ms(args, 4)}, arg(args, 3) != 0 ? 1 : 0); break;
    case 0x11: push(st::Wave{arg_f(args, 2), arg_f(args, 3), 0, arg(args, 4), arg_ms(args, 5)}); break;
    case 0x12: push(st::SelectCell{arg(args, 2), arg(args, 3)}); break;
    case 0x13: push(st::SetClip{arg(args, 2), arg(args, 3), arg(args, 4), arg(args, 5)}); break;
    case 0x17:
      // No argument selects slot 0. An out-of-range number, negatives included, leaves the
      // selection unchanged.
      if (args.empty()) {
        a.current_slot = 0;
      } else if (static_cast<std::uint32_t>(args[0]) < kActionSlots) {
        a.current_slot = static_cast<std::uint32_t>(args[0]);
      }
      break;
    case 0x18: out.value = static_cast<std::int32_t>(a.current_slot); break;
    case 0x19:
    case 0x1a:
    case 0x1b:
      // Each slot is started on its own terms: those already running or without steps are passed
      // over. 0x1a sets the sync flag, 0x1b loops, 0x19 does neither.
      for (std::int32_t s = 0; s < static_cast<std::int32_t>(kActionSlots); ++s) {
        a.start_slot(s, number == 0x1b, number == 0x1a);
      }
      // any_running also sees sync entries started by earlier calls, so those pause the script as
      // well.
      out.pause = number == 0x1a && a.any_running();
      break;
    case 0x1c: a.reset_all(); break;
    case 0x1e: {
      const std::int32_t slot = slot_arg(args, 0);
      // Resolves the slot as slot_at does, but as an index, which the separate array of marks
      // needs. An idle slot can be marked too; the mark then waits for its next run.
      const auto s = slot == -1 ? a.current_slot : static_cast<std::uint32_t>(slot);
      if (s < kActionSlots) a.clear_when_done[s] = true;
      break;
    }
    case 0x1f:
    case 0x20: {
      // The three colour components travel in b1, b2 and b3, each limited to 0..255, and the
      // duration is argument 5.
      ActionStep step = make_step(st::Tone{arg_ms(args, 5)}, target, colour_arg(args, 2));
      step.b2 = colour_arg(args, 3);
      step.b3 = colour_arg(args, 4);
      a.push_step(entry, step);
      break;
    }
    case 0x21:
    case 0x22:
      push(st::Curve{arg_f(args, 2), arg_f(args, 3), arg_f(args, 4), arg_f(args, 5), arg_ms(args, 6)});
      break;
    case 0x23:
      // Argument 1 is the jump value, not a target; negatives become 0 before the widening, which
      // would otherwise make them enormous.
      a.push_step(entry, make_step(st::Jump{static_cast<std::uint64_t>(std::max(arg(args, 1), 0))}, 0));
      break;
    // Without an argument this asks about the current slot (-1), whereas the other slot calls fall
    // back to slot 0.
    case 0x24: out.value = a.slot_running(slot_arg(args, -1)) ? 1 : 0; break;
    case 0x25: case 0x26: case 0x27: case 0x28: case 0x29:
      push(st::ScaleTo{arg_f(args, 2), arg_f(args, 3), arg_ms(args, 4)}, script_easing(args, 5));
      break;
    case 0x2a: a.stop_slot(slot_arg(args, 0)); break;
    default: break;  // 0x16, 0x2b, 0x2c, 0x2e and above: nothing
  }
  return out;
}

}  // namespace quibrel
