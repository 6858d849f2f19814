// White-box tests of the numbered commands, the life-cycle events, the frame-rate call, the
// system data written on request and the runtime's font settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "instance_fixture.h"
#include "quibrel-audio/sounds.h"
#include "quibrel-capi/commands.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-core/file_seam.h"

namespace quibrel::capi {
namespace {

using test::TestInstance;

// Table test of the pure mapping from a code and a value to a HostCommand, with no engine
// involved. The kind alone is not enough, because some kinds read the narrowed byte and others the
// 32-bit value, so each row fixes both.
TEST(HostCommandMap, EveryCode) {
  using K = HostCommandKind;
  struct Case {
    std::int32_t code, value;
    K kind;
    // The narrowed payload: the volumes clamp to 0..100 (150 gives 100, -20 gives 0) and code 20
    // reduces a value to 0 or 1 (7 gives 1). The other kinds leave it 0.
    std::uint8_t byte;
    // Carries the raw value, even where the byte was clamped, with two exceptions in the table:
    // code 19 turns -5 into 0, and code 999 turns 5 into 1.
    std::int32_t i32;
  };
  const Case cases[] = {
      {1, 5, K::PressEnter, 0, 5},       {2, 5, K::PressEscape, 0, 5},     {3, -1, K::SkipMode, 0, -1},
      {4, 1, K::AutoMode, 0, 1},         {5, 0, K::ToggleHostHidden, 0, 0}, {6, 2, K::Back5, 0, 2},
      {7, 0, K::Scroll, 0, 0},           {8, 0, K::Back7, 0, 0},           {9, 0, K::Back8, 0, 0},
      {10, 0, K::Back9, 0, 0},           {11, 3, K::QuickSave, 0, 3},      {12, 3, K::QuickLoad, 0, 3},
      {13, -1, K::Mute, 0, -1},          {14, 40, K::MusicVolume, 40, 40}, {14, 150, K::MusicVolume, 100, 150},
      {14, -20, K::MusicVolume, 0, -20}, {15, 55, K::SeVolume, 55, 55},    {16, 100, K::VoiceVolume, 100, 100},
      {17, 0, K::TrimCaches, 0, 0},      {18, 0, K::Back17, 0, 0},         {19, -5, K::FrameRateCap, 0, 0},
      {19, 1000, K::FrameRateCap, 0, 1000}, {19, 30, K::FrameRateCap, 0, 30}, {20, 7, K::SkipUnread, 1, 7},
      {20, 0, K::SkipUnread, 0, 0},      {21, -1, K::MouseMode, 0, -1},    {999, 5, K::Mute, 0, 1},
      {999, 0, K::Mute, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.value);
    const std::optional<HostCommand> cmd = map_host_command(c.code, c.value);
    // Stops the test on an empty optional, since the checks below dereference it.
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->kind, c.kind);
    EXPECT_EQ(cmd->byte, c.byte);
    EXPECT_EQ(cmd->value, c.i32);
  }
  // Values next to the accepted codes 1..21 and 999. An unknown code gives an empty optional,
  // which the command entry points turn into a -1 result.
  for (const std::int32_t code : {0, 22, 1000, -1, 998}) EXPECT_FALSE(map_host_command(code, 1)) << code;
}

TEST(HostCommands, EffectsAndRefusals) {
  TestInstance t;
  EngineRuntime* rt = &t.runtime();
  QuibrelEngine& e = t.engine();
  EXPECT_EQ(EngineRuntime::command(nullptr, 1, 0), -1);
  // The rows run in turn on one engine. The mapping passes 1000 through and turns -5 into 0, so
  // the limit of 240 and the default of 60 are applied when the command runs. The last row shows
  // that 0 brings 60 back after a cap of 30.
  const struct {
    std::int32_t code, value, cap;
  } caps[] = {{19, -5, 60}, {19, 1000, 240}, {19, 30, 30}, {19, 0, 60}};
  for (const auto& c : caps) {
    EXPECT_EQ(EngineRuntime::command(rt, c.code, c.value), 0);
    EXPECT_EQ(e.frame_rate_cap, c.cap) << c.value;
  }
  EXPECT_EQ(EngineRuntime::command(rt, 14, 150), 0);
  // The factor is the clamped percentage times 100: 150 becomes 100 and then 10000, and -20
  // becomes 0.
  EXPECT_EQ(e.audio.host_bgm_factor, 10000u);
  EXPECT_EQ(EngineRuntime::command(rt, 14, -20), 0);
  EXPECT_EQ(e.audio.host_bgm_factor, 0u);
  EXPECT_EQ(EngineRuntime::command(rt, 20, 7), 0);
  EXPECT_TRUE(e.skip_unread);
  // A refused code returns -1 and leaves its text on the runtime, but it is no fault: the check
  // after the loop finds fault_recorded() still false. Engine errors and exceptions, in the next
  // test, do set it.
  for (const std::int32_t code : {22, 0, 1000}) {
    EXPECT_EQ(command_slot(t.handle(), code, 1), -1);
    EXPECT_EQ(std::string(rt->last_error()), "unknown command id " + std::to_string(code));
  }
  EXPECT_FALSE(rt->fault_recorded());
  EXPECT_EQ(command_slot(nullptr, 3, 1), -1);
  EXPECT_EQ(command_slot(t.handle(), 3, 1), 0);
  EXPECT_TRUE(e.skip_mode);
}

TEST(HostCommands, EngineErrorsAndPanicsAreFaults) {
  // A quick save whose slot file cannot be written (a folder stands in its place).
  TestInstance t(nullptr, ".era 2\n    end\n");
  // Value 4 of the quick save selects save004.dat. A folder of that name makes the write fail for
  // real, so the error comes up through the engine and not from a test hook.
  std::filesystem::create_directories(t.engine().save.folder.root / "save004.dat");
  EXPECT_EQ(command_slot(t.handle(), 11, 4), -1);
  EXPECT_TRUE(t.runtime().fault_recorded());
  EXPECT_THAT(std::string(t.runtime().last_error()), testing::HasSubstr("save004.dat"));
  // The cached fault is optional, so its presence is asserted before the next line reads the text
  // through it.
  ASSERT_TRUE(t.runtime().cached_fault());
  EXPECT_THAT(*t.runtime().cached_fault(), testing::HasSubstr("fault_cached"));

  // A quick save whose file system throws.
  TestInstance u(nullptr, ".era 2\n    end\n");
  {
    // The seam lives in a block of its own that holds just the one command. The exception thrown
    // before "open" must end inside command_slot and come back as -1; if it escaped, the test
    // itself would fail.
    quibrel::test::FileSeam seam;
    seam.before("open", [] { throw std::runtime_error("disk gone"); });
    // Empties the thread's error text, so that what is compared below can only come from this
    // command.
    set_last_error("");
    EXPECT_EQ(command_slot(u.handle(), 11, 2), -1);
  }
  // The text is "panic: " followed by the exception's what(). It is left both on the thread and on
  // the runtime, while the fault flag is set on the runtime.
  EXPECT_STREQ(thread_last_error(), "panic: disk gone");
  EXPECT_TRUE(u.runtime().fault_recorded());
  EXPECT_STREQ(u.runtime().last_error(), "panic: disk gone");
}

// Mute through slot 17 against the suspension: the handle's flag, the engine's flag and the
// mixer's `paused` flag (silent, sounds advancing).
TEST(HostCommands, MuteTruthTable) {
  // The two entry points differ in what they update. Slot goes through the handle and changes its
  // audio_muted flag as well as the engine's; Runtime acts on the engine alone, so the two flags
  // can drift apart, as the last rows show.
  enum class Via { Slot, Runtime };
  struct Op {
    Via via;
    std::int32_t code, value;
  };
  struct Case {
    bool muted, suspended;
    std::vector<Op> ops;
    // The handle's flag holds what was asked for through the slot, the engine's flag whether sound
    // is silent now. Under suspension they differ: after two toggles the handle is back at false
    // while the engine stays muted.
    bool handle_muted, engine_muted;
  };
  // Value -1 flips the current state instead of setting one. Through the slot, the state flipped
  // is the handle's: starting from false, one toggle gives true and two give false, even when the
  // suspension keeps the engine muted throughout.
  const Op toggle{Via::Slot, 13, -1};
  const std::vector<Case> cases = {
      {false, false, {toggle}, true, true},
      {false, false, {toggle, toggle}, false, false},
      {true, false, {toggle, toggle}, true, true},
      {false, true, {toggle, toggle}, false, true},
      {false, false, {{Via::Slot, 13, 5}}, true, true},
      {true, false, {{Via::Slot, 13, 0}}, false, false},
      {true, true, {{Via::Slot, 13, 0}}, false, true},  // stays silent until resumed
      {false, false, {{Via::Slot, 999, 1}}, true, true},
      {true, false, {{Via::Slot, 999, 0}}, false, false},
      {true, true, {{Via::Slot, 999, 0}}, false, true},
      // Reached through the runtime (creation, settings, input), the handle's flag stays.
      {false, false, {{Via::Runtime, 13, 1}}, false, true},
      {true, false, {{Via::Runtime, 999, 0}}, true, false},
      {false, true, {{Via::Runtime, 13, 0}}, false, false},
      {false, false, {{Via::Runtime, 13, -1}, {Via::Runtime, 13, -1}}, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    TestInstance t;
    PluginHandle* h = t.handle();
    // Sets the starting state with code 999, which takes an explicit 0 or 1. This happens before
    // the suspension of event 6, so the handle's flag records the wish and not the silence that
    // the suspension adds.
    ASSERT_EQ(command_slot(h, 999, c.muted ? 1 : 0), 0);
    if (c.suspended) lifecycle_event(h, 6);
    for (const Op& op : c.ops) {
      const std::int32_t r = op.via == Via::Slot ? command_slot(h, op.code, op.value)
                                                 : EngineRuntime::command(&t.runtime(), op.code, op.value);
      EXPECT_EQ(r, 0);
    }
    EXPECT_EQ(h->audio_muted.load(), c.handle_muted);
    EXPECT_EQ(t.engine().audio_muted != 0, c.engine_muted);
    // The mixer's flag must follow the engine's in every row, while the engine's own `paused`
    // stays false: neither muting nor suspending stops the engine.
    EXPECT_EQ(t.engine().mixer.paused(), c.engine_muted);
    EXPECT_FALSE(t.engine().paused);
  }
}

// Sends one event to a fresh instance per row and checks all the state an event may touch, so an
// unwanted side effect fails as surely as a missing effect. Events 2 and 3 have equal rows, and
// events 0, 7 and 8 change nothing here.
TEST(LifecycleEvents, EventTable) {
  struct Case {
    std::uint32_t event;
    // The mixer has two separate stops. Events 2 and 3 halt it along with the engine, which
    // freezes the sounds; event 6 sets only its `paused` flag, which silences them while they
    // advance.
    bool backgrounded, suspended, paused, halted, mixer_paused, instant_cleared, input_reset, trimmed;
  };
  const Case cases[] = {
      {0, false, false, false, false, false, false, false, false},
      {1, false, false, false, false, false, true, false, false},
      {2, true, false, true, true, false, true, true, false},
      {3, true, false, true, true, false, true, true, false},
      {4, false, false, false, false, false, true, false, false},
      {5, false, false, false, false, false, false, false, true},
      {6, false, true, false, false, true, false, false, false},
      {7, false, false, false, false, false, false, false, false},
      {8, false, false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    TestInstance t;
    PluginHandle* h = t.handle();
    // A cached sound and the font caches' counts show whether the caches were trimmed.
    t.engine().audio.sound_cache["SE01"] = {quibrel::test::make_constant_sound(4410, 44100, 100), 1};
    // The counter only shows a trim by growing, so its value before the event is kept for
    // comparison.
    const std::uint64_t glyph_empties = t.engine().text_ui.fonts.cache_events().glyph_cache_emptied;
    // The instant, the buttons and the key all get non-zero values first. On untouched state a
    // reset would be invisible and those columns would prove nothing.
    h->frame_stats.lock()->last_sample_ns = 1234;
    h->cursor.lock()->buttons = 1;
    t.engine().input.pressed[65] = 1;
    lifecycle_event(h, c.event);
    EXPECT_EQ(h->backgrounded.load(), c.backgrounded);
    EXPECT_EQ(h->suspended.load(), c.suspended);
    EXPECT_EQ(t.engine().paused, c.paused);
    EXPECT_EQ(t.engine().mixer.halted(), c.halted);
    EXPECT_EQ(t.engine().mixer.paused(), c.mixer_paused);
    // Shares the mixer_paused column, because a suspension silences the mixer by way of the
    // engine's mute flag.
    EXPECT_EQ(t.engine().audio_muted != 0, c.mixer_paused);
    EXPECT_EQ(!h->frame_stats.lock()->last_sample_ns.has_value(), c.instant_cleared);
    EXPECT_EQ(h->cursor.lock()->buttons == 0, c.input_reset);
    EXPECT_EQ(t.engine().input.pressed[65] == 0, c.input_reset);
    EXPECT_EQ(t.engine().audio.sound_cache.empty(), c.trimmed);
    EXPECT_EQ(t.engine().text_ui.fonts.cache_events().glyph_cache_emptied > glyph_empties, c.trimmed);
  }
}

// Sequences in which events overlap. Background and suspension are tracked apart: event 1 undoes
// event 2 but not event 6, so the engine runs again while the mixer stays silent until event 7.
TEST(LifecycleEvents, BackForthAndStopped) {
  TestInstance t;
  PluginHandle* h = t.handle();
  lifecycle_event(h, 2);
  lifecycle_event(h, 6);
  lifecycle_event(h, 1);  // the foreground does not resume from the suspension
  EXPECT_FALSE(t.engine().paused);
  EXPECT_TRUE(h->suspended.load());
  EXPECT_TRUE(t.engine().mixer.paused());
  lifecycle_event(h, 7);
  EXPECT_FALSE(t.engine().mixer.paused());
  // A poisoned statistics record keeps its instant.
  h->frame_stats.lock()->last_sample_ns = 99;
  // In the event table, event 2 clears this instant. With the record poisoned, the event must
  // leave the instant alone and still pause the engine, so a broken statistics record cannot block
  // the life cycle.
  test::poison(h->frame_stats);
  lifecycle_event(h, 2);
  EXPECT_TRUE(t.engine().paused);
  EXPECT_EQ(h->frame_stats.lock()->last_sample_ns, 99u);
  // A stopped instance's mixer stays halted in the foreground.
  t.runtime().stop();
  lifecycle_event(h, 1);
  EXPECT_TRUE(t.engine().mixer.halted());
  // Nothing is left to compare: a null handle has to be accepted without a crash.
  lifecycle_event(nullptr, 2);
}

// A constant sound on the engine's mixer, heard through the host's pull.
class SlotSound : public ::testing::Test {
 protected:
  // The tone loops so that it cannot run out between pulls; silence in a test then comes from the
  // mixer's state and not from the end of the sound. The voice is asserted because position_ms()
  // dereferences it.
  void SetUp() override {
    PlayParams params;
    params.name = "tone";
    params.looping = true;
    voice_ = t_.runtime().mixer().play_on_channel(MixerChannel::Se, quibrel::test::make_constant_sound(48000, 48000, 8000),
                                                  params);
    ASSERT_TRUE(voice_);
  }
  // Pulls 10 ms; true when any sample is audible.
  bool audible() {
    // 480 frames of two channels are 960 samples, 10 ms at 48 kHz. The buffer starts at 7, not 0,
    // so a pull that leaves it untouched counts as audible and cannot pass for silence.
    std::vector<std::int16_t> buf(960, 7);
    pull_audio(t_.handle(), buf.data(), 480);
    return std::any_of(buf.begin(), buf.end(), [](std::int16_t s) { return s != 0; });
  }
  std::uint64_t position_ms() { return t_.runtime().mixer().voice_position_ms(*voice_); }

  TestInstance t_;
  std::optional<VoiceHandle> voice_;
};

// Unmuting during a suspension updates the handle's wish only. The position is read before two
// silent pulls and must have grown after them, which tells the `paused` state from a halt; event 7
// then makes the tone heard without another unmute.
TEST_F(SlotSound, UnmutedWhileSuspendedStaysSilentUntilResumed) {
  PluginHandle* h = t_.handle();
  EXPECT_TRUE(audible());
  ASSERT_EQ(command_slot(h, 13, 1), 0);
  lifecycle_event(h, 6);
  ASSERT_EQ(command_slot(h, 13, 0), 0);
  const std::uint64_t before = position_ms();
  EXPECT_FALSE(audible());
  EXPECT_FALSE(audible());
  EXPECT_GT(position_ms(), before);  // the sound went on
  lifecycle_event(h, 7);
  EXPECT_TRUE(audible());
}

// The counterpart of the test above: in the background the mixer is halted, so two pulls are
// silent and the position stays exactly where it was. Once event 1 arrives, the next pull is
// audible and moves it on.
TEST_F(SlotSound, BackgroundFreezesTheSound) {
  PluginHandle* h = t_.handle();
  EXPECT_TRUE(audible());
  lifecycle_event(h, 2);
  const std::uint64_t before = position_ms();
  EXPECT_FALSE(audible());
  EXPECT_FALSE(audible());
  EXPECT_EQ(position_ms(), before);
  lifecycle_event(h, 1);
  EXPECT_TRUE(audible());
  EXPECT_GT(position_ms(), before);
}

TEST(FrameRate, CapAndScale) {
  TestInstance t;
  const float inf = std::numeric_limits<float>::infinity();
  // The smallest positive float is still above zero, so it counts as a real scale and is raised to
  // the lower limit of 0.5 instead of being ignored.
  const float tiny = std::numeric_limits<float>::denorm_min();
  const struct {
    std::int32_t fps;
    float scale;
    std::int32_t cap;
    float ui_scale;
  } cases[] = {{0, 0.0f, 60, 1.0f},    {-3, -1.0f, 60, 1.0f}, {30, 1.5f, 30, 1.5f}, {239, inf, 239, 1.5f},
               {240, std::nanf(""), 240, 1.5f}, {1000, 3.0f, 240, 2.0f}, {60, tiny, 60, 0.5f}};
  // The rows share one instance, so their order matters. Infinity and NaN expect 1.5 because the
  // scale of the row before them is kept, while 3.0 is clamped to 2.0. The frame-rate cap is set
  // in each row, whether or not the scale is usable.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    EXPECT_EQ(set_frame_rate(t.handle(), c.fps, c.scale), 0);
    EXPECT_EQ(t.engine().frame_rate_cap, c.cap);
    EXPECT_EQ(t.engine().text_ui.fonts.ui_scale(), c.ui_scale);
  }
  // With a null handle both calls fail, but only the usable scale of 1.0 leaves a text, the same
  // one set_text_scale gives for a null runtime. A scale of 0 returns -1 and leaves the cleared
  // text empty.
  set_last_error("");
  EXPECT_EQ(set_frame_rate(nullptr, 60, 0.0f), -1);
  EXPECT_STREQ(thread_last_error(), "");
  EXPECT_EQ(set_frame_rate(nullptr, 60, 1.0f), -1);
  EXPECT_STREQ(thread_last_error(), "runtime is NULL");
  set_last_error("");
  EXPECT_EQ(EngineRuntime::set_text_scale(nullptr, 1.0f), -1);
  EXPECT_STREQ(thread_last_error(), "runtime is NULL");
}

TEST(CustomFont, PolicyTexts) {
  TestInstance t;
  EngineRuntime* rt = &t.runtime();
  // Surrounding white space, letter case and underscores do not matter. The null and the empty
  // text follow rows that switched forcing on, so the false they expect is a real change back to
  // the preserving policy.
  const struct {
    const char* text;
    int result;
    bool force;
  } cases[] = {{" Force_All ", 0, true}, {"preserve", 0, false}, {"FORCE", 0, true}, {nullptr, 0, false},
               {"forceall", 0, true},    {"\tPreserveSpecialFonts\n", 0, false}, {"force", 0, true},
               {"", 0, false},           {"preserve_special", 0, false}, {"PreserveSpecial", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "NULL");
    EXPECT_EQ(EngineRuntime::set_custom_font_policy(rt, c.text), c.result);
    EXPECT_EQ(t.engine().text_ui.fonts.force_custom_font(), c.force);
  }
  // A hyphen is not dropped as an underscore is, so this spelling is refused. The message quotes
  // the text after trimming and lower-casing, not as it was passed in.
  EXPECT_EQ(EngineRuntime::set_custom_font_policy(rt, " Preserve-Special "), -1);
  EXPECT_STREQ(rt->last_error(), "unsupported custom font policy: preserve-special");
  EXPECT_EQ(EngineRuntime::set_custom_font_policy(rt, "forced"), -1);
  EXPECT_STREQ(rt->last_error(), "unsupported custom font policy: forced");
  set_last_error("");
  EXPECT_EQ(EngineRuntime::set_custom_font_policy(nullptr, "force"), -1);
  EXPECT_STREQ(thread_last_error(), "runtime is NULL");
}

TEST(CustomFont, Files) {
  // A font taken from the system, so the test needs this file installed.
  constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  TestInstance t;
  EngineRuntime* rt = &t.runtime();
  // A reference to the live manager, so the checks below see each change without fetching it
  // again.
  const text::FontManager& fonts = t.engine().text_ui.fonts;
  ASSERT_EQ(EngineRuntime::set_custom_font(rt, kDejaVu), 0) << rt->last_error();
  EXPECT_TRUE(fonts.custom_font);
  const std::string missing = (t.dir().path() / " missing.ttf").string();
  EXPECT_EQ(EngineRuntime::set_custom_font(rt, missing.c_str()), -1);
  EXPECT_EQ(std::string(rt->last_error()), "custom font file does not exist: " + missing);
  EXPECT_TRUE(fonts.custom_font);  // kept
  // An existing path is not enough: a folder is refused, and so is a file whose bytes are no font.
  const std::string folder = t.dir().path().string();
  EXPECT_EQ(EngineRuntime::set_custom_font(rt, folder.c_str()), -1);
  const std::string junk = t.dir().write("junk.ttf", "not a font").string();
  EXPECT_EQ(EngineRuntime::set_custom_font(rt, junk.c_str()), -1);
  EXPECT_STRNE(rt->last_error(), "");
  // A blank path removes the font.
  for (const char* blank : {" \t", "", static_cast<const char*>(nullptr)}) {
    // Loads the font again in each round, so that every blank form has a font to remove.
    ASSERT_EQ(EngineRuntime::set_custom_font(rt, kDejaVu), 0);
    EXPECT_EQ(EngineRuntime::set_custom_font(rt, blank), 0);
    EXPECT_FALSE(fonts.custom_font);
  }
  set_last_error("");
  EXPECT_EQ(EngineRuntime::set_custom_font(nullptr, kDejaVu), -1);
  EXPECT_STREQ(thread_last_error(), "runtime is NULL");
}

TEST(SystemData, SavedOnRequest) {
  TestInstance t;
  EXPECT_EQ(save_system(nullptr), -1);
  EXPECT_EQ(EngineRuntime::save_system_data(nullptr), -1);
  EXPECT_EQ(save_system(t.handle()), 0);
  // A folder where system.dat goes: the write fails.
  const std::filesystem::path system_dat = t.engine().save.folder.root / "system.dat";
  std::filesystem::create_directories(system_dat);
  // Marks the system data as changed, so that the save has something to write and runs into the
  // folder.
  t.engine().save.system_dirty = true;
  EXPECT_EQ(save_system(t.handle()), -1);
  EXPECT_THAT(std::string(t.runtime().last_error()), testing::HasSubstr("system.dat"));
  // Unlike the failed quick save above, this failure is reported only by the result and the error
  // text. It is no fault, and the diagnostics must not mention one.
  EXPECT_FALSE(t.runtime().fault_recorded());
  EXPECT_THAT(t.runtime().diagnostics_text(), testing::Not(testing::HasSubstr("fault_cached")));
}

TEST(LaunchOptions, CommandsReachTheEngine) {
  // Options take several forms: true becomes mouse mode 1, the number 40 is a percentage (factor
  // 4000), 150 is clamped to 100 (10000), and the string "0.25" is a fraction of full volume
  // (2500).
  TestInstance t(R"({"mouse_mode":true,"bgm_volume":40,"se_volume":150,"voice_volume":"0.25"})");
  EXPECT_EQ(t.engine().mouse_mode, 1);
  EXPECT_EQ(t.engine().audio.host_bgm_factor, 4000u);
  EXPECT_EQ(t.engine().audio.host_se_factor, 10000u);
  EXPECT_EQ(t.engine().audio.host_voice_factor, 2500u);
}

TEST(LaunchOptions, CustomFontAndPolicy) {
  // A refused policy does not stop the creation: the instance exists and carries the reason in its
  // error text.
  TestInstance t(R"({"custom_font_policy":" Preserve-Special "})");
  EXPECT_STREQ(t.runtime().last_error(), "unsupported custom font policy: preserve-special");
  TestInstance u(R"({"custom_font_policy":"FORCE","custom_font_path":"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})");
  EXPECT_STREQ(u.runtime().last_error(), "");
  EXPECT_TRUE(u.engine().text_ui.fonts.custom_font);
  EXPECT_TRUE(u.engine().text_ui.fonts.force_custom_font());
}

}  // namespace
}  // namespace quibrel::capi
