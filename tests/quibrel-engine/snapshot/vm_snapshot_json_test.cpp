/*
 * Checks that a VmSnapshot survives being written as JSON and read back, and which variations of
 * the text the reader accepts or refuses. The first three tests lean on one sample,
 * test::small_vm, and its golden text, test::kSmallVmJson: the text is compared in both
 * directions, then edited piece by piece, then rewritten in array form. The last two have no
 * golden text and compare the record read back with the one written, for a machine paused inside a
 * syscall and for random records. A change of format therefore has to update the sample text and
 * the edits made to it together.
 */
#include "quibrel-engine/snapshot/vm_snapshot_json.h"

#include <gtest/gtest.h>

#include <random>

#include "quibrel-script/test_game.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-engine/snapshot/snapshot_samples.h"

namespace quibrel {
namespace {

using test::with;

TEST(VmSnapshotJson, GoldenText) {
  // The exact text is compared, so field order and spacing count too. A round trip alone would
  // still pass if writer and reader changed in step.
  EXPECT_EQ(vm_snapshot_to_json(test::small_vm()), test::kSmallVmJson);
  auto back = vm_snapshot_from_json(test::kSmallVmJson);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, test::small_vm());
}

// Each row edits the golden text and either reads or fails with a given message. Rows that read
// are only checked for success here; the values behind three readings are compared after the loop.
TEST(VmSnapshotJson, ReadingTable) {
  // Each row starts again from this copy, so no edit carries over into the next row.
  const std::string g(test::kSmallVmJson);
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  };
  // The fragment to replace has to pick out one place in the text. "call_stack_base":0 occurs in
  // both frames, so those rows include "return_ip":200 to reach the second. Limits are tested on
  // both sides: pc reads 4294967295 but not 4294967296, and 1.0 or 1e2 is refused although its
  // value is whole. In the row giving message_queue as an array, the old object is left under the
  // key "skip" and passes as an unknown key.
  const Case cases[] = {
      // Defaults.
      {with(with(g, R"("mem_values":[9],)", ""), R"(,"paused_on_script_point":false)", ""), nullptr},
      {with(g, R"("mem_values":[9],)", R"("mem_values":null,)"), "expected a sequence"},
      {with(g, R"("pc":100,)", ""), "missing field `pc`"},
      {with(g, R"(,"message_queue":{)", R"(,"message_queue_":{)"), "missing field `message_queue`"},
      // Number ranges and forms.
      {with(g, R"("pc":100)", R"("pc":-1)"), "expected u32"},
      {with(g, R"("pc":100)", R"("pc":4294967296)"), "expected u32"},
      {with(g, R"("pc":100)", R"("pc":1.0)"), "expected u32"},
      {with(g, R"("pc":100)", R"("pc":1e2)"), "expected u32"},
      {with(g, R"("pc":100)", R"("pc":"100")"), "expected u32"},
      {with(g, R"("pc":100)", R"("pc":null)"), "expected u32"},
      {with(g, R"("pc":100)", R"("pc":4294967295)"), nullptr},
      {with(g, R"("frame_base_reg":-1)", R"("frame_base_reg":-2147483648)"), nullptr},
      {with(g, R"("frame_base_reg":-1)", R"("frame_base_reg":2147483648)"), "expected i32"},
      {with(g, R"("regs":[0,5])", R"("regs":[0,5.5])"), "expected i32"},
      {with(g, R"("kind":1)", R"("kind":255)"), nullptr},
      {with(g, R"("kind":1)", R"("kind":256)"), "expected u8"},
      {with(g, R"("kind":1)", R"("kind":-1)"), "expected u8"},
      {with(g, R"("return_ip":200,"kind":1,"call_stack_base":0)", R"("return_ip":200,"kind":1,"call_stack_base":18446744073709551615)"), nullptr},
      {with(g, R"("return_ip":200,"kind":1,"call_stack_base":0)", R"("return_ip":200,"kind":1,"call_stack_base":-1)"), "expected u64"},
      // Enumerations.
      {with(g, R"("era":"Era3b")", R"("era":{"Era3b":null})"), nullptr},
      {with(g, R"("era":"Era3b")", R"("era":"era3b")"), "unknown variant `era3b`"},
      {with(g, R"("era":"Era3b")", R"("era":"Era4")"), "unknown variant `Era4`"},
      {with(g, R"("era":"Era3b")", R"("era":4)"), "expected variant identifier"},
      {with(g, R"("era":"Era3b")", R"("era":null)"), "expected variant identifier"},
      // Frames and the message queue.
      {with(g, R"({"return_ip":200,"kind":1,"call_stack_base":0})", "[200,1]"), nullptr},
      {with(g, R"({"return_ip":200,"kind":1,"call_stack_base":0})", "[200,1,0]"), nullptr},
      {with(g, R"({"return_ip":200,"kind":1,"call_stack_base":0})", "[200]"), "struct CallFrame with 3 elements"},
      {with(g, R"({"return_ip":200,"kind":1,"call_stack_base":0})", "[200,1,0,0]"), "struct CallFrame with 3 elements"},
      {with(g, R"({"return_ip":200,"kind":1,"call_stack_base":0})", R"({"return_ip":200,"kind":1})"), nullptr},
      {with(g, R"({"return_ip":200,"kind":1,"call_stack_base":0})", R"({"return_ip":200})"), "missing field `kind`"},
      {with(g, R"({"return_ip":200,"kind":1,"call_stack_base":0})", "200"), "expected struct CallFrame"},
      {with(g, R"("slots":[{"pending":false,"param":0},)", R"("slots":[)"), "expected an array of length 8"},
      {with(g, R"("slots":[)", R"("slots":[{"pending":false,"param":0},)"), "expected an array of length 8"},
      {with(g, R"("slots":[{"pending":false,"param":0},)", R"("slots":[[false,0],)"), nullptr},
      {with(g, R"("slots":[{"pending":false,"param":0},)", R"("slots":[[false],)"), "struct MessageSlot with 2 elements"},
      {with(g, R"("handler_label":40,)", ""), "missing field `handler_label`"},
      {with(g, R"("bg_thread":{"active":true,"enabled":false,"ip":10,"label_id":20})", R"("bg_thread":[true,false,10,20])"), nullptr},
      {with(g, R"("bg_thread":{"active":true,"enabled":false,"ip":10,"label_id":20})", R"("bg_thread":[true,false,10])"), "struct ScriptThreadState with 4 elements"},
      {with(g, R"("bg_thread":{"active":true,"enabled":false,"ip":10,"label_id":20})", R"("bg_thread":null)"), "expected struct ScriptThreadState"},
      {with(g, R"("active":true)", R"("active":1)"), "expected a boolean"},
      {with(g, R"("message_queue":{)", R"("message_queue":[30,40,[[false,0],[false,0],[false,0],[false,0],[false,0],[false,0],[false,0],[false,0]]],"skip":{)"), nullptr},
      // Lists.
      {with(g, R"("memory_stack":[[],[1,2]])", R"("memory_stack":[[],null])"), "expected a sequence"},
      {with(g, R"("memory_stack":[[],[1,2]])", R"("memory_stack":{})"), "expected a sequence"},
      {with(g, R"("string_vars":["a","\"b\""])", R"("string_vars":"a")"), "expected a sequence"},
      {with(g, R"("regs":[0,5])", R"("regs":[])"), nullptr},
      // Unknown keys at any level, duplicates.
      {with(g, R"("pc":100,)", R"("pc":100,"extra":[{"pc":1},[[]]],)"), nullptr},
      {with(g, R"("ip":10,)", R"("ip":10,"more":{"x":[1]},)"), nullptr},
      {with(g, R"("regs":[0,5],)", R"("regs":[0,5],"regs":[0,5],)"), "duplicate field `regs`"},
      {with(g, R"("active":true,)", R"("active":true,"active":true,)"), "duplicate field `active`"},
      // Not a record.
      {"\"vm\"", "expected struct VmSnapshot"},
      {"null", "expected struct VmSnapshot"},
      {g + " \r\n", nullptr},
      {g + "]", "syntax error"},
  };
  for (const auto& c : cases) {
    auto r = vm_snapshot_from_json(c.text);
    if (!c.error) {
      // The streamed message is evaluated only when the check fails, so r.error() is not called on
      // a result that holds a snapshot.
      EXPECT_TRUE(r) << c.text << ": " << r.error().message();
    } else {
      // Must be an ASSERT: the lines below call r.error(), which needs a failed result. It also
      // ends the test, so later rows do not run.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
      // Matches a part of the message, so the reader may put other words around it.
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.text << ": " << r.error().message();
    }
  }
  // Repeats the first row to see what the omitted fields become: an empty list and false.
  auto d = vm_snapshot_from_json(with(with(g, R"("mem_values":[9],)", ""), R"(,"paused_on_script_point":false)", ""));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->mem_values.empty());
  EXPECT_FALSE(d->paused_on_script_point);
  // A frame of two elements leaves out call_stack_base, which becomes 0.
  auto f = vm_snapshot_from_json(with(g, R"({"return_ip":200,"kind":1,"call_stack_base":0})", "[200,1]"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->call_stack[1], (CallFrame{200, 1, 0}));
  auto m = vm_snapshot_from_json(g);
  ASSERT_TRUE(m);
  // The empty inner list has to stay as an entry of its own; dropping it would move {1, 2} to
  // index 0.
  EXPECT_EQ(m->memory_stack, (std::vector<std::vector<std::int32_t>>{{}, {1, 2}}));
}

