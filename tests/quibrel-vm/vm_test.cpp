/*
 * Runs small assembled scripts through the VM and checks what they leave behind: registers,
 * stacks, pc and step count. A typical test builds a machine with make_vm, calls run_main or
 * run_background with a step budget, and compares how the run ended. System calls go to a
 * RecordingHandler, which notes the arguments and addresses it saw and whose answer makes the
 * script go on, yield, pause, rewind or exit. A machine keeps its state between runs, so the order
 * of the run calls inside a test matters. In the era 2 sources code starts at 0x20, and an
 * instruction takes four bytes plus four per operand word: nop 4, push 8, syscall 12.
 */
#include "quibrel-vm/vm.h"

#include <gtest/gtest.h>

#include "vm_fixture.h"

namespace quibrel {
namespace {

using test::make_vm;
using test::RecordingHandler;
using C = SyscallControl;

// push/arg 11 and 22, then `save` (0a:00, two arguments in every era), then more code.
constexpr std::string_view kEra2Call = ".era 2\n    push 11\n    push 22\n    syscall 0a:00\n    mov r5, 1\n    end\n";
// Era 0 writes arguments into numbered slots instead of pushing them. Both sources reach the
// handler with {11, 22} and need exactly three steps up to and including the syscall, which the
// budget of ControlResultsByEra relies on.
constexpr std::string_view kEra0Call = ".era 0\n    arg 0, 11\n    arg 1, 22\n    syscall 0a:00\n    mov r5, 1\n    end\n";

// The eval stack differs in kind between eras: era 0 starts with sixteen zeroed slots that are
// always there, era 1 with an empty stack that pushes fill. Resizing it in era 0 would break
// `arg`, which addresses slots by index.
TEST(Vm, NewBuildsTheStateForTheEra) {
  auto v0 = make_vm(".era 0\n    end\n");
  EXPECT_EQ(v0->state().eval_stack, std::vector<std::int32_t>(16, 0));
  EXPECT_EQ(v0->state().temp_arr.size(), 128u);
  auto v1 = make_vm(".era 1\n    end\n");
  EXPECT_TRUE(v1->state().eval_stack.empty());
  EXPECT_EQ(v1->state().temp_arr.size(), 128u);
  auto v = make_vm(".era 3b\n.mem 4, 5\nstart:\n    end\n");
  const VmState& s = v->state();
  EXPECT_EQ(s.regs.size(), 256u);
  EXPECT_EQ(s.string_vars.size(), 32u);
  EXPECT_EQ(s.local_vars.size(), 1024u);
  EXPECT_EQ(s.temp_arr.size(), 4096u);
  EXPECT_EQ(s.globals.size(), 1024u);
  EXPECT_EQ(s.mem_values, (std::vector<std::int32_t>{4, 5}));
  EXPECT_EQ(s.pc, v->program().entry_pc());
  EXPECT_EQ(s.era, ScriptEra::Era3b);
}

// Runs each possible handler answer once per era and checks the whole effect on the machine: how
// the run ends, where pc stands, what r0 holds, and whether the arguments and a script point
// remain.
TEST(Vm, ControlResultsByEra) {
  struct Case {
    const char* what;
    C control;
    bool history_skip;
    RunEnd end;
    bool at_start;  // pc back at the SYSCALL (else the next instruction)
    std::int32_t r0;
    bool args_kept;
    std::size_t script_points;
  };
  const Case cases[] = {
      {"Continue without the flag", C::continue_with(7), false, RunEnd::BudgetExhausted, false, 0, false, 0},
      {"ContinueVoid", C::continue_void(), false, RunEnd::BudgetExhausted, false, 0, false, 0},
      {"ReturnValue", C::return_value(7), false, RunEnd::BudgetExhausted, false, 7, false, 0},
      {"YieldFrame", C::yield_frame(), false, RunEnd::Yielded, false, 0, false, 0},
      {"YieldFrame fast-forward", C::yield_frame(), true, RunEnd::BudgetExhausted, false, 0, false, 0},
      {"WaitInput", C::wait_input(WaitKind::key_or_click()), false, RunEnd::Yielded, false, 0, false, 0},
      {"WaitInput fast-forward", C::wait_input(WaitKind::key_or_click()), true, RunEnd::BudgetExhausted, false, 0, false, 0},
      {"RewindAndYield", C::rewind_and_yield(WaitKind::timer_ms(5)), false, RunEnd::Yielded, true, 0, true, 0},
      {"RewindAndYield fast-forward", C::rewind_and_yield(WaitKind::audio()), true, RunEnd::Yielded, true, 0, true, 0},
      {"PauseAtCurrentIp", C::pause_at_current_ip(WaitKind::key_or_click()), false, RunEnd::Paused, false, 0, false, 1},
      {"ExitGame", C::exit_game(), false, RunEnd::Exited, false, 0, false, 0},
  };
  for (bool era0 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (era0 ? " Era0" : " Era2"));
      auto vm = make_vm(era0 ? kEra0Call : kEra2Call);
      // With history_skip set, YieldFrame and WaitInput no longer end the run, so the budget does.
      // RewindAndYield still yields, because its syscall has to be executed again.
      vm->state().history_skip = c.history_skip ? 1 : 0;
      RecordingHandler h([&](VmContext&, std::size_t) { return c.control; });
      // Three steps end right on the syscall, so `mov r5, 1` is not reached and pc still shows
      // what the answer did to it. An answer that lets the script go on therefore shows up as
      // BudgetExhausted.
      auto r = vm->run_main(3, h);
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(*r, c.end);
      ASSERT_EQ(h.calls.size(), 1u);
      EXPECT_EQ(h.calls[0].args, (std::vector<std::int32_t>{11, 22}));
      const std::uint32_t start = h.calls[0].start;
      // The era 2 syscall carries an argument count word after the id, the era 0 one does not: 12
      // bytes against 8.
      EXPECT_EQ(h.calls[0].pc, start + (era0 ? 8u : 12u));
      EXPECT_EQ(vm->state().pc, c.at_start ? start : h.calls[0].pc);
      EXPECT_EQ(vm->state().regs[0], c.r0);
      if (era0) {
        EXPECT_EQ(vm->state().eval_stack.size(), 16u);
        // Era 0 leaves its arguments in their slots after the call, so slot 0 still holds 11
        // unless a returned value, here 7, replaces it. Era 2 pops the arguments except on a
        // rewind.
        EXPECT_EQ(vm->state().eval_stack[0], c.r0 == 7 ? 7 : 11);
      } else {
        EXPECT_EQ(vm->state().eval_stack.size(), c.args_kept ? 2u : 0u);
      }
      EXPECT_EQ(vm->state().script_points.size(), c.script_points);
      EXPECT_EQ(vm->exited(), c.end == RunEnd::Exited);
    }
  }
}

