#include "quibrel-engine/syscalls/dispatch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixture.h"
#include "quibrel-audio/audio_files.h"

namespace quibrel {
namespace {

using test::EngineTest;
using C = SyscallControl;

struct Route {
  std::uint32_t group, number;
  std::int32_t a0;
  bool served;  // by an engine part, nothing recorded; otherwise answered Continue(0) and recorded
};

constexpr bool kServed = true, kRecorded = false;

const Route kRoutes[] = {
    {0x00, 0x01, 0, kRecorded},       {0x01, 0x00, 0, kRecorded},          {0x17, 0x00, 0, kRecorded},
    {0xff, 0x05, 0, kRecorded},       {0x15, 0x02, 0, kRecorded},          {0x02, 0x0a, 0, kServed},
    {0x06, 0x03, 0, kServed},         {0x02, 0x44, 0, kServed},            {0x06, 0x0b, 0, kServed},
    {0x08, 0x04, 0, kServed},         {0x0e, 0x01, 0, kServed},            {0x0e, 0x1a, 0, kServed},
    {0x03, 0x02, 5, kServed},         {0x03, 0x06, 0x2000001, kServed},    {0x03, 0x1c, 0x2FFFFFF, kServed},
    {0x03, 0x02, 0x2000001, kRecorded}, {0x10, 0x00, 0, kServed},          {0x13, 0x01, 0, kServed},
    {0x16, 0x01, 0, kServed},         {0x03, 0x7d, 0, kServed},            {0x10, 0x06, 0, kServed},
    {0x13, 0x04, 0, kServed},         {0x16, 0x03, 0, kServed},            {0x03, 0x00, 0, kServed},
    {0x04, 0x00, 0, kServed},         {0x05, 0x01, 0, kServed},
    {0x0d, 0x00, 0, kServed},         {0x04, 0x40, 0, kServed},            {0x05, 0x13, 0, kServed},
    {0x0d, 0x1f, 0, kServed},         {0x0a, 0x22, 0, kServed},            {0x0b, 0x0d, 0, kServed},
    {0x0b, 0x0e, 0, kRecorded},       {0x11, 0x03, 0, kServed},
    // The system group's numbers, the utility group's, and those of the groups whose handlers are
    // bound by catalogue name: the numbers the catalogue gives them are served, the others recorded,
    // except in the debug group (0x0f), which answers all of its numbers.
    {0x09, 0x0e, 0, kRecorded},       {0x09, 0x10, 0, kServed},            {0x09, 0x1b, 0, kServed},
    {0x09, 0x0d, 0, kServed},         {0x12, 0x0c, 0, kServed},            {0x12, 0x13, 0, kServed},
    {0x12, 0x7f, 0, kRecorded},       {0x07, 0x05, 0, kServed},            {0x07, 0x7f, 0, kRecorded},
    {0x0c, 0x01, 0, kServed},         {0x0c, 0x7f, 0, kRecorded},          {0x0f, 0x00, 0, kServed},
    {0x0f, 0x7f, 0, kServed},         {0x14, 0x03, 0, kServed},            {0x14, 0x7f, 0, kRecorded},
    {0x11, 0x00, 0, kServed},         {0x11, 0x2b, 0, kServed},            {0x11, 0x30, 0, kServed},
};

std::string routing_script() {
  std::string s = ".era 2\n";
  for (const Route& r : kRoutes) {
    s += fmt::format("    push {}\n    syscall {:x}:{:x}, 1\n    add r1, r1, 1\n", r.a0, r.group, r.number);
  }
  return s + "    end\n";
}

TEST_F(EngineTest, RoutingTable) {
  auto e = make_engine(write_game(routing_script()));
  ASSERT_TRUE(e->start_game());
  e->text_ui.windows[3].elements[7].anim_held = true;
  e->text_ui.waiting_for_sound = true;
  int frames = 0;
  while (e->started && frames < 10) {
    ASSERT_TRUE(e->step(0.016));
    ++frames;
  }
  EXPECT_FALSE(e->started);  // ran to the end
  std::set<std::uint32_t> recorded;
  for (const Route& r : kRoutes) {
    if (!r.served) recorded.insert(r.group << 16 | r.number);
  }
  EXPECT_EQ(e->diagnostics.unimplemented_syscalls, recorded);
  // Every call went on to its next instruction.
  EXPECT_EQ(e->vm->state().regs[1], static_cast<std::int32_t>(std::size(kRoutes)));
  // The glue: 0x16:1 let the held element animations play; the 0x05 calls told the text UI that
  // nothing waits for a sound.
  EXPECT_FALSE(e->text_ui.windows[3].elements[7].anim_held);
  EXPECT_FALSE(e->text_ui.waiting_for_sound);
  // The set survives a restart and never shrinks.
  ASSERT_TRUE(e->start_game());
  EXPECT_EQ(e->diagnostics.unimplemented_syscalls, recorded);
}

TEST(Diagnostics, RecordingTruncatesTheId) {
  std::set<std::uint32_t> s;
  record_unimplemented_syscall(s, 0x12345, 0x6789A);
  record_unimplemented_syscall(s, 0x15, 0x02);
  record_unimplemented_syscall(s, 0x15, 0x02);
  EXPECT_EQ(s, (std::set<std::uint32_t>{0x150002, 0x2345789A}));
}

TEST_F(EngineTest, TextCallsCaptureTheSavePoint) {
  auto e = make_engine(
      write_game(".era 2\n.text a \"A\"\n    mov r2, 3\n    push none\n    push 0\n    push #a\n    push 0\n    syscall text\n    end\n"));
  ASSERT_TRUE(e->start_game());
  ASSERT_TRUE(*e->step(0.016));
  ASSERT_TRUE(e->save.pending_save_point);
  const VmSnapshot& vm = e->save.pending_save_point->snapshot.vm;
  const std::uint32_t call_pc = e->vm->program().code_base() + 12 + 4 * 8;
  EXPECT_EQ(vm.pc, call_pc);
  EXPECT_EQ(vm.eval_stack.size(), 4u);  // with its arguments
  EXPECT_EQ(vm.regs[2], 3);
  EXPECT_TRUE(e->waiting);
}

TEST_F(EngineTest, AudioWaitFollowsTheSoundGroups) {
  // se_play_ex(click, wait, 0) on the automatic slot.
  const auto dir = write_game(".era 2\n.file click \"click\"\n    push #click\n    push 2\n    push 0\n"
                              "    syscall 05:02, 3\n    end\n");
  const std::vector<std::int16_t> tone(2 * 441, 3000);  // 10 ms
  std::filesystem::create_directories(dir / "se");
  {
    const auto wav = test::make_wav_s16(2, 44100, tone);
    std::ofstream out(dir / "se" / "click.wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  auto e = make_engine(dir);
  ASSERT_TRUE(e->start_game());
  ASSERT_TRUE(*e->step(0.016));
  EXPECT_TRUE(e->audio_wait);  // rewound on an audio wait
  EXPECT_TRUE(e->text_ui.waiting_for_sound);
  ASSERT_TRUE(*e->step(0.016));
  EXPECT_TRUE(e->audio_wait);  // nothing pulled the sound yet
  EXPECT_TRUE(e->text_ui.waiting_for_sound);
  std::vector<std::int16_t> pulled(2 * 1024);
  e->mixer.mix(pulled);
  ASSERT_FALSE(*e->step(0.016));
  EXPECT_FALSE(e->audio_wait);  // the sound ended: answered and ended
  EXPECT_FALSE(e->text_ui.waiting_for_sound);
}

TEST(Bindings, UniqueNamesOfTheEra) {
  const auto b2 = SyscallBindings::build(ScriptEra::Era2);
  EXPECT_EQ(b2.id_of("text"), std::optional<SyscallId>(0x020002));
  EXPECT_EQ(b2.id_of("action"), std::nullopt);
  EXPECT_EQ(b2.id_of("msp_set"), std::optional<SyscallId>(0x0b0001));
  EXPECT_EQ(b2.id_of("text_h"), std::nullopt);  // from Era3b
  EXPECT_EQ(SyscallBindings::build(ScriptEra::Era3b).id_of("text_h"), std::optional<SyscallId>(0x02003e));
  EXPECT_EQ(SyscallBindings::build(ScriptEra::Era0).id_of("msp_set"), std::nullopt);
}

}  // namespace
}  // namespace quibrel
