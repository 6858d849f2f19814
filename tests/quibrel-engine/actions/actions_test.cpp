// The action slots and the action group's calls: the steps each call builds, the slot argument
// rules, the capacities, synchronous runs, push and pop, clearing.
#include "quibrel-engine/actions/actions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace quibrel {
namespace {

namespace st = action_step;
using Args = std::vector<std::int32_t>;

ActionStep step(ActionStep::Params p, std::uint32_t target, std::uint8_t b1 = 0, std::uint8_t b2 = 0,
                std::uint8_t b3 = 0) {
  ActionStep s;
  s.params = p;
  s.target = target;
  s.b1 = b1;
  s.b2 = b2;
  s.b3 = b3;
  return s;
}

ActionStep wait_step(std::uint32_t ms = 100) { return step(st::Wait{ms, ms}, 0); }

ActionOutcome call(Actions& a, std::uint16_t number, const Args& args) { return action_syscall(a, number, args); }

struct BuildCase {
  std::uint16_t number;
  Args args;
  ActionStep want;
};

TEST(ActionSyscalls, EachBuildingCallPushesItsStep) {
  const std::uint8_t log_in = 2, log_out = 1, sine_out = 3, cosine = 4;
  const BuildCase cases[] = {
      // Moves: five arguments end with the duration, six with dz and the duration; fewer give 0.
      {0x05, {0, 7, 10, -20, 300}, step(st::MoveBy{10, -20, 0, 300}, 7)},
      {0x05, {0, 7, 10, -20, 5, 300}, step(st::MoveBy{10, -20, 5, 300}, 7)},
      {0x05, {0, 7, 10, -20}, step(st::MoveBy{10, -20, 0, 0}, 7)},
      {0x05, {0, 7, 1, 2, -300}, step(st::MoveBy{1, 2, 0, 0}, 7)},
      // The other move calls store their easing 1 to 3 as it stands.
      {0x0e, {0, 7, 1, 2, 300}, step(st::MoveBy{1, 2, 0, 300}, 7, 1)},
      {0x0f, {0, 7, 1, 2, 300}, step(st::MoveBy{1, 2, 0, 300}, 7, 2)},
      {0x1d, {0, 7, 1, 2, 3, 300}, step(st::MoveBy{1, 2, 3, 300}, 7, 3)},
      // The script's easing numbers are mapped.
      {0x06, {0, 7, 100, 50, 400, 1}, step(st::MoveTo{100, 50, 400}, 7, log_in)},
      {0x06, {0, 7, 100, 50, 400, 2}, step(st::MoveTo{100, 50, 400}, 7, log_out)},
      {0x06, {0, 7, 100, 50, 400, 9}, step(st::MoveTo{100, 50, 400}, 7, 0)},
      {0x06, {0, 7, 100, 50}, step(st::MoveTo{100, 50, 0}, 7, 0)},
      {0x07, {0, 7, -3, 4, 100}, step(st::Shake{-3, 4, 100}, 7)},
      {0x08, {0, 7, -255, 500}, step(st::Fade{-255, 500}, 7, 1)},
      {0x08, {0, 7, 128, 500}, step(st::Fade{128, 500}, 7, 0)},
      {0x09, {0, 500}, step(st::Wait{500, 500}, 0)},
      {0x09, {0, -5}, step(st::Wait{0, 0}, 0)},
      {0x2d, {0, 100, 300}, step(st::Wait{100, 300}, 0)},
      {0x2d, {0, 300, -1}, step(st::Wait{300, 0}, 0)},
      {0x0a, {0, 7, 1, 2, 3, 400}, step(st::Rotate{1, 2, 3, 400}, 7)},
      {0x15, {0, 7, 1, 2, 3, 400, 4}, step(st::Rotate{1, 2, 3, 400}, 7, sine_out)},
      {0x0b, {0, 7, 50, 200}, step(st::ZoomBy{50, 200}, 7)},
      {0x14, {0, 7, -50, 200, 3}, step(st::ZoomBy{-50, 200}, 7, cosine)},
      {0x25, {0, 7, 150, 50, 300, 2}, step(st::ScaleTo{150, 50, 300}, 7, log_out)},
      {0x29, {0, 7, 150, 50, 300, 1}, step(st::ScaleTo{150, 50, 300}, 7, log_in)},
      // The sound: the name operand in the target, the loop flag in b1.
      {0x10, {0, 0x10000003, 2, 1, -100}, step(st::PlaySe{2, 0}, 0x10000003, 1)},
      {0x10, {0, 4, -1, 0, 250}, step(st::PlaySe{-1, 250}, 4, 0)},
      {0x11, {0, 7, 10, 20, 512, 1000}, step(st::Wave{10, 20, 0, 512, 1000}, 7)},
      {0x12, {0, 7, 2, 1, 99}, step(st::SelectCell{2, 1}, 7)},
      {0x13, {0, 7, -1, -2, -3, 4}, step(st::SetClip{-1, -2, -3, 4}, 7)},
      {0x1f, {0, 7, 300, -5, 128, 250}, step(st::Tone{250}, 7, 255, 0, 128)},
      {0x20, {0, 7, 1, 2, 3, 250}, step(st::Tone{250}, 7, 1, 2, 3)},
      {0x21, {0, 7, 1, 2, 3, 4, 500}, step(st::Curve{1, 2, 3, 4, 500}, 7)},
      {0x22, {0, 7, 1, 2, 3, 4, 500, 9, 9, 9, 9, 9}, step(st::Curve{1, 2, 3, 4, 500}, 7)},
      {0x23, {0, -4}, step(st::Jump{0}, 0)},
      {0x23, {0, 3}, step(st::Jump{3}, 0)},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:02x} with {} arguments", c.number, c.args.size()));
    Actions a;
    a.current_slot = 4;
    EXPECT_EQ(call(a, c.number, c.args), ActionOutcome{});
    ASSERT_EQ(a.slots[4][0].steps.size(), 1u);
    EXPECT_EQ(a.slots[4][0].steps[0], c.want);
    EXPECT_FALSE(a.slots[4][0].running);
    EXPECT_EQ(a.entries_with_steps(), 1u);
  }
  // Scaling covers 0x25 to 0x29 alike.
  for (std::uint16_t n = 0x25; n <= 0x29; ++n) {
    Actions a;
    call(a, n, {1, 7, 150, 50, 300, 0});
    EXPECT_EQ(a.slots[0][1].steps, std::vector{step(st::ScaleTo{150, 50, 300}, 7)}) << n;
  }
}