// A value given with Continue reaches r0 only if the call is flagged as returning one;
// ReturnValue, by contrast, stores it for the unflagged `save` call in the table above.
TEST(Vm, ContinueStoresOnlyForFlaggedCalls) {
  // 11:18 get_active_action carries the returns flag.
  auto vm = make_vm(".era 2\n    syscall 11:18, 0\n    mov r1, r0\n    syscall 0a:11\n    end\n");
  RecordingHandler h([](VmContext& ctx, std::size_t) { return C::continue_with(ctx.number() == 0x18 ? 5 : 9); });
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RunEnd::Exited);
  EXPECT_EQ(vm->state().regs[1], 5);
  EXPECT_EQ(vm->state().regs[0], 5);  // 0a:11 is not flagged: 9 is dropped
}

// A rewound syscall runs again on the next run, so its arguments must stay on the stack until an
// answer lets the script move on. Two polls leave three values each time, and the third call
// consumes them.
TEST(Vm, PolledRewindSeesTheSameArgumentsEachFrame) {
  auto vm = make_vm(".era 2\n    push 3\n    push 1\n    push 4\n    syscall 0d:00, 3\n    push 9\n    pop r2\n    end\n");
  RecordingHandler h([](VmContext&, std::size_t i) {
    return i < 2 ? C::rewind_and_yield(WaitKind::audio()) : C::continue_void();
  });
  for (int frame = 0; frame < 2; ++frame) {
    auto r = vm->run_main(kMainBudget, h);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, RunEnd::Yielded);
    EXPECT_EQ(vm->state().eval_stack.size(), 3u);
  }
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RunEnd::Exited);
  ASSERT_EQ(h.calls.size(), 3u);
  for (const auto& c : h.calls) EXPECT_EQ(c.args, (std::vector<std::int32_t>{3, 1, 4}));
  EXPECT_TRUE(vm->state().eval_stack.empty());
  // The push and pop after the syscall give 9 only if the three arguments were removed exactly
  // once.
  EXPECT_EQ(vm->state().regs[2], 9);
}

