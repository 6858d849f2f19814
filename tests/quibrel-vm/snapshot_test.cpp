/*
 * Checks that machine state survives the trip from a running Vm into a VmSnapshot and back. One
 * builder supplies a filled snapshot, which the tests restore into small assembled scripts and
 * then compare with the machine's state or with a second capture. The later tests take snapshots
 * inside a syscall handler instead, where the form chosen decides whether a restored machine
 * continues after the call or makes it again.
 */
#include "quibrel-vm/vm_snapshot.h"

#include <gtest/gtest.h>

#include "vm_fixture.h"

namespace quibrel {
namespace {

using test::make_vm;
using test::RecordingHandler;
using C = SyscallControl;

// Builds a snapshot whose lists already have the sizes a restore settles on, such as 256 regs and
// 1024 local_vars, so a later capture can equal it exactly. Distinct values, some in the last
// slot, make a lost or shifted field show up.
VmSnapshot sample(ScriptEra era) {
  VmSnapshot s;
  s.pc = 44;
  s.era = era;
  // Era0 gets 16 equal cells, while the other eras get a short stack whose order matters.
  s.eval_stack = era == ScriptEra::Era0 ? std::vector<std::int32_t>(16, 3) : std::vector<std::int32_t>{1, 2};
  s.regs.assign(256, 0);
  s.regs[9] = 9;
  s.local_vars.assign(1024, 0);
  s.local_vars[1023] = -1;
  s.temp_arr.assign(temp_count_for(era), 5);
  s.frame_stack = {0, 7, 8};
  s.frame_base_reg = 1;
  s.mem_values = {4, 4};
  s.string_vars.assign(32, "");
  s.string_vars[3] = "three";
  s.call_stack = {{40, 0, 0}, {52, 2, 0}};
  s.memory_stack = {{1, 2}, {}};
  s.user_list_stack = {6};
  s.bg_thread = {true, false, 60, 2};
  s.message_queue.handler_ip = 64;
  s.message_queue.handler_label = 1;
  s.message_queue.slots[7] = {true, 99};
  // Restoring with this set leaves the pc, 44, as the single script point.
  s.paused_on_script_point = true;
  return s;
}

TEST(VmSnapshot, RoundTripFieldByField) {
  for (ScriptEra era : {ScriptEra::Era0, ScriptEra::Era2}) {
    auto vm = make_vm(era == ScriptEra::Era0 ? ".era 0\n    end\n" : ".era 2\n    end\n");
    const VmSnapshot s = sample(era);
    // Dirties the machine first: restore must clear the exit flag and the interrupt stack, yet
    // leave globals[5] at 55.
    vm->state().exited = true;
    vm->state().interrupt_stack.push_back({1, 1, 5});
    vm->state().globals[5] = 55;
    s.restore_into(*vm);
    const VmState& st = vm->state();
    EXPECT_EQ(st.pc, 44u);
    EXPECT_FALSE(st.exited);
    EXPECT_TRUE(st.interrupt_stack.empty());
    EXPECT_EQ(st.script_points, (std::vector<std::uint32_t>{44}));
    EXPECT_EQ(st.globals[5], 55);  // globals are not in the snapshot
    const VmSnapshot back = VmSnapshot::capture(st);
    EXPECT_EQ(back, s);
    EXPECT_TRUE(vm->paused_on_script_point());
  }
}

TEST(VmSnapshot, PausedFlagBothWays) {
  auto vm = make_vm(".era 2\n    end\n");
  VmSnapshot s = sample(ScriptEra::Era2);
  s.paused_on_script_point = false;
  s.restore_into(*vm);
  EXPECT_TRUE(vm->state().script_points.empty());
  EXPECT_FALSE(VmSnapshot::capture(vm->state()).paused_on_script_point);
  // Being paused depends on the last entry alone. 44 equals the pc but lies beneath 12, so the
  // capture reports false.
  vm->state().script_points = {44, 12};  // top is not pc
  EXPECT_FALSE(VmSnapshot::capture(vm->state()).paused_on_script_point);
}

// Lists of the wrong length are accepted: short ones are padded with zeros and long ones cut to
// the machine's limit, so regs {1, 2} becomes 256 entries with regs[2] at 0. An empty mem_values
// is the exception and leaves the machine's own values in place.
TEST(VmSnapshot, ShorterAndLongerListsAreFitted) {
  auto vm = make_vm(".era 1\n    end\n");
  VmSnapshot s = sample(ScriptEra::Era1);
  s.regs = {1, 2};
  s.local_vars.assign(5000, 8);
  s.temp_arr.assign(4096, 1);  // Era1 has 128
  s.string_vars.assign(300, "s");
  s.call_stack.assign(2000, {});
  s.eval_stack.assign(10000, 1);
  s.frame_stack.assign(70000, 0);
  s.mem_values.clear();  // keeps the machine's
  vm->state().mem_values = {42};
  s.restore_into(*vm);
  const VmState& st = vm->state();
  EXPECT_EQ(st.regs.size(), 256u);
  EXPECT_EQ(st.regs[1], 2);
  EXPECT_EQ(st.regs[2], 0);
  EXPECT_EQ(st.local_vars.size(), 1024u);
  EXPECT_EQ(st.temp_arr.size(), 128u);
  EXPECT_EQ(st.string_vars.size(), 256u);
  EXPECT_EQ(st.call_stack.size(), kMaxCallStack);
  EXPECT_EQ(st.eval_stack.size(), kMaxEvalStack);
  EXPECT_EQ(st.frame_stack.size(), kMaxFrameStack);
  EXPECT_EQ(st.mem_values, (std::vector<std::int32_t>{42}));
  // The machine runs on: the pc is not checked at restore, a bad one faults at the next run.
  RecordingHandler h;
  auto r = vm->run_main(kMainBudget, h);
  // Either outcome passes, but an error of another kind than VmFault fails the test.
  EXPECT_TRUE(r || r.error().kind() == CoreError::Kind::VmFault);
}

// Both forms are taken in the same handler call. The syscall uses two arguments, so of the pushed
// 1, 2, 3 the first form keeps only {1} with the pc past the call, while the second still has all
// three and the pc at the call's start.
TEST(VmSnapshot, FromContextIsTheStateAfterTheCall) {
  auto vm = make_vm(".era 2\n    push 1\n    push 2\n    push 3\n    syscall 0a:00\n    end\n");
  std::optional<VmSnapshot> after, at_call;
  RecordingHandler h([&](VmContext& ctx, std::size_t) {
    after = VmSnapshot::from_context(ctx);
    at_call = VmSnapshot::from_context_at_call(ctx);
    return C::continue_void();
  });
  ASSERT_TRUE(vm->run_main(kMainBudget, h));
  ASSERT_TRUE(after && at_call);
  EXPECT_EQ(after->pc, h.calls[0].pc);
  EXPECT_EQ(after->eval_stack, (std::vector<std::int32_t>{1}));
  EXPECT_FALSE(after->paused_on_script_point);
  EXPECT_EQ(at_call->pc, h.calls[0].start);
  EXPECT_EQ(at_call->eval_stack, (std::vector<std::int32_t>{1, 2, 3}));
}

// Restoring the save-point form runs the same call with the same arguments again.
TEST(VmSnapshot, SavePointFormReplaysTheCall) {
  // The first script passes arguments on the stack and the second through arg slots, so a replay
  // must bring back both kinds of storage.
  for (const char* src : {".era 2\n.text a \"A\"\n    push none\n    push 0\n    push #a\n    push 0\n    syscall text\n    end\n",
                          ".era 0\n.text a \"A\"\n    arg 0, none\n    arg 2, #a\n    syscall text\n    end\n"}) {
    auto vm = make_vm(src);
    std::optional<VmSnapshot> saved;
    RecordingHandler h([&](VmContext& ctx, std::size_t) {
      // The handler also serves the second machine, so only the first call may fill the snapshot.
      if (!saved) saved = VmSnapshot::from_context_at_call(ctx);
      return C::pause_at_current_ip(WaitKind::key_or_click());
    });
    ASSERT_EQ(*vm->run_main(kMainBudget, h), RunEnd::Paused);
    ASSERT_TRUE(saved);
    // A new machine has none of the first one's state, so matching arguments can only come from
    // the snapshot.
    auto fresh = make_vm(src);
    saved->restore_into(*fresh);
    ASSERT_EQ(*fresh->run_main(kMainBudget, h), RunEnd::Paused);
    ASSERT_EQ(h.calls.size(), 2u);
    EXPECT_EQ(h.calls[1].id, h.calls[0].id);
    EXPECT_EQ(h.calls[1].args, h.calls[0].args);
    EXPECT_EQ(h.calls[1].start, h.calls[0].start);
    // Guards against two empty argument lists comparing equal. The second script sets just slots 0
    // and 2, yet four arguments are still recorded.
    EXPECT_EQ(h.calls[0].args.size(), 4u);
  }
}

}  // namespace
}  // namespace quibrel