// Every slot has a 100 ms wait; the current slot is 3.
Actions filled_slots() {
  Actions a;
  for (std::uint32_t s = 0; s < kActionSlots; ++s) {
    a.current_slot = s;
    a.push_step(0, wait_step());
  }
  a.current_slot = 3;
  return a;
}

std::string running_slots(const Actions& a) {
  std::string out;
  for (std::int32_t s = 0; s < static_cast<std::int32_t>(kActionSlots); ++s) {
    if (a.slot_running(s)) out += fmt::format("{} ", s);
  }
  return out;
}

TEST(ActionSyscalls, SlotArgumentRules) {
  struct Case {
    std::uint16_t number;
    Args args;
    std::string running;  // the slots running afterwards
  };
  const Case cases[] = {
      {0x00, {}, "0 "},  {0x00, {-1}, "3 "}, {0x00, {5}, "5 "},  {0x00, {-2}, ""},    {0x00, {16}, ""},
      {0x02, {}, "0 "},  {0x02, {-1}, "3 "}, {0x02, {-2}, ""},   {0x01, {}, "0 "},    {0x01, {-1, 0}, "3 "},
      {0x01, {16, 1}, ""}, {0x19, {}, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:02x} {}", c.number, fmt::join(c.args, ",")));
    Actions a = filled_slots();
    EXPECT_EQ(call(a, c.number, c.args).value, 1);
    EXPECT_EQ(running_slots(a), c.running);
    EXPECT_EQ(a.current_slot, 3u);
  }
  // Looping runs loop; plain runs do not.
  Actions a = filled_slots();
  call(a, 0x02, {5});
  call(a, 0x00, {6});
  EXPECT_TRUE(a.slots[5][0].looping);
  EXPECT_FALSE(a.slots[6][0].looping);
  call(a, 0x1b, {});
  EXPECT_TRUE(a.slots[0][0].looping);
  EXPECT_FALSE(a.slots[6][0].looping);  // already running: not started again
}