// A pause puts a script point on a stack, and run_main keeps returning Paused until
// pop_script_point removes it. The syscall is not repeated on resuming, since pc already stands
// behind it, so the handler sees one call in total.
TEST(Vm, ScriptPointsPauseUntilPopped) {
  auto vm = make_vm(".era 2\n    push 0\n    push 0\n    push 0\n    push 0\n    syscall text\n    mov r3, 8\n    end\n");
  RecordingHandler h([](VmContext&, std::size_t) { return C::pause_at_current_ip(WaitKind::key_or_click()); });
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RunEnd::Paused);
  EXPECT_TRUE(vm->paused_on_script_point());
  const std::uint64_t steps = vm->step_count();
  for (int i = 0; i < 3; ++i) {
    auto again = vm->run_main(kMainBudget, h);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, RunEnd::Paused);
  }
  EXPECT_EQ(vm->step_count(), steps);  // a paused machine executes nothing
  EXPECT_EQ(h.calls.size(), 1u);
  EXPECT_TRUE(vm->pop_script_point());
  auto resumed = vm->run_main(kMainBudget, h);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(*resumed, RunEnd::Exited);
  EXPECT_EQ(vm->state().regs[3], 8);
  EXPECT_EQ(h.calls.size(), 1u);
  // The single point was popped before the resumed run, so a second pop finds nothing and says so
  // by returning false.
  EXPECT_FALSE(vm->pop_script_point());
}

TEST(Vm, ScriptPointStackOverflowsAtTheThirtyThirdPush) {
  auto vm = make_vm(".era 2\n    syscall 0a:11\n    end\n");
  // Fills the stack to its limit of 32 directly, so the pause answered by the handler is the 33rd
  // push. It must fail as a VM fault and leave the 32 entries as they were.
  for (int i = 0; i < 32; ++i) vm->state().script_points.push_back(1000 + i);
  RecordingHandler h([](VmContext&, std::size_t) { return C::pause_at_current_ip(WaitKind::key_or_click()); });
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::VmFault);
  EXPECT_EQ(r.error().message(), "script point push stack overflow");
  EXPECT_EQ(vm->state().script_points.size(), 32u);
}

// In eras 0 and 1 a jmp that follows 06:01 is not taken: its label is kept and handed to the next
// 06:02 as an extra last argument. An add without a jump before it gets label 0, so a label is
// used up by one add.
TEST(Vm, SelectCaptureInTheEarlyEras) {
  constexpr std::string_view kEra1 = R"(.era 1
.text a "A"
.text b "B"
    syscall 06:01
    jmp @one
    push #a
    syscall 06:02
    push #b
    syscall 06:02
    syscall 06:03
    end
one:
    mov r7, 1
    end
)";
  constexpr std::string_view kEra0 = R"(.era 0
.text a "A"
    syscall 06:01
    jmp @one
    arg 0, #a
    syscall 06:02
    syscall 06:03
    end
one:
    end
)";
  {
    auto vm = make_vm(kEra1);
    RecordingHandler h;
    ASSERT_TRUE(vm->run_main(kMainBudget, h));
    ASSERT_EQ(h.calls.size(), 4u);
    EXPECT_EQ(h.calls[1].args, (std::vector<std::int32_t>{0, 1}));  // text a, label 1
    EXPECT_EQ(h.calls[2].args, (std::vector<std::int32_t>{1, 0}));  // text b, no jump since
    EXPECT_EQ(vm->state().regs[7], 0);                              // the jump did not jump
    EXPECT_TRUE(vm->state().eval_stack.empty());
  }
  {
    auto vm = make_vm(kEra0);
    RecordingHandler h;
    ASSERT_TRUE(vm->run_main(kMainBudget, h));
    // Begin, add and end make three calls. The script sets only slot 0, so the 1 in the add's
    // arguments below is the captured label, placed behind the text index.
    ASSERT_EQ(h.calls.size(), 3u);
    EXPECT_EQ(h.calls[1].args, (std::vector<std::int32_t>{0, 1}));
  }
  {
    // Era2: jumps jump.
    auto vm = make_vm(R"(.era 2
    push 0
    syscall 06:01
    jmp @one
    end
one:
    mov r7, 1
    end
)");
    RecordingHandler h;
    ASSERT_TRUE(vm->run_main(kMainBudget, h));
    EXPECT_EQ(vm->state().regs[7], 1);
  }
}

