/*
 * Checks the report sections that vm_sections builds from a machine's state: the values with no
 * machine, the windows cut from long stacks and call logs, the thread and message queue objects,
 * the bank digests and the capped samples. Most tests never run the machine; they write straight
 * into the VmState and then take a snapshot. The syscall test runs a script through a recording
 * handler, since its entries come from real calls. Expected digests come from a local hash, so
 * area_digest is not compared only with itself.
 */
#include "quibrel-engine/report/vm_sections.h"

#include <gtest/gtest.h>

#include <cstring>

#include "quibrel-vm/vm_fixture.h"

namespace quibrel {
namespace {

using json = nlohmann::json;
using test::make_vm;
using test::RecordingHandler;

// FNV-1a 64 over bytes, written out here from the published constants.
std::uint64_t fnv1a64(const std::vector<std::uint8_t>& bytes) {
  // The offset basis, which is also the result for empty input.
  std::uint64_t h = 14695981039346656037ULL;
  for (std::uint8_t b : bytes) {
    // FNV-1a needs the XOR before the multiply; swapping the two gives plain FNV-1 and different
    // digests. The product wraps modulo 2^64, which unsigned arithmetic defines.
    h ^= b;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string hex_digest(std::uint64_t h) {
  // The text takes 25 bytes: 8 for the prefix, 16 for the zero-padded digits and 1 for the
  // terminator.
  char buf[32];
  std::snprintf(buf, sizeof buf, "fnv1a64:%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// A minimal script for tests that set the state by hand and never call run_main.
constexpr std::string_view kIdle = ".era 2\nloop:\n    jmp loop\n";

TEST(VmSections, DefaultsWithoutAMachine) {
  const VmSections v = vm_sections(nullptr, "SCRIPT.SRC");
  EXPECT_EQ(v.era, "unknown");
  EXPECT_EQ(v.pc, 0u);
  EXPECT_EQ(v.steps, 0u);
  EXPECT_FALSE(v.exited);
  EXPECT_TRUE(v.active_label.is_null());
  // With no machine the lists are empty arrays, which json keeps distinct from null; active_label,
  // bg_thread and message_queue are null instead.
  for (const json* a : {&v.call_stack_entries, &v.recent_ops, &v.call_stack, &v.interrupt_stack, &v.recent_syscalls,
                        &v.argc_overrides, &v.script_point_stack}) {
    EXPECT_EQ(*a, json::array());
  }
  EXPECT_TRUE(v.bg_thread.is_null());
  EXPECT_TRUE(v.message_queue.is_null());
  EXPECT_EQ(v.vars_summary, json::parse(R"({"global_flags_nonzero":0,"global_flags_total":0,"local_vars_nonzero":0,
      "local_vars_total":0,"regs_nonzero":0,"regs_total":0,"string_vars_count":0})"));
  EXPECT_EQ(v.data, json::parse(R"({"bankDigests":{},"flagCount":0,"nonZeroFlagCount":0,"numericVarCount":0,
      "redactionPolicy":"safe_primitives_only","sampleNumbers":{},"sampleSwitches":{},"stringVarCount":0})"));
}

TEST(VmSections, StackWindows) {
  auto vm = make_vm(kIdle);
  VmState& s = vm->state();
  // Start from an empty stack so that exactly 40 frames are present and the indexes below hold.
  s.call_stack.clear();
  // Of 40 frames the newest 32 are kept, so index 8 comes first: return_ip 8 * 4 = 32, kind 8 % 3
  // = 2, and the base of 0 set specially for it.
  for (std::uint32_t i = 0; i < 40; ++i) s.call_stack.push_back({i * 4, static_cast<std::uint8_t>(i % 3), i == 8 ? 0u : 1000u + i});
  for (std::uint32_t i = 0; i < 33; ++i) s.interrupt_stack.push_back({i, 1, 0});
  for (std::uint32_t i = 0; i < 33; ++i) s.script_points.push_back(100 + i);  // more than the machine keeps
  const VmSections v = vm_sections(vm.get(), "SCRIPT.SRC");
  ASSERT_EQ(v.call_stack_entries.size(), 32u);
  ASSERT_EQ(v.call_stack.size(), 32u);
  // From the ninth frame from the bottom.
  EXPECT_EQ(v.call_stack_entries[0], json::parse(R"({"label":null,"line":0,"pc":32,"script":"SCRIPT.SRC"})"));
  EXPECT_EQ(v.call_stack[0], json::parse(R"({"call_stack_base":0,"kind":2,"return_ip":32})"));
  EXPECT_EQ(v.call_stack[31], json::parse(R"({"call_stack_base":1039,"kind":0,"return_ip":156})"));
  ASSERT_EQ(v.interrupt_stack.size(), 32u);
  // One entry over the limit drops the oldest, index 0.
  EXPECT_EQ(v.interrupt_stack[0]["return_ip"], 1);
  // The script-point stack from its start.
  ASSERT_EQ(v.script_point_stack.size(), 32u);
  // Unlike the other two stacks, this one keeps its oldest entries: 100 to 131 stay and 132 is
  // cut.
  EXPECT_EQ(v.script_point_stack[0], 100);
  EXPECT_EQ(v.script_point_stack[31], 131);
}

TEST(VmSections, RecentSyscallsAndOverrides) {
  auto vm = make_vm(R"(.era 2
    push 1
    push 2
    syscall 04:00, 2
loop:
    push -1
    syscall 0b:0c, 1
    jmp loop
)");
  // The script loops forever, so the handler yields once i reaches 70, late enough to overfill the
  // 64-entry lists.
  RecordingHandler h([](VmContext&, std::size_t i) {
    return i < 70 ? SyscallControl::continue_void() : SyscallControl::yield_frame();
  });
  ASSERT_TRUE(vm->run_main(kMainBudget, h));
  const VmSections v = vm_sections(vm.get(), "");
  ASSERT_EQ(v.recent_ops.size(), 64u);
  ASSERT_EQ(v.recent_syscalls.size(), 64u);
  // Held in a named local so that the reference taken from it stays valid to the end of the test.
  const auto ring = vm->recent_syscalls();
  const RecentSyscall& last = ring.back();
  json op = v.recent_ops.back();
  EXPECT_EQ(op["op"], "0b:0c");
  // One argument was pushed; the other places up to four read as zero.
  EXPECT_EQ(op["args"], json::parse("[-1,0,0,0]"));
  EXPECT_EQ(op["line"], 0);
  EXPECT_EQ(op["script"], "");
  EXPECT_EQ(op["pc"], last.pc);
  EXPECT_EQ(op["step"], last.step);
  EXPECT_EQ(v.recent_syscalls.back(),
            (json{{"args", {-1, 0, 0, 0}}, {"func_id", 12}, {"module_id", 11}, {"pc", last.pc}, {"step", last.step}}));
  // Oldest first: the steps grow.
  EXPECT_LT(v.recent_syscalls.front()["step"].get<std::uint64_t>(), v.recent_syscalls.back()["step"].get<std::uint64_t>());
  // The call made once before the loop is still listed, with its own argument count.
  EXPECT_EQ(v.argc_overrides, json::parse(R"([{"argc":2,"syscall":"04:00"},{"argc":1,"syscall":"0b:0c"}])"));
  EXPECT_EQ(v.era, "Era2");
  EXPECT_EQ(v.steps, vm->step_count());
  EXPECT_EQ(v.pc, vm->state().pc);
}

TEST(VmSections, ThreadAndMessageQueue) {
  auto vm = make_vm(kIdle);
  VmState& s = vm->state();
  s.bg_thread = {true, false, 0x40, 7};
  s.in_background = true;
  s.message_queue.handler_ip = 0x80;
  s.message_queue.handler_label = 3;
  // Filled out of order on purpose: pending_slots must come out by slot number, 2 before 5.
  s.message_queue.slots[5] = {true, 50};
  s.message_queue.slots[2] = {true, 20};
  const VmSections v = vm_sections(vm.get(), "SCRIPT.SRC");
  EXPECT_EQ(v.active_label, "bg_thread");
  EXPECT_EQ(v.bg_thread, json::parse(R"({"active":true,"enabled":false,"in_bg_thread":true,"ip":64,"label_id":7})"));
  EXPECT_EQ(v.message_queue, json::parse(R"({"handler_ip":128,"handler_label":3,"pending_count":2,
      "pending_slots":[{"param":20,"slot":2},{"param":50,"slot":5}]})"));
  // bg_thread.active is still true here, so the null label shows that in_background decides it.
  s.in_background = false;
  EXPECT_TRUE(vm_sections(vm.get(), "").active_label.is_null());
}

TEST(VmSections, Digests) {
  EXPECT_EQ(area_digest({}), "fnv1a64:cbf29ce484222325");
  const std::vector<std::int32_t> zeros(256, 0);
  // 256 values of 4 bytes make 1024 zero bytes. Zero bytes still change the hash through the
  // multiply, so the length counts.
  EXPECT_EQ(area_digest(zeros), hex_digest(fnv1a64(std::vector<std::uint8_t>(1024, 0))));
  // Little-endian bytes in index order.
  const std::vector<std::int32_t> values = {1, -2, 0x12345678};
  EXPECT_EQ(area_digest(values), hex_digest(fnv1a64({1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12})));

  auto vm = make_vm(kIdle);
  VmState& s = vm->state();
  // An emptied bank must still get a digest, that of no bytes.
  s.temp_arr.clear();
  const VmSections v = vm_sections(vm.get(), "");
  // The 1024-byte expectation below depends on this size.
  ASSERT_EQ(s.regs.size(), 256u);
  EXPECT_EQ(v.data["bankDigests"]["regs"], hex_digest(fnv1a64(std::vector<std::uint8_t>(1024, 0))));
  EXPECT_EQ(v.data["bankDigests"]["temp_arr"], "fnv1a64:cbf29ce484222325");
  EXPECT_EQ(v.data["bankDigests"]["local_vars"], area_digest(s.local_vars));
  EXPECT_EQ(v.data["bankDigests"]["global_flags"], area_digest(s.globals));
  EXPECT_EQ(v.vars_summary["regs_nonzero"], 0);
  EXPECT_TRUE(v.data["sampleNumbers"].empty());
}

TEST(VmSections, SamplesTakeRegistersFirst) {
  auto vm = make_vm(kIdle);
  VmState& s = vm->state();
  // Every third register up to 207 is set, so the sampler has to skip zeros. The first 64 hits end
  // at register 189 and fill the sample, leaving no room for locals.
  for (int i = 0; i < 70; ++i) s.regs[static_cast<std::size_t>(i * 3)] = i + 1;  // 70 non-zero registers
  for (int i = 0; i < 10; ++i) s.local_vars[static_cast<std::size_t>(i)] = -5;
  for (int i = 0; i < 100; ++i) s.globals[static_cast<std::size_t>(i + 1)] = 9;  // flags 1 to 100
  s.string_vars.resize(40);
  const VmSections v = vm_sections(vm.get(), "");
  const json& numbers = v.data["sampleNumbers"];
  ASSERT_EQ(numbers.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(numbers.at("reg[" + std::to_string(i * 3) + "]"), i + 1);
  EXPECT_FALSE(numbers.contains("local[0]"));
  const json& switches = v.data["sampleSwitches"];
  ASSERT_EQ(switches.size(), 64u);
  // Flags are picked in numeric order, 1 to 64, even though the keys are written in byte order;
  // switches hold true rather than the stored 9.
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(switches.at("flag[" + std::to_string(i) + "]"), true);
  EXPECT_FALSE(switches.contains("flag[65]"));
  EXPECT_EQ(v.data["nonZeroFlagCount"], 100);
  EXPECT_EQ(v.data["flagCount"], s.globals.size());
  // Flags are left out of this count, though they can appear in sampleNumbers.
  EXPECT_EQ(v.data["numericVarCount"], s.regs.size() + s.local_vars.size());
  EXPECT_EQ(v.data["stringVarCount"], 40);
  EXPECT_EQ(v.vars_summary["regs_nonzero"], 70);
  EXPECT_EQ(v.vars_summary["local_vars_nonzero"], 10);
  EXPECT_EQ(v.vars_summary["global_flags_nonzero"], 100);
  // The written keys come in byte order: flag[10] before flag[2].
  const std::string text = switches.dump();
  EXPECT_LT(text.find("\"flag[10]\""), text.find("\"flag[2]\""));

  // With room left after the registers, locals and then flags fill sampleNumbers.
  std::fill(s.regs.begin(), s.regs.end(), 0);
  s.regs[7] = 1;
  // Copied by value, because a reference into the temporary VmSections would dangle after this
  // statement.
  const json few = vm_sections(vm.get(), "").data["sampleNumbers"];
  ASSERT_EQ(few.size(), 64u);
  EXPECT_EQ(few.at("reg[7]"), 1);
  EXPECT_EQ(few.at("local[9]"), -5);
  EXPECT_EQ(few.at("flag[53]"), 9);  // 1 + 10 + 53 = 64
  EXPECT_FALSE(few.contains("flag[54]"));
}

}  // namespace
}  // namespace quibrel