TEST(ActionSyscalls, QueriesStopAndClearMarksFollowTheSlotRules) {
  Actions a = filled_slots();
  a.start_slot(3, false, false);
  struct Case {
    std::uint16_t number;
    Args args;
    ActionOutcome want;
  };
  const ActionOutcome one{}, zero{0, false, false}, rewind{1, false, true};
  const Case queries[] = {
      // is_action_run: no argument means the current slot; invalid slots give 0.
      {0x24, {}, one},    {0x24, {-1}, one},    {0x24, {3}, one},   {0x24, {0}, zero},
      {0x24, {-2}, zero}, {0x24, {16}, zero},
      // action_sync_wait: polls while the slot runs; no argument means slot 0.
      {0x04, {}, one},    {0x04, {3}, rewind},  {0x04, {-1}, rewind}, {0x04, {16}, one},
      {0x18, {}, {3, false, false}},
  };
  for (const Case& c : queries) {
    SCOPED_TRACE(fmt::format("0x{:02x} {}", c.number, fmt::join(c.args, ",")));
    EXPECT_EQ(call(a, c.number, c.args), c.want);
  }
  // set_action_stop: no argument is slot 0; -1 the current one; -2 nothing.
  a.start_slot(0, true, true);
  call(a, 0x2a, {-2});
  EXPECT_EQ(running_slots(a), "0 3 ");
  call(a, 0x2a, {});
  EXPECT_EQ(running_slots(a), "3 ");
  EXPECT_FALSE(a.slots[0][0].looping);
  EXPECT_FALSE(a.slots[0][0].sync);
  EXPECT_TRUE(a.slots[0][0].has_steps());  // stopping keeps the steps
  call(a, 0x2a, {-1});
  EXPECT_EQ(running_slots(a), "");
  // set_action_clear marks the slot it names.
  call(a, 0x1e, {});
  call(a, 0x1e, {-1});
  call(a, 0x1e, {16});
  call(a, 0x1e, {-2});
  std::array<bool, kActionSlots> marks{};
  marks[0] = marks[3] = true;
  EXPECT_EQ(a.clear_when_done, marks);
}

TEST(ActionSyscalls, CurrentSlotAndCapacities) {
  Actions a;
  call(a, 0x17, {15});
  EXPECT_EQ(a.current_slot, 15u);
  call(a, 0x17, {16});
  EXPECT_EQ(a.current_slot, 15u);
  call(a, 0x17, {-1});
  EXPECT_EQ(a.current_slot, 15u);
  call(a, 0x17, {});
  EXPECT_EQ(a.current_slot, 0u);
  // Entry numbers 0 to 59 only; 120 steps to an entry.
  call(a, 0x09, {60, 10});
  call(a, 0x09, {-1, 10});
  EXPECT_EQ(a.entries_with_steps(), 0u);
  for (int i = 0; i < 121; ++i) call(a, 0x09, {59, i});
  ASSERT_EQ(a.slots[0][59].steps.size(), kActionSteps);
  EXPECT_EQ(a.slots[0][59].steps.back(), wait_step(119));
  // Numbers that do nothing answer 1 and change nothing.
  for (const std::uint16_t n : {0x03, 0x16, 0x2b, 0x2c, 0x2e, 0x2f, 0x30, 0x45, 0xffff}) {
    Actions b = filled_slots();
    EXPECT_EQ(call(b, n, {0, 1, 2, 3, 4, 5, 6}), ActionOutcome{}) << n;
    EXPECT_EQ(b.entries_with_steps(), kActionSlots);
    EXPECT_EQ(b.running_entries(), 0u);
  }
}

TEST(ActionSlots, StartingNeedsAnIdleSlotAndSteps) {
  Actions a;
  a.push_step(0, wait_step(10));
  a.push_step(2, wait_step(1000));
  a.start_slot(0, false, false);
  EXPECT_TRUE(a.slots[0][0].running);
  EXPECT_FALSE(a.slots[0][1].running);  // no steps
  EXPECT_EQ(a.running_entries(), 2u);
  // Entry 0 ends; entry 2 still runs, so a new run starts nothing, not even entry 0.
  std::uint64_t rng = 1;
  a.update(false, rng, 0.02);
  EXPECT_FALSE(a.slots[0][0].running);
  a.start_slot(0, true, false);
  EXPECT_FALSE(a.slots[0][0].running);
  EXPECT_FALSE(a.slots[0][2].looping);
}

TEST(ActionSlots, SynchronousRuns) {
  Actions a;
  // No steps: nothing starts and nothing pauses.
  EXPECT_EQ(call(a, 0x01, {0, 1}), ActionOutcome{});
  a.push_step(0, wait_step());
  // Without the wait flag the entries are not synchronous and nothing pauses.
  EXPECT_EQ(call(a, 0x01, {0, 0}), ActionOutcome{});
  EXPECT_TRUE(a.slot_running(0));
  EXPECT_FALSE(a.any_running());
  // Already running: nothing starts, but the script still pauses (until no synchronous entry runs,
  // which is at once here).
  EXPECT_EQ(call(a, 0x01, {0, 1}), (ActionOutcome{1, true, false}));
  EXPECT_FALSE(a.any_running());
  a.stop_slot(0);
  EXPECT_EQ(call(a, 0x01, {0, 1}), (ActionOutcome{1, true, false}));
  EXPECT_TRUE(a.any_running());
  // All slots at once.
  Actions b = filled_slots();
  EXPECT_EQ(call(b, 0x1a, {}), (ActionOutcome{1, true, false}));
  EXPECT_EQ(b.running_entries(), kActionSlots);
  EXPECT_TRUE(b.slots[15][0].sync);
  Actions empty;
  EXPECT_EQ(call(empty, 0x1a, {}), ActionOutcome{});
}