// The captured label must outlive a rewind. If the first run of 06:02 used it up, the repeated
// call would see {4, 0} instead of {4, 1}.
TEST(Vm, RewoundSelectAddKeepsItsLabel) {
  auto vm = make_vm(".era 1\n    syscall 06:01\n    jmp @one\n    push 4\n    syscall 06:02\n    end\none:\n    end\n");
  RecordingHandler h([](VmContext& ctx, std::size_t i) {
    // Call 0 is 06:01, so call 1 is the first attempt at 06:02. It alone is rewound, and call 2 is
    // the same instruction again.
    return ctx.number() == 2 && i == 1 ? C::rewind_and_yield(WaitKind::choice()) : C::continue_void();
  });
  ASSERT_EQ(*vm->run_main(kMainBudget, h), RunEnd::Yielded);
  ASSERT_EQ(*vm->run_main(kMainBudget, h), RunEnd::Exited);
  ASSERT_EQ(h.calls.size(), 3u);
  EXPECT_EQ(h.calls[1].args, h.calls[2].args);
  EXPECT_EQ(h.calls[2].args, (std::vector<std::int32_t>{4, 1}));
}

// Labels are numbered from the last .point backwards: 1 is b at base + 4, 3 is a at base, and 2 is
// the point without a target, which resolves to nothing. Label 0 is the start of the code, and
// numbers outside 0 to 3 give no address.
TEST(Vm, LabelResolution) {
  auto vm = make_vm(".era 2\n.point a\n.point none\n.point b\na:  nop\nb:  end\n");
  const std::uint32_t base = vm->program().code_base();
  struct Case {
    std::int64_t n;
    std::optional<std::uint32_t> pc;
  };
  const Case cases[] = {{0, base}, {1, base + 4}, {2, std::nullopt}, {3, base}, {4, std::nullopt}, {-1, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(vm->resolve_label(c.n), c.pc) << c.n;
}

// The handler requests the interrupt before it returns its rewind, yet the saved frame must hold
// the start of the syscall and not the next instruction. Otherwise `ret` would skip the select,
// and the script would end without asking again.
TEST(Vm, InterruptDuringARewoundSelectReturnsToTheSelect) {
  auto vm = make_vm(R"(.era 2
main:
    syscall 06:03
    end
on_move:
    add r9, r9, 1
    ret
.point on_move
)");
  RecordingHandler h([](VmContext& ctx, std::size_t i) -> Result<SyscallControl> {
    if (i == 0) {
      QBR_TRY(ctx.interrupt_call(1, 1));
      return C::rewind_and_yield(WaitKind::choice());
    }
    return C::continue_void();
  });
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(*r, RunEnd::Yielded);
  ASSERT_EQ(vm->state().call_stack.size(), 1u);
  EXPECT_EQ(vm->state().call_stack[0], (CallFrame{h.calls[0].start, 1, 0}));
  // The yield leaves pc at the interrupt routine and not at the select, so the next run starts
  // with on_move, returns, and only then repeats the syscall.
  EXPECT_EQ(vm->state().pc, *vm->resolve_label(1));
  r = vm->run_main(kMainBudget, h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RunEnd::Exited);
  EXPECT_EQ(vm->state().regs[9], 1);
  ASSERT_EQ(h.calls.size(), 2u);
  EXPECT_EQ(h.calls[1].start, h.calls[0].start);
}

// A pause holds only while pc stands at the script point. interrupt_call moves pc away, so the
// routine runs although the point is still on the stack, and its `ret` brings pc back to where the
// machine is paused again.
TEST(Vm, InterruptWhilePausedAndBadLabels) {
  auto vm = make_vm(R"(.era 2
    syscall 0a:11
    end
h:  mov r4, 2
    ret
.point h
)");
  RecordingHandler h([](VmContext&, std::size_t) { return C::pause_at_current_ip(WaitKind::key_or_click()); });
  ASSERT_EQ(*vm->run_main(kMainBudget, h), RunEnd::Paused);
  const std::uint32_t paused = vm->state().pc;
  // One .point exists, so 5 and -1 resolve to nothing. The calls must fail without moving pc or
  // leaving a frame, as the frame checked below has to return to the paused address.
  EXPECT_FALSE(vm->interrupt_call(5, 2));
  EXPECT_FALSE(vm->interrupt_call(-1, 2));
  ASSERT_TRUE(vm->interrupt_call(1, 2));
  EXPECT_EQ(vm->state().call_stack.back(), (CallFrame{paused, 2, 0}));
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RunEnd::Paused);  // back at the script point
  EXPECT_EQ(vm->state().regs[4], 2);
  EXPECT_EQ(vm->state().pc, paused);
}

// Main script and background thread share registers of the run such as the step counter, but each
// has its own eval stack and its own budget. Both loops here are endless, so only the budget can
// stop them.
TEST(Vm, BudgetsAndTheBackgroundThread) {
  auto vm = make_vm(R"(.era 2
main:
    bgstart @bg
loop:
    push 1
    pop r1
    jmp loop
bg:
    push 5
    syscall 07:00, 1
    jmp bg
)");
  RecordingHandler h([](VmContext& ctx, std::size_t) {
    EXPECT_TRUE(ctx.in_background());
    EXPECT_TRUE(ctx.state().in_background);
    return C::continue_void();
  });
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RunEnd::BudgetExhausted);
  // One step for bgstart leaves 4095, which is 1365 full turns of the three-step loop. The main
  // stack is thus empty at this point, and the 77 pushed below is its only value.
  EXPECT_EQ(vm->step_count(), 4096u);
  EXPECT_TRUE(vm->state().bg_thread.active);
  EXPECT_EQ(vm->state().bg_thread.label_id, 1u);
  vm->state().eval_stack.push_back(77);  // the main stack is not the thread's
  r = vm->run_background(kBackgroundBudget, h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RunEnd::BudgetExhausted);
  EXPECT_EQ(vm->step_count(), 4096u + 512u);
  EXPECT_FALSE(vm->state().in_background);
  EXPECT_EQ(vm->state().eval_stack, (std::vector<std::int32_t>{77}));
  for (const auto& c : h.calls) EXPECT_EQ(c.args, (std::vector<std::int32_t>{5}));
  // A disabled thread reports Exited, although its code would loop forever.
  vm->state().bg_thread.enabled = false;
  EXPECT_EQ(*vm->run_background(kBackgroundBudget, h), RunEnd::Exited);
}

