/*
 * Runs the save calls of group 0x0a through small assembled scripts and checks three things: the
 * answer handed back to the VM, the fields of the SaveState, and the files in the save folder.
 * Each call gets a new VM, while the SaveState and the globals of the fixture live for the whole
 * test, so calls in one test build on each other. The tests read slots, system.dat and locks back
 * through the save file functions, or compare raw bytes, so an answer of 1 is checked against what
 * is on disk.
 */
#include "quibrel-engine/save_sys/save_syscalls.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "quibrel-save/save_files.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-script/test_game.h"
#include "quibrel-engine/save_sys/save_fixture.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using Tag = SyscallControl::Tag;
using test::Bytes;

// Save calls as a script makes them: a one-call program (Era3b, the catalogue's name and an
// explicit argument count) run by a VM whose handler hands the call to save_syscall on a
// test-owned save state over a temp folder.
class SaveSyscalls : public test::EngineTest {
 protected:
  // The order matters: the folder exists before the SaveState is made on it, and globals_ has its
  // 1024 zeros before init() receives it.
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(dir());
    s_ = SaveState(dir());
    globals_.assign(1024, 0);
    s_.init(ScriptEra::Era3b, 0, 8, 8, globals_);
  }
  std::filesystem::path dir() const { return base_ / "save"; }
  // The stream is a temporary, so it is closed at the end of the statement and the bytes are in
  // the file before the next call reads it.
  void put(const std::string& name, const Bytes& bytes) const {
    std::ofstream(dir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be read comes back as empty bytes instead of ending the test.
  Bytes file(const std::string& name) const { return test::read_file_bytes(dir() / name).value_or(Bytes{}); }

  // The answer of one call. `number` is the group 0x0a number; `texts` become #t0, #t1, ...
  C call(std::uint32_t number, std::vector<std::int32_t> args = {}, std::vector<std::string> texts = {}) {
    // Builds the program as text. call(0x00, {4, 0}) becomes "push 4", "push 0", "syscall 0a:00,
    // 2" and "end", so arguments are pushed first to last. Texts are put between quotes without
    // escaping, so they must not hold a quote themselves.
    std::string src = ".era 3b\n";
    for (std::size_t i = 0; i < texts.size(); ++i) src += fmt::format(".text t{} \"{}\"\n", i, texts[i]);
    src += "main:\n";
    for (const std::int32_t a : args) src += fmt::format("    push {}\n", a);
    src += fmt::format("    syscall 0a:{:02x}, {}\n    end\n", number, args.size());
    const auto game = test::assemble_or_die(src);
    const auto fs = test::game_source(game);
    auto script = load_script(*fs, ScriptLoadOptions{});
    EXPECT_TRUE(script) << script.error().fmt();
    // The VM is replaced on each call, so string registers never carry over from one call to the
    // next. It stays in vm_ afterwards because tests read its registers and pass its state to
    // save_slot().
    vm_ = std::make_unique<Vm>(std::move(script).value());
    // Tests change globals_ before a call, and this line is what puts those values where a save
    // picks them up.
    vm_->state().globals = globals_;
    std::vector<C> answers;
    FunctionSyscallHandler handler([&](VmContext& ctx) -> Result<SyscallControl> {
      // The answer is kept as well as returned, since the VM consumes the returned one and tests
      // need its tag.
      answers.push_back(save_syscall(s_, ctx, SaveCallEnv{scene_, &vm_->program(), bgm_}));
      return answers.back();
    });
    EXPECT_TRUE(vm_->run_main(kMainBudget, handler));
    EXPECT_EQ(answers.size(), 1u) << src;
    // Reached with no answer only when the handler never ran; the odd value then matches no
    // expectation in the tests.
    return answers.empty() ? C::continue_with(-12345) : answers.back();
  }
  // A tag other than ReturnValue becomes -999, so a ContinueVoid or a YieldFrame cannot pass for
  // an answer of 0 or 1.
  static std::int32_t rv(const C& c) { return c.tag == Tag::ReturnValue ? c.value : -999; }
  std::int32_t value(std::uint32_t number, std::vector<std::int32_t> args = {}) { return rv(call(number, args)); }

  // The state under test. Tests set and read its fields directly between calls.
  SaveState s_;
  test::FixedScene scene_;
  std::optional<std::string> bgm_;
  std::vector<std::int32_t> globals_;
  std::unique_ptr<Vm> vm_;
};

TEST_F(SaveSyscalls, SaveWritesTheSlotThenTheGlobalsAndSystemDat) {
  globals_[3] = 33;
  bgm_ = "bgm09";
  EXPECT_EQ(value(0x00, {4, 0}), 1);
  // No message yet: the save point is the state after the call.
  ASSERT_TRUE(s_.save_point);
  EXPECT_EQ(s_.save_point->pc, vm_->program().code_end_pc() - 4);  // the end instruction
  EXPECT_EQ(s_.save_point->engine_state->bgm_name, "bgm09");
  // One star opens the loader's result, the other the value inside it.
  const SlotSave written = **load_slot_file(s_.folder, 4);
  EXPECT_EQ(written.pc, s_.save_point->pc);
  // The test sets no size, so 128 by 72 is what a state has straight after init().
  EXPECT_EQ(written.thumb_width, 128u);
  EXPECT_EQ(written.thumb_height, 72u);
  EXPECT_EQ((**load_system_dat(s_.folder)).globals[3], 33);
  // The setting at offset 24 holds the number of the slot saved last, the same value that call
  // 0x11 answers.
  EXPECT_EQ((**load_system_dat(s_.folder)).settings_i32(24), 4);
  EXPECT_FALSE(s_.system_dirty);

  // A locked slot: 0, nothing written to it, but the globals and system.dat still are.
  ASSERT_TRUE(*set_slot_lock(s_.folder, 4, true));
  // The bytes are taken after the lock is set, so a change made by locking itself does not count
  // as a write by the save call.
  const Bytes slot_before = file("save004.dat");
  globals_[3] = 34;
  EXPECT_EQ(value(0x00, {4, 0}), 0);
  EXPECT_EQ(file("save004.dat"), slot_before);
  EXPECT_EQ((**load_system_dat(s_.folder)).globals[3], 34);
  // A slot number outside -1..999 behaves as a failed write.
  EXPECT_EQ(value(0x00, {1000, 0}), 0);
}

TEST_F(SaveSyscalls, SaveWhileThePointIsLockedWithoutOneWritesAnEmptySlot) {
  // With the lock on before the first save, the save call cannot make a save point, and the slot
  // has to be written without one.
  EXPECT_EQ(call(0x24, {1}).tag, Tag::ContinueVoid);
  EXPECT_EQ(call(0x02, {0}, {"Locked title"}).tag, Tag::ContinueVoid);
  EXPECT_EQ(value(0x00, {2, 0}), 1);
  EXPECT_FALSE(s_.save_point);
  const SlotSave r = **load_slot_file(s_.folder, 2);
  EXPECT_EQ(r.title, "Locked title");
  EXPECT_EQ(r.thumb_width, 0u);
  // Only the title is filled in: the variables are 1024 zeros, and the thumbnail, engine state and
  // snapshot are absent.
  EXPECT_EQ(r.local_vars, std::vector<std::int32_t>(1024, 0));
  EXPECT_FALSE(r.engine_state);
  EXPECT_TRUE(r.snapshot.empty());
  // save_point (0x0b) does nothing while locked either.
  call(0x0b, {0});
  EXPECT_FALSE(s_.save_point);
  // The same 0x0b call that did nothing above makes a point once the lock is off, which shows that
  // the lock alone held it back.
  call(0x24, {0});
  call(0x0b, {0});
  EXPECT_EQ(value(0x22), 1);  // is_prev_data
  call(0x23);                 // save_point_clear
  EXPECT_EQ(value(0x22), 0);
}

TEST_F(SaveSyscalls, LoadYieldsTheFrameOnlyWhenAGameWasQueued) {
  EXPECT_EQ(value(0x01, {3}), 0);  // missing: the script goes on
  EXPECT_FALSE(s_.pending_load);
  // vm_ is null until the first call(), so the failed load above must come before this use of its
  // state.
  ASSERT_TRUE(*s_.save_slot(3, &vm_->state(), scene_, std::nullopt, true));
  EXPECT_EQ(call(0x01, {3}).tag, Tag::YieldFrame);
  EXPECT_EQ(s_.last_load_slot, 3);
  // The continue slot is saved like a numbered one but is reported as slot -1 after loading.
  ASSERT_TRUE(*s_.save_slot(kContinueSlot, &vm_->state(), scene_, std::nullopt, true));
  EXPECT_EQ(call(0x14, {0}).tag, Tag::YieldFrame);  // autosave_load
  EXPECT_EQ(s_.last_load_slot, -1);
  // A copy of slot 3 serves as history entry 0, the only one in the folder.
  std::filesystem::copy_file(dir() / "save003.dat", dir() / "hist00000000.dat");
  EXPECT_EQ(call(0x26, {-5}).tag, Tag::YieldFrame);  // history_load of max(a0, 0)
  EXPECT_EQ(s_.last_load_history, 0u);
  EXPECT_EQ(value(0x27, {-1}), 1);
  // Entry 1 has no file and answers 0, while the negative number above still answers 1.
  EXPECT_EQ(value(0x27, {1}), 0);
  // Bad save data answers 0 and is never reported.
  put("save006.dat", {9, 9, 9});
  EXPECT_EQ(value(0x01, {6}), 0);
  EXPECT_EQ(value(0x01, {-7}), 0);
}

TEST_F(SaveSyscalls, SettersClampAndStore) {
  struct Case {
    std::uint32_t number;
    std::vector<std::int32_t> args;
    std::function<void(const SaveState&)> check;
  };
  // The cases share s_ and run in order, so some depend on the one before. For 0x0f, four numbers
  // set the whole text_rect, while fewer leave the first two alone: after {1, 2, 3, 4}, the pair
  // {30, 40} gives {1, 2, 30, 40}, and {50} gives {1, 2, 50, 0}. A missing argument counts as 0
  // and is then clamped like any other, which is why 0x07 without arguments gives 8. For 0x18, a
  // negative label is stored but turns the feature off.
  const Case cases[] = {
      {0x04, {1000, -5}, [](const SaveState& s) { EXPECT_EQ(std::make_pair(s.thumb_width, s.thumb_height), std::make_pair(640, 0)); }},
      {0x04, {200}, [](const SaveState& s) { EXPECT_EQ(std::make_pair(s.thumb_width, s.thumb_height), std::make_pair(200, 0)); }},
      {0x04, {}, [](const SaveState& s) { EXPECT_EQ(std::make_pair(s.thumb_width, s.thumb_height), std::make_pair(0, 0)); }},
      {0x07, {7}, [](const SaveState& s) { EXPECT_EQ(s.save_font_size, 8); }},
      {0x07, {100}, [](const SaveState& s) { EXPECT_EQ(s.save_font_size, 72); }},
      {0x07, {30}, [](const SaveState& s) { EXPECT_EQ(s.save_font_size, 30); }},
      {0x07, {}, [](const SaveState& s) { EXPECT_EQ(s.save_font_size, 8); }},
      {0x0c, {2}, [](const SaveState& s) { EXPECT_TRUE(s.thumbnail_mosaic); }},
      {0x0c, {}, [](const SaveState& s) { EXPECT_FALSE(s.thumbnail_mosaic); }},
      {0x0f, {1, 2, 3, 4}, [](const SaveState& s) { EXPECT_EQ(s.text_rect, (std::array<std::int32_t, 4>{1, 2, 3, 4})); }},
      {0x0f, {30, 40}, [](const SaveState& s) { EXPECT_EQ(s.text_rect, (std::array<std::int32_t, 4>{1, 2, 30, 40})); }},
      {0x0f, {50}, [](const SaveState& s) { EXPECT_EQ(s.text_rect, (std::array<std::int32_t, 4>{1, 2, 50, 0})); }},
      {0x0f, {}, [](const SaveState& s) { EXPECT_EQ(s.text_rect, (std::array<std::int32_t, 4>{1, 2, 0, 0})); }},
      {0x12, {1}, [](const SaveState& s) { EXPECT_TRUE(s.autosave_enabled); }},
      {0x17, {-3}, [](const SaveState& s) { EXPECT_EQ(s.save_font_type, -3); }},
      {0x18, {5}, [](const SaveState& s) { EXPECT_EQ((std::make_pair(s.after_load_enabled, s.after_load_label)), std::make_pair(true, 5)); }},
      {0x18, {-2}, [](const SaveState& s) { EXPECT_EQ((std::make_pair(s.after_load_enabled, s.after_load_label)), std::make_pair(false, -2)); }},
      {0x1a, {2}, [](const SaveState& s) { EXPECT_EQ(s.save_font_effect, 2); }},
      {0x1b, {5}, [](const SaveState& s) { EXPECT_EQ(s.save_font_color, (std::array<std::int32_t, 2>{5, 0})); }},
      {0x24, {9}, [](const SaveState& s) { EXPECT_TRUE(s.save_point_locked); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:02x} with {} arguments", c.number, c.args.size()));
    // Setters hand nothing back to the script, so the tag must be ContinueVoid even when a value
    // was clamped.
    EXPECT_EQ(call(c.number, c.args).tag, Tag::ContinueVoid);
    c.check(s_);
  }
}

TEST_F(SaveSyscalls, TitlesComeFromTheTextTable) {
  call(0x02, {0}, {"First chapter"});
  EXPECT_EQ(s_.title, "First chapter");
  EXPECT_EQ(s_.title_text_id, 0);
  // The argument is an index into the program's texts: 1 picks the second one. The title set by
  // the earlier call must survive.
  call(0x15, {1}, {"a", "Second text"});
  EXPECT_EQ(s_.save_text, "Second text");
  EXPECT_EQ(s_.title, "First chapter");
  // An operand naming no text stores id 0 and an empty title.
  call(0x02, {0x0FFFFFFF}, {"x"});
  // Text 0 of this program is "x", yet the title is empty, so the stored id 0 does not mean that
  // text 0 was used.
  EXPECT_EQ(s_.title, "");
  EXPECT_EQ(s_.title_text_id, 0);
}

TEST_F(SaveSyscalls, SlotDateGoesIntoAStringRegister) {
  // The second argument names a string register: bit 28 marks it and the low bits are its index,
  // so 0x10000005 is register 5. This call also creates the VM whose state is saved next.
  EXPECT_EQ(value(0x03, {1, 0x10000005, 0, 0}), 0);  // no slot
  ASSERT_TRUE(*s_.save_slot(1, &vm_->state(), scene_, std::nullopt, true));
  const auto when = slot_file_time(s_.folder, 1);
  ASSERT_TRUE(when);
  EXPECT_EQ(value(0x03, {1, 0x10000005, 0, 0}), 1);
  // A reference into vm_, which the next call() replaces, so it is used only before the loop
  // below.
  const std::string& text = vm_->state().string_vars.at(5);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})"))) << text;
  EXPECT_EQ(text.substr(0, 4), fmt::format("{:04}", when->year));
  // Register 256, a plain number or a missing one: 1, nothing stored.
  for (const std::vector<std::int32_t>& args : std::vector<std::vector<std::int32_t>>{
           {1, 0x10000100, 0, 0}, {1, 5, 0, 0}, {1}, {1, static_cast<std::int32_t>(0x90000005u), 0, 0}}) {
    EXPECT_EQ(value(0x03, args), 1);
    for (const std::string& r : vm_->state().string_vars) EXPECT_EQ(r, "");
  }
}