// A record may also be an array, its fields identified by position alone. Only the last of the 16,
// paused_on_script_point, can be left off; mem_values, optional by name, still needs its place
// here.
TEST(VmSnapshotJson, ArrayForms) {
  const std::string slots = "[[false,0],[false,0],[true,7],[false,0],[false,0],[false,0],[false,0],[false,0]]";
  // Head holds 8 elements, "[9]" is the ninth and tail adds 6, which makes 15; the closing
  // ",true]" brings it to 16.
  const std::string head = R"([100,"Era3b",[1,-2],[0,5],[7],[],[3],-1,)";
  const std::string tail = R"(["a","\"b\""],[[100,0,0],[200,1]],[[],[1,2]],[4],[true,false,10,20],[30,40,)" + slots + "]";
  auto sixteen = vm_snapshot_from_json(head + "[9]," + tail + ",true]");
  ASSERT_TRUE(sixteen) << sixteen.error().message();
  VmSnapshot want = test::small_vm();
  // The sample has false here, so true shows that the sixteenth element is really read and not
  // defaulted.
  want.paused_on_script_point = true;
  EXPECT_EQ(*sixteen, want);
  auto fifteen = vm_snapshot_from_json(head + "[9]," + tail + "]");
  ASSERT_TRUE(fifteen) << fifteen.error().message();
  EXPECT_EQ(*fifteen, test::small_vm());
  // 8 + 1 + 5 = 14 elements: the message queue is missing, and it has no default.
  auto fourteen = vm_snapshot_from_json(head + "[9]," + R"(["a"],[],[],[],[true,false,10,20]])");
  ASSERT_FALSE(fourteen);
  EXPECT_NE(fourteen.error().message().find("invalid length 14, expected struct VmSnapshot with 16 elements"),
            std::string::npos);
  // One element too many, 17, is refused as well.
  EXPECT_FALSE(vm_snapshot_from_json(head + "[9]," + tail + ",true,1]"));
  EXPECT_FALSE(vm_snapshot_from_json("[]"));
}