// The background has no script points: a pause only ends its run for this frame, and the next run
// goes on behind the syscall and reaches `end`. The main script has already exited by then, which
// does not stop the thread.
TEST(Vm, BackgroundPauseActsAsYieldAndEndStopsTheThread) {
  auto vm = make_vm(R"(.era 2
    bgstart bg
    end
bg:
    syscall 0a:11
    end
)");
  RecordingHandler h([](VmContext&, std::size_t) { return C::pause_at_current_ip(WaitKind::key_or_click()); });
  ASSERT_EQ(*vm->run_main(kMainBudget, h), RunEnd::Exited);
  ASSERT_EQ(*vm->run_background(kBackgroundBudget, h), RunEnd::Yielded);
  EXPECT_TRUE(vm->state().script_points.empty());
  EXPECT_EQ(vm->state().bg_thread.label_id, 0u);
  ASSERT_EQ(*vm->run_background(kBackgroundBudget, h), RunEnd::Exited);
  EXPECT_FALSE(vm->state().bg_thread.active);
}

// The ring drops its oldest entry once 64 calls are held. r1 counts the turns and is passed as the
// argument, so after 65 calls the entries run from 2 to 65. Unused argument places are zero.
TEST(Vm, RecentSyscallRingKeepsTheLast64) {
  auto vm = make_vm(R"(.era 2
loop:
    add r1, r1, 1
    push r1
    syscall 123:4567, 1
    jmp loop
)");
  // Calls 0 to 63 go on and the 65th yields, which ends the run straight after the last recorded
  // call.
  RecordingHandler h([](VmContext&, std::size_t i) { return i < 64 ? C::continue_void() : C::yield_frame(); });
  ASSERT_TRUE(vm->run_main(kMainBudget, h));
  ASSERT_EQ(h.calls.size(), 65u);
  const auto ring = vm->recent_syscalls();
  ASSERT_EQ(ring.size(), 64u);
  EXPECT_EQ(ring.front().args, (std::array<std::int32_t, 4>{2, 0, 0, 0}));  // the first call is gone
  EXPECT_EQ(ring.back().args, (std::array<std::int32_t, 4>{65, 0, 0, 0}));
  // An entry keeps just the low byte of group and number: 0x123 becomes 0x23, and 0x4567 becomes
  // 0x67.
  EXPECT_EQ(ring.back().group, 0x23);
  EXPECT_EQ(ring.back().number, 0x67);
  EXPECT_EQ(ring.back().pc, h.calls.back().start);
  // A turn takes four steps and the syscall is the third, so the last call is step 64 * 4 + 3 =
  // 259, with nothing executed after it.
  EXPECT_EQ(ring.back().step, vm->step_count());
}