TEST_F(SaveSyscalls, SlotQueriesReadTheFiles) {
  test::SampleSlot sample;  // values i * 3
  put("save003.dat", sample.bytes());
  put("save007.dat", {1, 2, 3, 4, 5});  // unreadable
  // These seven numbers share one pattern: 1 for the slot that has a file, 0 for an empty one or a
  // number out of range.
  for (std::uint32_t n : {0x05u, 0x06u, 0x08u, 0x09u, 0x0du, 0x0eu, 0x10u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(value(n, {3}), 1);
    EXPECT_EQ(value(n, {4}), 0);
    EXPECT_EQ(value(n, {-1}), 1);  // any save at all
    EXPECT_EQ(value(n, {5000}), 0);
  }
  // 0x0a: value i of the slot.
  EXPECT_EQ(value(0x0a, {3, 10}), 30);
  EXPECT_EQ(value(0x0a, {3, -4}), 0);
  EXPECT_EQ(value(0x0a, {3, 2000}), 0);
  EXPECT_EQ(value(0x0a, {3}), 0);
  EXPECT_EQ(value(0x0a, {7, 1}), 0);
  // No: whether value i is the expected one.
  EXPECT_EQ(value(0x28, {3, 10, 30}), 1);
  EXPECT_EQ(value(0x28, {3, 10, 42}), 0);
  // The index is out of range and so reads as 0, which equals the expected 0. A slot that is
  // missing or unreadable answers 0 even when 0 is expected, as the last two lines show.
  EXPECT_EQ(value(0x28, {3, -4, 0}), 1);  // value 0
  EXPECT_EQ(value(0x28, {3, 1}), 0);      // value 3 against 0
  EXPECT_EQ(value(0x28, {4, 1, 0}), 0);   // missing
  EXPECT_EQ(value(0x28, {7, 0, 0}), 0);   // unreadable
  // is_save_lock.
  EXPECT_EQ(value(0x21, {3}), 0);
  EXPECT_EQ(value(0x20, {3, 1}), 1);
  EXPECT_EQ(value(0x21, {3}), 1);
  EXPECT_EQ(value(0x20, {4, 1}), 0);  // no file
  EXPECT_EQ(value(0x21, {7}), 0);
}

TEST_F(SaveSyscalls, FileOperationsAnswerOneOrZero) {
  test::SampleSlot sample;
  put("save001.dat", sample.bytes());
  // Each step works on what the one before left: slot 1 is copied to 2, 2 is moved to 5, and 5 is
  // deleted, so only slot 1 remains.
  EXPECT_EQ(value(0x1e, {1, 2}), 1);  // copy
  EXPECT_EQ(file("save002.dat"), file("save001.dat"));
  EXPECT_EQ(value(0x1e, {9, 2}), 0);
  EXPECT_EQ(value(0x1d, {2, 5}), 1);  // move
  EXPECT_FALSE(std::filesystem::exists(dir() / "save002.dat"));
  EXPECT_EQ(value(0x1d, {2, 5}), 0);
  // -2 is below the continue slot -1, so it is no valid target. The source must stay, as the
  // folder check at the end confirms.
  EXPECT_EQ(value(0x1d, {1, -2}), 0);
  EXPECT_EQ(value(0x1c, {5}), 1);  // delete
  EXPECT_EQ(value(0x1c, {5}), 0);
  EXPECT_EQ(test::folder_names(dir()), (std::vector<std::string>{"save001.dat"}));
}

TEST_F(SaveSyscalls, TheSlotSavedLastAndTheContinueSlot) {
  EXPECT_EQ(value(0x11), -1);  // a fresh record's value
  EXPECT_EQ(value(0x00, {12, 0}), 1);
  EXPECT_EQ(value(0x11), 12);
  EXPECT_EQ(value(0x00, {-1, 0}), 1);
  // A save to the continue slot succeeds but does not replace 12 as the slot saved last.
  EXPECT_EQ(value(0x11), 12);
  // The value takes the four bytes from 24 to 27, so a record of 27 bytes is one byte short and
  // the call answers 0.
  s_.system.settings.resize(27);
  EXPECT_EQ(value(0x11), 0);

  // is_autosave: off gives 0 even with saves; on, any save counts.
  std::filesystem::remove_all(dir());
  std::filesystem::create_directories(dir());
  put("continue.dat", test::SampleSlot{}.bytes());
  EXPECT_EQ(value(0x13), 0);
  call(0x12, {1});
  EXPECT_EQ(value(0x13), 1);
  std::filesystem::remove(dir() / "continue.dat");
  EXPECT_EQ(value(0x13), 0);
  // With the continue slot gone, a numbered slot is enough for the answer 1.
  put("save005.dat", test::SampleSlot{}.bytes());
  EXPECT_EQ(value(0x13), 1);
}

TEST_F(SaveSyscalls, ThumbnailRenewTakesThePictureOfNow) {
  call(0x0b, {0});
  ASSERT_TRUE(s_.save_point);
  // The new size is set after the save point was made, so a 4 by 2 thumbnail can only come from
  // the renew call.
  s_.thumb_width = 4;
  s_.thumb_height = 2;
  scene_.picture().fill_rect(0, 0, 64, 48, 0xFF00FF00u);  // green
  call(0x16);
  EXPECT_EQ(s_.save_point->thumb_width, 4u);
  // 4 * 2 pixels of four bytes each make 32.
  ASSERT_EQ(s_.save_point->thumbnail.size(), 32u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(s_.save_point->thumbnail[4 * i + 1], 255);  // G (stored B, G, R, A)
    EXPECT_EQ(s_.save_point->thumbnail[4 * i + 2], 0);
  }
  // No size, or no save point: nothing.
  const SlotSave before = *s_.save_point;
  s_.thumb_height = 0;
  // The picture turns red, so a renewed thumbnail would differ from the green one kept in before.
  scene_.picture().fill_rect(0, 0, 64, 48, 0xFFFF0000u);
  call(0x16);
  EXPECT_EQ(*s_.save_point, before);
  s_.save_point.reset();
  s_.thumb_height = 2;
  call(0x16);
  EXPECT_FALSE(s_.save_point);
}

TEST_F(SaveSyscalls, UnhandledNumbersAnswerContinueZeroAndChangeNothing) {
  // A save point is made first so that a call which alters or drops it would be noticed.
  call(0x0b, {0});
  const SlotSave point = *s_.save_point;
  const auto before = test::folder_names(dir());
  for (std::uint32_t n : {0x19u, 0x25u, 0x29u, 0x7fu}) {
    const C c = call(n, {1, 2});
    // Continue with value 0 is a different answer from the ContinueVoid of the setters.
    EXPECT_EQ(c.tag, Tag::Continue) << n;
    EXPECT_EQ(c.value, 0);
  }
  EXPECT_EQ(call(0x1f, {3}).tag, Tag::ContinueVoid);  // load_thumbnail
  EXPECT_EQ(*s_.save_point, point);
  EXPECT_EQ(test::folder_names(dir()), before);
  EXPECT_FALSE(s_.system_dirty);
}

}  // namespace
}  // namespace quibrel