TEST(ActionSlots, PushAndPop) {
  Actions a;
  a.current_slot = 2;
  // Nothing to push: nothing saved.
  call(a, 0x0c, {});
  EXPECT_FALSE(a.saved_entries);
  a.push_step(1, wait_step(500));
  a.start_slot(2, false, false);
  std::uint64_t rng = 1;
  a.update(false, rng, 0.1);
  call(a, 0x0c, {});
  ASSERT_TRUE(a.saved_entries);
  EXPECT_EQ(a.saved_slot, 2u);
  EXPECT_EQ(a.entries_with_steps(), 0u);
  // New steps in the same slot, then the pop brings the old ones back where they stood, into the
  // slot they came from.
  a.push_step(3, wait_step(7));
  a.current_slot = 5;
  call(a, 0x0d, {});
  EXPECT_FALSE(a.saved_entries);
  EXPECT_FALSE(a.slots[2][3].has_steps());
  ASSERT_TRUE(a.slots[2][1].running);
  EXPECT_DOUBLE_EQ(a.slots[2][1].elapsed_ms, 100.0);
  // A pop without a push does nothing.
  call(a, 0x0d, {});
  EXPECT_TRUE(a.slots[2][1].running);
  // A second push replaces the first.
  a.current_slot = 2;
  call(a, 0x0c, {});
  a.push_step(0, wait_step(1));
  call(a, 0x0c, {});
  call(a, 0x0d, {});
  EXPECT_TRUE(a.slots[2][0].has_steps());
  EXPECT_FALSE(a.slots[2][1].has_steps());
}

TEST(ActionSlots, ClearWhenDoneEmptiesTheSlotAfterItsRun) {
  Actions a;
  a.push_step(0, wait_step(10));
  std::uint64_t rng = 1;
  call(a, 0x1e, {0});
  // An idle slot keeps its mark through updates.
  a.update(false, rng, 0.1);
  EXPECT_TRUE(a.clear_when_done[0]);
  EXPECT_TRUE(a.slots[0][0].has_steps());
  call(a, 0x00, {0});
  a.update(false, rng, 0.005);
  EXPECT_TRUE(a.slots[0][0].has_steps());
  a.update(false, rng, 0.005);  // the last entry stops: the slot is emptied and the mark cleared
  EXPECT_FALSE(a.slots[0][0].has_steps());
  EXPECT_FALSE(a.clear_when_done[0]);
  call(a, 0x00, {0});
  EXPECT_FALSE(a.slot_running(0));
}

TEST(ActionSlots, ClearSlotFinishesAndEmpties) {
  Actions a;
  a.current_slot = 1;
  a.push_step(0, step(st::MoveBy{100, 0, 0, 1000}, 5));
  a.push_step(0, step(st::MoveBy{0, 40, 0, 1000}, 5));
  a.push_step(1, step(st::MoveBy{7, 0, 0, 1000}, 6));
  a.push_step(2, step(st::MoveBy{9, 0, 0, 1000}, 8));
  a.start_slot(1, false, false);
  a.slots[1][1].looping = true;
  a.slots[1][2].stop();
  a.clear_when_done[1] = true;
  std::uint64_t rng = 1;
  const auto first = a.update(false, rng, 0.25);
  ASSERT_EQ(first.size(), 2u);
  // The dispatcher's clear: no argument is the current slot.
  const auto rest = a.clear_slot(-1, rng);
  ASSERT_EQ(rest.size(), 2u);  // the rest of the first move and the whole second; the loop gives none
  EXPECT_EQ(rest[0].params, ActionCommand::Params(action_command::MoveBy{75, 0, 0}));
  EXPECT_EQ(rest[1].params, ActionCommand::Params(action_command::MoveBy{0, 40, 0}));
  EXPECT_EQ(a.entries_with_steps(), 0u);
  EXPECT_EQ(a.running_entries(), 0u);
  EXPECT_FALSE(a.clear_when_done[1]);
  EXPECT_TRUE(a.clear_slot(16, rng).empty());
}

TEST(ActionSlots, ResetAllKeepsTheCurrentSlot) {
  Actions a = filled_slots();
  a.start_slot(3, true, true);
  a.clear_when_done[3] = true;
  call(a, 0x0c, {});
  call(a, 0x1c, {});
  EXPECT_EQ(a.entries_with_steps(), 0u);
  EXPECT_EQ(a.running_entries(), 0u);
  EXPECT_FALSE(a.saved_entries);
  EXPECT_FALSE(a.clear_when_done[3]);
  EXPECT_EQ(a.current_slot, 3u);
}

}  // namespace
}  // namespace quibrel