// The argument count of a syscall comes from the first source that has one: the word at the site,
// a count seen at another site of the same call, then the catalogue. With none of them the call
// gets no arguments and leaves the stack alone.
TEST(Vm, ArgcResolution) {
  // Explicit site word, override from another site, catalogue, nothing.
  auto vm = make_vm(R"(.era 2
    push 1
    push 2
    push 3
    push 4
    push 5
    syscall 04:00, 2
    syscall 04:00
    syscall 0a:11
    syscall 15:05
    end
)");
  RecordingHandler h;
  ASSERT_TRUE(vm->run_main(kMainBudget, h));
  ASSERT_EQ(h.calls.size(), 4u);
  EXPECT_EQ(h.calls[0].args.size(), 2u);  // the site word
  EXPECT_EQ(h.calls[1].args.size(), 2u);  // the override inferred from the first site
  EXPECT_EQ(h.calls[2].args.size(), 0u);  // the catalogue
  EXPECT_EQ(h.calls[3].args.size(), 0u);  // no count anywhere
  EXPECT_EQ(vm->argc_overrides(), (std::vector<ArgcOverride>{{4, 0, 2}}));
}

// Builds the script as raw words, because the point is the number of distinct calls. The 30000
// counted syscalls are never executed; they only teach the parser their counts, and the entry
// point lies behind them.
TEST(Vm, ArgcOverridesOfAScriptWithManyCalls) {
  // One override per distinct call: a large script's lookups must not scan them all.
  constexpr std::uint32_t kCalls = 30000;
  std::vector<std::uint32_t> w;
  // Splits the index so that each call gets its own id: the upper bits go into the group, the low
  // 12 into the number. Index 29999 gives group 0x100 + 7 and number 29999 - 7 * 4096 = 1327, or
  // 0x52F.
  auto id_of = [](std::uint32_t i) { return make_syscall_id(0x100 + (i >> 12), i & 0xFFF); };
  for (std::uint32_t i = 0; i < kCalls; ++i) w.insert(w.end(), {31, id_of(i), 1 + i % 3});
  // Must be taken here, before the code to be executed is added: it is the byte offset of the next
  // word, 4 * 90000 = 360000.
  const auto entry = static_cast<std::uint32_t>(4 * w.size());
  for (std::uint32_t v = 10; v < 15; ++v) w.insert(w.end(), {3, v});  // push 10 .. 14
  w.insert(w.end(), {31, id_of(kCalls - 1), 0xFFFFFFFF});  // from the catalogue: override 1 + 29999 % 3 = 3
  w.insert(w.end(), {31, id_of(kCalls - 2), 0xFFFFFFFF});  // override 2
  w.push_back(1);  // end
  std::vector<std::uint8_t> file = {'S', 'v', '2', '0'};
  // The four magic bytes and seven little-endian words make a 32-byte header; entry and code size
  // are in bytes, counted without it.
  for (std::uint32_t v : std::initializer_list<std::uint32_t>{0, 2, entry, static_cast<std::uint32_t>(4 * w.size()), 0, 0, 0}) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  for (std::uint32_t v : w) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  auto program = ScriptProgram::parse(file);
  ASSERT_TRUE(program) << program.error().fmt();
  ASSERT_EQ(program->argc_overrides().size(), kCalls);
  EXPECT_EQ(program->argc_overrides().front(), (ArgcOverride{0x100, 0, 1}));
  EXPECT_EQ(program->argc_overrides().back(), (ArgcOverride{0x107, 0x52F, 3}));
  Vm vm(LoadedScript{std::move(program).value(), {}, {}, {}, {}});
  RecordingHandler h;
  ASSERT_TRUE(vm.run_main(kMainBudget, h));
  ASSERT_EQ(h.calls.size(), 2u);
  // The pushes leave 10 to 14. The first call takes the top three, the second the two below them,
  // so a wrong count for either shows in the values.
  EXPECT_EQ(h.calls[0].args, (std::vector<std::int32_t>{12, 13, 14}));
  EXPECT_EQ(h.calls[1].args, (std::vector<std::int32_t>{10, 11}));
}