// A captured machine: a call frame, an argument on the stack, a paused script point.
TEST(VmSnapshotJson, CapturedSnapshotRoundTrips) {
  const auto g = test::assemble_or_die(R"(.era 2
main:
    mov r3, 7
    call @sub
    end
sub:
    push 11
    syscall 0a:11, 1
    ret
)");
  auto fs = test::game_source(g);
  ScriptLoadOptions o;
  o.encoding = g.encoding;
  auto script = load_script(*fs, o);
  ASSERT_TRUE(script);
  Vm vm(std::move(script).value());
  std::optional<VmSnapshot> at_call;
  // Takes a snapshot while the syscall is being handled, then pauses the machine there, so that
  // the state can be captured again once run_main has returned.
  struct Handler : SyscallHandler {
    std::optional<VmSnapshot>* out;
    Result<SyscallControl> handle_syscall(VmContext& ctx) override {
      *out = VmSnapshot::from_context_at_call(ctx);
      return SyscallControl::pause_at_current_ip(WaitKind::key_or_click());
    }
  } h;
  // Has to be set before run_main, because the handler writes through this pointer.
  h.out = &at_call;
  ASSERT_TRUE(vm.run_main(4096, h));
  ASSERT_TRUE(at_call);
  // Non-ASCII text, a tab and quotes test the string escaping. The at_call snapshot was taken
  // earlier, so only the new capture carries this string.
  vm.state().string_vars[2] = "名前\t\"x\"";
  for (const VmSnapshot& s : {VmSnapshot::capture(vm.state()), *at_call}) {
    const std::string text = vm_snapshot_to_json(s);
    // Finds both spacing between tokens and a tab written raw instead of escaped. A space inside a
    // string variable would also fail here, so the test string has none.
    EXPECT_EQ(text.find_first_of(" \t\n\r"), std::string::npos);
    auto back = vm_snapshot_from_json(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
    // The one frame comes from call @sub; main adds none.
    EXPECT_EQ(back->call_stack.size(), 1u);
  }
  EXPECT_TRUE(VmSnapshot::capture(vm.state()).paused_on_script_point);
}

TEST(VmSnapshotJson, RandomRecordsRoundTrip) {
  // The fixed seed gives the same number sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(102);
  for (int round = 0; round < 100; ++round) {
    const VmSnapshot s = test::random_vm(rng);
    auto back = vm_snapshot_from_json(vm_snapshot_to_json(s));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
  }
}

}  // namespace
}  // namespace quibrel