// The file starts with 32 string registers, and a write to a higher one enlarges it to just that
// index plus one: s40 gives 41. Index 255 is the last accepted, and a refused write leaves the
// size alone.
TEST(Vm, StringRegistersGrowUpTo256) {
  auto vm = make_vm(".era 2\n.text t \"hi\"\n    sset s40, #t\n    end\n");
  RecordingHandler h;
  ASSERT_TRUE(vm->run_main(kMainBudget, h));
  EXPECT_EQ(vm->state().string_vars.size(), 41u);
  EXPECT_EQ(vm->state().string_vars[40], "hi");
  EXPECT_TRUE(vm->set_string_reg(255, "x"));
  EXPECT_FALSE(vm->set_string_reg(256, "y"));
  EXPECT_EQ(vm->state().string_vars.size(), 256u);
}

// Results that would be undefined or trap in C++ have fixed values here. Division and remainder by
// zero give 0, and the smallest integer divided by -1 or negated stays itself.
TEST(Vm, ArithmeticWrapsAndNeverTraps) {
  auto vm = make_vm(R"(.era 2
    mov r1, 0x7fffffff
    add r2, r1, 1
    div r3, r1, 0
    mod r4, r1, 0
    mov r5, -2147483648
    div r6, r5, -1
    mod r7, r5, -1
    shl r8, 1, 33
    shr r9, -8, 1
    neg r10, r5
    not r11, 0
    lt r12, -1, 0
    enter 2
    mov f1, 42
    mov r13, f1
    mov r14, &f1
    leave
    end
)");
  RecordingHandler h;
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_TRUE(r) << r.error().fmt();
  const auto& g = vm->state().regs;
  EXPECT_EQ(g[2], std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(g[3], 0);
  EXPECT_EQ(g[4], 0);
  EXPECT_EQ(g[6], std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(g[7], 0);
  // The shift count is taken modulo 32, so 33 shifts by 1. The right shift in the next check keeps
  // the sign.
  EXPECT_EQ(g[8], 2);
  EXPECT_EQ(g[9], -4);
  EXPECT_EQ(g[10], std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(g[11], -1);
  EXPECT_EQ(g[12], 1);
  EXPECT_EQ(g[13], 42);
  EXPECT_EQ(g[14], 2);  // base 1 + 1
  EXPECT_TRUE(vm->state().frame_stack.empty());
}

// A fault ends the run with an error of kind VmFault. Cases whose expected text lacks an address
// check just the reason, since the message is searched and not compared as a whole.
TEST(Vm, FaultsNameThePc) {
  struct Case {
    const char* what;
    std::string source;
    const char* message;
  };
  // Code starts at 0x20, so the addresses follow from the sizes: `ret` after one nop is at 0x24,
  // and a point at offset 2 leads to 0x22, in the middle of the jmp. The endless recursion has to
  // overflow within the step budget, or the run would end without an error.
  const Case cases[] = {
      {"pc inside an instruction", ".era 2\n.point 2\n    jmp @1\n    end\n", "no instruction at pc 0x00000022"},
      {"register 300", ".era 2\n.bytes 0x02 0x01 0 0  0x2c 0x01 0 0  5 0 0 0\n", "register index 300 out of range at pc 0x00000020"},
      {"eval underflow", ".era 2\n    pop r1\n", "eval stack underflow at pc 0x00000020"},
      {"syscall underflow", ".era 2\n    syscall 04:00, 3\n", "eval stack underflow"},
      {"call overflow", ".era 2\nf:  call f\n", "call stack overflow at pc 0x00000020"},
      {"ret on an empty stack", ".era 2\n    nop\n    ret\n", "return with an empty call stack at pc 0x00000024"},
      {"label that does not resolve", ".era 2\n    jmp @9\n", "label 9 does not resolve at pc 0x00000020"},
      {"leave without enter", ".era 2\n    leave\n", "frame stack underflow"},
      {"frame variable", ".era 2\n    mov r1, f0\n", "frame variable index 0 out of range"},
      {"memory value", ".era 2\n    mov r1, m0\n", "memory value index 0 out of range"},
      {"huge enter", ".era 2\n    enter 0x7fffffff\n", "frame stack overflow"},
      {"string register 300", ".era 2\n    sset 300, 0\n", "string register 300 out of range"},
  };
  for (const Case& c : cases) {
    auto vm = make_vm(c.source);
    RecordingHandler h;
    auto r = vm->run_main(kMainBudget, h);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::VmFault) << c.what;
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.what << ": " << r.error().message();
  }
  // A pc past the end of the code.
  auto vm = make_vm(".era 2\n    end\n");
  // Far beyond the code is a fault, unlike pc standing exactly at its end, which
  // RunningOffTheEndExits expects to be a normal exit.
  vm->state().pc = 0x1000;
  RecordingHandler h;
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("no instruction at pc 0x00001000"), std::string::npos);
}

// A failing handler must leave the machine as it was before the syscall: pc at its start and the
// argument still on the stack.
TEST(Vm, HandlerErrorKeepsThePc) {
  auto vm = make_vm(".era 2\n    push 1\n    syscall 0a:02\n    end\n");
  RecordingHandler h([](VmContext&, std::size_t) -> Result<SyscallControl> { return CoreError::vm_fault("boom"); });
  auto r = vm->run_main(kMainBudget, h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "boom");
  EXPECT_EQ(vm->state().pc, h.calls[0].start);
  EXPECT_EQ(vm->state().eval_stack.size(), 1u);
}

TEST(Vm, RunningOffTheEndExits) {
  auto vm = make_vm(".era 2\n    nop\n");
  RecordingHandler h;
  EXPECT_EQ(*vm->run_main(kMainBudget, h), RunEnd::Exited);
  EXPECT_TRUE(vm->exited());
  // Having exited is lasting: another run reports it again instead of failing.
  EXPECT_EQ(*vm->run_main(kMainBudget, h), RunEnd::Exited);
}

// Plays each demo in frames, the background before the main script, until it exits. The first
// run_background comes before any script code has run, so it must succeed without a started
// thread. The limit of 100 frames turns a hanging demo into a failed check.
TEST(Vm, DemoGamesRunToTheEnd) {
  for (const char* name : {"hello", "choice", "bgthread"}) {
    auto vm = make_vm(*qasm::demo_source(name));
    // The title's Start button (btn_get_push) reads as pressed.
    RecordingHandler h([](VmContext& ctx, std::size_t) -> Result<SyscallControl> {
      if (ctx.id() == make_syscall_id(0x08, 0x11)) return SyscallControl::return_value(1);
      return SyscallControl::continue_void();
    });
    bool exited = false;
    for (int frame = 0; frame < 100 && !exited; ++frame) {
      ASSERT_TRUE(vm->run_background(kBackgroundBudget, h));
      auto r = vm->run_main(kMainBudget, h);
      ASSERT_TRUE(r) << name << ": " << r.error().fmt();
      exited = *r == RunEnd::Exited;
    }
    EXPECT_TRUE(exited) << name;
  }
}

// A single number means a range of one address, and each bound may be decimal or 0x hexadecimal on
// its own. Reversed bounds, a missing bound, 0x without digits and values beyond 32 bits are
// rejected.
TEST(Vm, TracePcRangeParsing) {
  struct Case {
    const char* text;
    std::optional<TracePcRange> expected;
  };
  const Case cases[] = {
      {"32", TracePcRange{32, 32}},          {"0x20-0x40", TracePcRange{32, 64}}, {"10-20", TracePcRange{10, 20}},
      {"20-10", std::nullopt},               {"", std::nullopt},                  {"abc", std::nullopt},
      {"1-", std::nullopt},                  {"-5", std::nullopt},                {"0x", std::nullopt},
      {"99999999999", std::nullopt},         {"0x20-64", TracePcRange{32, 64}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_trace_pc_range(c.text), c.expected) << c.text;
}

TEST(Vm, TraceWritesLinesInTheRange) {
  auto vm = make_vm(".era 2\n    mov r1, 5\n    push 7\n    syscall 0a:02\n    end\n");
  // Both bounds are included. The mov takes 0x20 to 0x2b, push starts at 0x2c and the syscall at
  // 0x34, so these two are traced while mov and `end` at 0x40 are not.
  vm->set_trace_range(TracePcRange{0x2c, 0x34});
  RecordingHandler h;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(vm->run_main(kMainBudget, h));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[quibrel-pc] pc=0x0000002c bg=0 op=push 0:7\n"
            "[quibrel-pc] pc=0x00000034 bg=0 op=syscall 0a:02 7\n");
}

}  // namespace
}  // namespace quibrel
