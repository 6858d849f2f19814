/*
 * Drives a whole engine frame by frame and checks what decides whether the script runs, waits or
 * resumes: host commands, clicks, skip and auto mode, timed and action waits, the cursor, and the
 * restoring of a save. All tests but one boot a small script, change engine state directly or
 * queue input, advance time with step(), then read back registers and public fields. Scripts write
 * a register just after the call under test, so its value tells whether the wait was released.
 * Input and host requests take effect only in the next step, so the order of queueing and stepping
 * matters. Time comes from the dt given to step(), which makes the delays exact.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "cursor/cursor_fixtures.h"
#include "engine_fixture.h"
#include "quibrel-audio/sounds.h"
#include "quibrel-engine/cursor/cursor.h"
#include "quibrel-engine/engine.h"

namespace quibrel {
namespace {

using test::EngineTest;
using C = SyscallControl;

// A sound long enough to play through every test (the mixer only advances when pulled).
PcmSound long_sound() { return test::make_constant_sound(44100, 44100, 1000); }

// The ASSERT leaves only this helper when it fails, and the calling test runs on. The name goes in
// with the parameters, while the slot is part of the handle.
void play_named(Mixer& m, MixerChannel c, std::uint16_t slot, std::string name) {
  PlayParams p;
  p.name = std::move(name);
  ASSERT_TRUE(m.play_at(make_voice_handle(c, slot), long_sound(), p));
}

// Shows one message and waits on it. r5 stays 0 while the script is held in the text call and
// becomes 1 once the message is released, just before the script ends. Tests read r5 == 1 as
// "released".
constexpr std::string_view kMessage =
    ".era 2\n.text a \"A\"\n    push none\n    push 0\n    push #a\n    push 0\n    syscall text\n    mov r5, 1\n    end\n";

// Holds the one engine a test works on. Calling boot() again within a test replaces it, so flags,
// clock and registers start afresh and every setting made on the old engine has to be made again.
class RunControlTest : public EngineTest {
 protected:
  void boot(std::string_view src) {
    e_ = make_engine(write_game(src));
    ASSERT_TRUE(e_->start_game());
  }
  // Messages show whole at once, so that a click or a skip goes straight to the click wait.
  void instant_text() { e_->text_ui.set_text_speed(100); }
  // The value comes before the byte here but after it in HostCommand, so the two are swapped in
  // the braces. Some commands read the value and others, such as the volumes, the byte.
  HostCommand cmd(HostCommandKind k, std::int32_t value = 0, std::uint8_t byte = 0) { return {k, byte, value}; }
  // Returns whether the game goes on: true while the script is waiting or running, false in the
  // frame where it ends. An error also gives false, but is recorded as a test failure first, so a
  // test expecting false cannot pass because of one. The default dt is 16 ms.
  bool step(double dt = 0.016) {
    auto r = e_->step(dt);
    EXPECT_TRUE(r);
    return r && *r;
  }
  // Press and release are both queued before the next step, so a single frame sees the complete
  // click.
  void click() {
    e_->input.pointer_event(PointerEventKind::Press, 1, 1, kPointerLeft);
    e_->input.pointer_event(PointerEventKind::Release, 1, 1, kPointerLeft);
  }
  // Null until boot() has run; helpers that use it must come after.
  std::unique_ptr<QuibrelEngine> e_;
};

TEST_F(RunControlTest, HostCommandFlags) {
  boot(kMessage);
  using K = HostCommandKind;
  // For the switches, -1 flips the present state, 0 turns it off and another value such as 5 turns
  // it on.
  ASSERT_TRUE(e_->host_command(cmd(K::SkipMode, -1)));
  EXPECT_TRUE(e_->skip_mode);
  ASSERT_TRUE(e_->host_command(cmd(K::SkipMode, -1)));
  EXPECT_FALSE(e_->skip_mode);
  ASSERT_TRUE(e_->host_command(cmd(K::AutoMode, 5)));
  EXPECT_TRUE(e_->auto_mode);
  ASSERT_TRUE(e_->host_command(cmd(K::AutoMode, 0)));
  EXPECT_FALSE(e_->auto_mode);
  ASSERT_TRUE(e_->host_command(cmd(K::Mute, -1)));
  EXPECT_EQ(e_->audio_muted, 1);
  EXPECT_TRUE(e_->mixer.paused());
  ASSERT_TRUE(e_->host_command(cmd(K::Mute, -1)));
  EXPECT_EQ(e_->audio_muted, 0);
  EXPECT_FALSE(e_->mixer.paused());
  // Volumes travel in the byte as a percentage and are stored in hundredths of a percent: 30
  // becomes 3000, and 150 is first cut to 100, giving 10000.
  ASSERT_TRUE(e_->host_command(cmd(K::MusicVolume, 0, 150)));
  ASSERT_TRUE(e_->host_command(cmd(K::SeVolume, 0, 30)));
  ASSERT_TRUE(e_->host_command(cmd(K::VoiceVolume, 0, 40)));
  EXPECT_EQ(e_->audio.host_bgm_factor, 10000u);  // capped at 100
  EXPECT_EQ(e_->audio.host_se_factor, 3000u);
  EXPECT_EQ(e_->audio.host_voice_factor, 4000u);
  // Zero and negative caps fall back to 60 and large ones are cut to 240; 30 passes unchanged.
  for (auto [v, cap] : std::vector<std::pair<int, int>>{{-5, 60}, {1000, 240}, {30, 30}, {0, 60}}) {
    ASSERT_TRUE(e_->host_command(cmd(K::FrameRateCap, v)));
    EXPECT_EQ(e_->frame_rate_cap, cap) << v;
  }
  // This switch is read from the byte: the value is 0 here and the flag still turns on.
  ASSERT_TRUE(e_->host_command(cmd(K::SkipUnread, 0, 1)));
  EXPECT_TRUE(e_->skip_unread);
  ASSERT_TRUE(e_->host_command(cmd(K::MouseMode, -1)));
  EXPECT_EQ(e_->mouse_mode, 0);  // floored
  ASSERT_TRUE(e_->host_command(cmd(K::MouseMode, 1)));
  EXPECT_EQ(e_->mouse_mode, 1);
  EXPECT_TRUE(e_->status().cursor_visible);  // counter > 0, shown, not idle
  const std::uint64_t counter = e_->text_ui.change_counter;
  ASSERT_TRUE(e_->host_command(cmd(K::ToggleHostHidden)));
  EXPECT_TRUE(e_->text_ui.host_hidden);
  EXPECT_EQ(e_->text_ui.change_counter, counter + 1);
  ASSERT_TRUE(e_->host_command(cmd(K::ToggleHostHidden)));
  EXPECT_FALSE(e_->text_ui.host_hidden);
  // The entry is put in by hand, so the byte total must be set by hand as well; trimming has to
  // bring both back to nothing.
  e_->audio.sound_cache["SE01"] = {long_sound(), 1};
  e_->audio.cache_bytes = 176400;
  // These counters only tell how often a cache was emptied, so the test compares them with a
  // reading taken before the trim.
  const text::CacheEvents font_empties = e_->text_ui.fonts.cache_events();
  ASSERT_TRUE(e_->host_command(cmd(K::TrimCaches)));
  // The text caches go too: glyphs and shaped runs.
  EXPECT_GT(e_->text_ui.fonts.cache_events().glyph_cache_emptied, font_empties.glyph_cache_emptied);
  EXPECT_GT(e_->text_ui.fonts.cache_events().run_cache_emptied, font_empties.run_cache_emptied);
  EXPECT_TRUE(e_->audio.sound_cache.empty());  // the sound cache goes with the others
  EXPECT_EQ(e_->audio.cache_bytes, 0u);

  // Codes 1 and 21 are accepted while their neighbours 0 and 22 yield no command. Code 999 lies
  // apart from that range and takes its state from the byte, where 7 is reduced to 1.
  EXPECT_EQ(HostCommand::from_code(1, 0, 0)->kind, K::PressEnter);
  EXPECT_EQ(HostCommand::from_code(21, 0, 0)->kind, K::MouseMode);
  EXPECT_EQ(HostCommand::from_code(999, 0, 7)->kind, K::Mute);
  EXPECT_EQ(HostCommand::from_code(999, 0, 7)->value, 1);
  EXPECT_FALSE(HostCommand::from_code(0, 0, 0));
  EXPECT_FALSE(HostCommand::from_code(22, 0, 0));
}

TEST_F(RunControlTest, QuickSaveNeedsAVm) {
  // This engine is never started, so it has no VM whose state could be saved. The command still
  // succeeds; it just leaves no save point and no file.
  auto e = make_engine(base_ / "none");
  ASSERT_TRUE(e->host_command({HostCommandKind::QuickSave, 0, 1}));
  EXPECT_FALSE(e->save.save_point);
  EXPECT_FALSE(std::filesystem::exists(base_ / "save" / "save001.dat"));
}

TEST_F(RunControlTest, HostRequestsOnePerStepAndChosenByState) {
  boot(".era 2\nloop:\n    jmp loop\n");
  // The queue holds 16 requests. The 17th is dropped, yet its command reports success, so the host
  // gets no error for sending too fast.
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(e_->host_command(cmd(HostCommandKind::PressEnter)));
  EXPECT_EQ(e_->run.host_requests.size(), 16u);
  step();
  EXPECT_TRUE(e_->edges.pushed & key_flag::kEnter);
  EXPECT_EQ(e_->run.host_requests.size(), 15u);
  // The remaining Enter requests would otherwise be served one per step ahead of the cases below.
  e_->run.host_requests.clear();
  // One request, the text-window state it meets, and the input it must turn into. The same Scroll
  // request becomes a wheel turn with the history open, the Up key with choices shown, and the
  // right button otherwise.
  struct Case {
    HostCommandKind kind;
    bool history, choices;
    std::uint32_t pushed;
    std::int32_t wheel;
  };
  const Case cases[] = {
      {HostCommandKind::Back5, true, false, key_flag::kEscape, 0},
      {HostCommandKind::Back17, false, false, key_flag::kRightButton, 0},
      {HostCommandKind::Scroll, true, false, 0, 1},
      {HostCommandKind::Scroll, false, true, key_flag::kUp, 0},
      {HostCommandKind::Scroll, false, false, key_flag::kRightButton, 0},
      {HostCommandKind::PressEscape, false, false, key_flag::kEscape, 0},
  };
  for (const Case& c : cases) {
    e_->text_ui.history_open = c.history;
    e_->text_ui.choices_shown = c.choices;
    ASSERT_TRUE(e_->host_command(cmd(c.kind)));
    step();
    // Equality, not a bit test: the request must produce this input and no other in the frame.
    EXPECT_EQ(e_->edges.pushed, c.pushed) << static_cast<int>(c.kind);
    EXPECT_EQ(e_->edges.wheel, c.wheel) << static_cast<int>(c.kind);
  }
}

TEST_F(RunControlTest, ClickCompletesTheRevealThenReleases) {
  boot(kMessage);
  EXPECT_TRUE(step());
  EXPECT_TRUE(e_->vm->paused_on_script_point());
  EXPECT_TRUE(e_->waiting);
  // Text speed is left at its default here, so one frame shows only part of the line and the first
  // click has something to complete.
  EXPECT_FALSE(e_->text_ui.message_box.reveal.is_complete());
  std::uint64_t counter = e_->text_ui.change_counter;
  click();
  EXPECT_TRUE(step());
  EXPECT_TRUE(e_->text_ui.message_box.reveal.is_complete());
  // The frame's update moved the reveal on, then the click completed it.
  EXPECT_EQ(e_->text_ui.change_counter, counter + 2);
  EXPECT_TRUE(e_->vm->paused_on_script_point());
  counter = e_->text_ui.change_counter;
  // The line's voice is cut when the message advances.
  play_named(e_->mixer, MixerChannel::Voice, 1, "v01");
  // The voice is entered in the mixer and in the name table, since releasing the message must
  // clear both; a name left behind would outlive its sound.
  e_->audio.pending_voices[1] = "v01";
  click();
  EXPECT_FALSE(step());  // released: the script runs to its end
  EXPECT_EQ(e_->vm->state().regs[5], 1);
  EXPECT_EQ(e_->text_ui.change_counter, counter + 2);  // the update showed the marker, then the release
  EXPECT_FALSE(e_->mixer.channel_is_playing(MixerChannel::Voice));
  EXPECT_TRUE(e_->audio.pending_voices.empty());
  EXPECT_FALSE(e_->waiting);
}

TEST_F(RunControlTest, SkipReleasesReadLinesOrUnreadWhenAllowed) {
  struct Case {
    bool line_read, skip_unread, ctrl, released;
  };
  // A line is skipped if it has been read or if unread lines are allowed. Holding Ctrl skips even
  // an unread line with both flags off.
  const Case cases[] = {{true, false, false, true}, {false, false, false, false}, {false, true, false, true},
                        {false, false, true, true}};
  for (const Case& c : cases) {
    // A new engine for each case, so flags set for the previous one do not carry over.
    boot(kMessage);
    instant_text();
    if (c.line_read) e_->save.mark_text_read(0);  // the read bit of the message's text
    e_->skip_unread = c.skip_unread;
    // Reaches the message's wait before skipping is turned on, so the next step tests the release
    // of a wait already in progress.
    step();
    EXPECT_TRUE(e_->vm->paused_on_script_point());
    e_->skip_mode = !c.ctrl;
    // Ctrl is tested by itself: skip_mode is off in this case.
    if (c.ctrl) e_->input.pressed[17] = 1;
    step();
    EXPECT_EQ(e_->vm->state().regs[5] == 1, c.released) << c.line_read << c.skip_unread << c.ctrl;
  }
}

TEST_F(RunControlTest, AutoReleasesAfterTheExactDelay) {
  boot(kMessage);
  instant_text();
  e_->auto_mode = true;
  e_->save.system.set_settings_i32_at_32(50);  // (100 - 50) * 30 + 250 = 1750 ms
  // The setting is held to 0..100 before the formula is applied: -4 counts as 0 and gives 100 * 30
  // + 250 = 3250 ms, while 400 counts as 100 and leaves just the 250 ms base.
  EXPECT_EQ(auto_advance_delay_ms(50), 1750u);
  EXPECT_EQ(auto_advance_delay_ms(-4), 3250u);
  EXPECT_EQ(auto_advance_delay_ms(400), 250u);
  step(0.25);  // pauses; the delay starts now
  int frames = 0;
  // The limit of 20 frames ends the loop if the message is never released; the count below then
  // fails instead of the test hanging.
  while (e_->vm->state().regs[5] == 0 && frames < 20) {
    step(0.25);
    ++frames;
  }
  EXPECT_EQ(frames, 7);  // 7 x 250 ms = 1750 ms
  // A speaking voice holds the timer.
  boot(kMessage);
  instant_text();
  e_->auto_mode = true;
  play_named(e_->mixer, MixerChannel::Voice, 0, "v01");
  // 20 frames make 5000 ms, more than the longest possible delay of 3250 ms, so only the voice can
  // be holding the message.
  for (int i = 0; i < 20; ++i) step(0.25);
  EXPECT_EQ(e_->vm->state().regs[5], 0);
  e_->mixer.set_voice_paused(make_voice_handle(MixerChannel::Voice, 0), true);  // a paused voice is silent
  for (int i = 0; i < 8; ++i) step(0.25);
  EXPECT_EQ(e_->vm->state().regs[5], 1);
}

TEST_F(RunControlTest, HostHiddenClickIsConsumed) {
  boot(kMessage);
  instant_text();
  step();
  // Set directly, as if the host had hidden the text window while the message was waiting.
  e_->text_ui.host_hidden = true;
  click();
  EXPECT_TRUE(step());
  EXPECT_FALSE(e_->text_ui.host_hidden);
  EXPECT_TRUE(e_->vm->paused_on_script_point());  // the click did not also release the message
  click();
  EXPECT_FALSE(step());
}

TEST_F(RunControlTest, SyncWaitReleasesOnlyActionPauses) {
  // A 100 ms wait in slot 0, run synchronously.
  boot(".era 2\n    push 0\n    push 100\n    syscall action_wait, 2\n    push 0\n    push 1\n"
       "    syscall action_sync_run, 2\n    mov r5, 1\n    end\n");
  step();
  EXPECT_TRUE(e_->run.timers.sync_wait_active);
  EXPECT_TRUE(e_->vm->paused_on_script_point());
  click();  // a click does not release an action pause
  step();
  EXPECT_TRUE(e_->vm->paused_on_script_point());
  EXPECT_TRUE(e_->actions.any_running());
  // This one frame is as long as the whole wait, so the action finishes whatever the two 16 ms
  // steps before it added.
  EXPECT_FALSE(step(0.1));  // the wait ends in this frame's actions, and the script runs to its end
  EXPECT_EQ(e_->vm->state().regs[5], 1);

  boot(kMessage);
  step();
  // Forces the flag on while a message, not an action, holds the script. With no action running
  // the flag is cleared, but the message must keep waiting for its own release.
  e_->run.timers.sync_wait_active = true;
  step();
  EXPECT_TRUE(e_->vm->paused_on_script_point());  // a message pause is never popped by it
  EXPECT_FALSE(e_->run.timers.sync_wait_active);
}

TEST_F(RunControlTest, TimedWaitAndSyncStack) {
  boot(".era 2\n    push 500\n    syscall wait_time\n    mov r5, 1\nloop:\n    jmp loop\n");
  std::vector<std::uint64_t> clock_when_done;
  // The wait starts in the first frame, when the clock reads 100, and is over once 500 ms have
  // passed since then: at 600, in the sixth frame. The loop limit stops a wait that never ends.
  for (int i = 0; i < 10 && e_->vm->state().regs[5] == 0; ++i) {
    step(0.1);
    if (e_->vm->state().regs[5]) clock_when_done.push_back(e_->clock_ms);
    if (i == 2) {
      ASSERT_TRUE(e_->run.timers.timed_start);
      EXPECT_EQ(*e_->run.timers.timed_start, 100u);
      EXPECT_EQ(e_->run.timers.timed_target, 500u);
    }
  }
  EXPECT_EQ(clock_when_done, (std::vector<std::uint64_t>{600}));
  // An empty start marks that no timed wait is in progress.
  EXPECT_FALSE(e_->run.timers.timed_start);

  boot(".era 2\n    push 500\n    syscall wait_time\n    mov r5, 1\nloop:\n    jmp loop\n");
  e_->skip_mode = true;
  step(0.1);
  EXPECT_EQ(e_->vm->state().regs[5], 1);  // at once when skipping

  boot(".era 2\nloop:\n    syscall sync_mark\n    jmp loop\n");
  // The script adds marks without ever pausing, so this single frame makes more than the list may
  // hold; its size must stop at the limit.
  step();
  EXPECT_EQ(e_->run.timers.sync_times.size(), kMaxSyncTimes);
}

TEST_F(RunControlTest, SystemGroupNumbers) {
  // Results are moved out of r0 at once because the next call overwrites it. The number after a
  // raw call is its argument count, and the same call can act differently by it: 09:04 with one
  // argument stores that value, with none it stores 0.
  boot(R"(.era 2
    push 150
    syscall 09:04, 1
    syscall auto_get_time
    mov r13, r0
    mov r10, 0
    syscall 09:04, 0
    push -5
    syscall set_hide_cursor_time
    syscall get_hide_cursor_time
    mov r14, r0
    push 300
    syscall set_hide_cursor_time
    syscall get_hide_cursor_time
    mov r15, r0
    push 7
    syscall 09:06, 1
    syscall 09:09, 0
    mov r11, r0
    push 0
    syscall 09:08, 1
    syscall 09:0b, 0
    mov r12, r0
    push 1
    syscall 09:2d, 1
    syscall 09:39, 0
    syscall 09:01, 0
    end
)");
  step();
  EXPECT_EQ(e_->save.system.settings_i32(32), 0);  // absent -> 0 (150 was clamped to 100 first)
  EXPECT_EQ(e_->auto_speed, 0);
  // Read between the two 09:04 calls, so it shows the clamped 150 that the second call has since
  // replaced.
  EXPECT_EQ(e_->vm->state().regs[13], 100);  // auto_get_time: the clamped setting
  EXPECT_EQ(e_->vm->state().regs[14], 0);    // a negative hide-cursor time is stored as 0
  EXPECT_EQ(e_->vm->state().regs[15], 300);
  EXPECT_EQ(e_->save.system.settings_i32(36), 300);
  EXPECT_EQ(e_->save.system.settings_i32(8), 7);
  EXPECT_EQ(e_->vm->state().regs[11], 7);
  EXPECT_FALSE(e_->effects_on);
  EXPECT_EQ(e_->vm->state().regs[12], 0);
  EXPECT_TRUE(e_->history_skip);
  // The VM keeps its own copy of this switch, which must agree with the engine's.
  EXPECT_EQ(e_->vm->state().history_skip, 1);
  EXPECT_EQ(e_->save.system.settings_i32(16), 0);
  EXPECT_TRUE(e_->save.all_mosaic_thumbnail);
  EXPECT_TRUE(e_->save.system_dirty);
  // Unimplemented calls are recorded under the group shifted left by 16 bits plus the number, so
  // 09:01 becomes 0x090001. The script carries on after such a call.
  EXPECT_TRUE(e_->diagnostics.unimplemented_syscalls.count(0x090001));
  EXPECT_FALSE(e_->diagnostics.unimplemented_syscalls.count(0x090004));
}

TEST_F(RunControlTest, CursorAnimationVisibilityAndIdle) {
  boot(".era 2\nloop:\n    jmp loop\n");
  e_->default_cursor = std::vector<CursorFrame>{{1, 1, 0, 0, 10, {0, 0, 0, 0}},
                                                {1, 1, 0, 0, 50, {0, 0, 0, 0}},
                                                {1, 1, 0, 0, 100, {0, 0, 0, 0}}};
  EXPECT_TRUE(e_->status().has_cursor_frame);
  struct Point {
    double dt;
    std::size_t index;
  };
  // Frames last 16 (10 raised to 16), 50 and 100 ms: 166 in all.
  const Point points[] = {{0.010, 0}, {0.010, 1}, {0.050, 2}, {0.100, 0}};
  std::uint64_t gen = e_->cursor_generation;
  // The clock reads 10, 20, 70 and 170 ms at these points. Frame 1 starts at 16 and frame 2 at 66;
  // 170 is 4 ms into the second round, so frame 0 shows again.
  for (const Point& p : points) {
    step(p.dt);
    EXPECT_EQ(e_->cursor_shown_index, p.index) << e_->clock_ms;
  }
  // The generation rises only when the shown frame changes: the first point stays on frame 0 and
  // adds nothing.
  EXPECT_EQ(e_->cursor_generation, gen + 3);
  e_->add_mouse_mode(-1);
  EXPECT_FALSE(e_->status().cursor_visible);
  e_->add_mouse_mode(1);
  EXPECT_TRUE(e_->status().cursor_visible);
  // The cursor hides after 100 ms without input. Counting from the present clock, the next steps
  // reach 50 ms, still visible, and 110 ms, hidden.
  e_->save.system.set_settings_i32_at_36(100);
  e_->last_input_ms = e_->clock_ms;
  step(0.05);
  EXPECT_FALSE(e_->idle_hide);
  step(0.06);
  EXPECT_TRUE(e_->idle_hide);
  EXPECT_FALSE(e_->status().cursor_visible);
}

TEST_F(RunControlTest, LanguageFollowsTheSelector) {
  boot(".era 2\nloop:\n    jmp loop\n");
  EXPECT_EQ(e_->language_selector, 0);  // no overlay mounted
  for (auto [sel, lang] : std::vector<std::pair<int, TextLanguage>>{{1, TextLanguage::SimplifiedChinese},
                                                                    {2, TextLanguage::TraditionalChinese},
                                                                    {7, TextLanguage::Default}}) {
    // The language is derived from the selector during a step, so setting the selector alone
    // changes nothing yet. A selector without a language of its own, such as 7, gives the default.
    e_->language_selector = sel;
    step();
    EXPECT_EQ(e_->language, lang) << sel;
  }
}

TEST_F(RunControlTest, SetCursorIsConfined) {
  boot(".era 2\n    end\n");
  auto write = [](const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  };
  write(base_ / "game" / "arrow.cur", test::pattern_cur(4, 4, 3, 1));
  // A valid cursor really exists outside the game folder, so refusing the paths that lead to it
  // shows confinement and not just a missing file.
  write(base_ / "outside.cur", test::pattern_cur(4, 4, 0, 0));
  const std::uint64_t gen = e_->cursor_generation;
  for (const char* bad : {"../outside", "/etc/passwd", "C:\\x", "..\\outside.cur"}) {
    EXPECT_FALSE(e_->set_cursor(bad, std::nullopt)) << bad;
  }
  // The explicit length of 6 keeps the zero byte inside the name; a plain literal would end at
  // "arr".
  EXPECT_FALSE(e_->set_cursor(std::string_view("arr\0ow", 6), std::nullopt));
  EXPECT_FALSE(e_->set_cursor("missing", std::nullopt));
  // Refused names leave both the generation and the present cursor untouched, so a host watching
  // the generation sees no change.
  EXPECT_EQ(e_->cursor_generation, gen);
  EXPECT_FALSE(e_->custom_cursor);
  // Spaces around the name are trimmed and the extension is supplied by the lookup.
  EXPECT_TRUE(e_->set_cursor("  arrow ", std::nullopt));
  ASSERT_TRUE(e_->custom_cursor);
  EXPECT_EQ(*e_->custom_cursor, load_cursor(test::pattern_cur(4, 4, 3, 1), std::nullopt));
  EXPECT_EQ(e_->status().hotspot_x, 3);
  EXPECT_EQ(e_->cursor_generation, gen + 1);
  // A hotspot override replaces the file's.
  EXPECT_TRUE(e_->set_cursor("arrow", std::make_pair(2, 2)));
  EXPECT_EQ(e_->status().hotspot_x, 2);
  EXPECT_EQ(e_->cursor_generation, gen + 2);
  // A file that is no cursor changes nothing.
  std::ofstream(base_ / "game" / "junk.cur") << "JUNK";
  EXPECT_FALSE(e_->set_cursor("junk", std::nullopt));
  EXPECT_EQ(e_->cursor_generation, gen + 2);
  EXPECT_TRUE(e_->set_cursor("", std::nullopt));
  EXPECT_FALSE(e_->custom_cursor);
  EXPECT_EQ(e_->cursor_generation, gen + 3);
}

TEST_F(RunControlTest, AnimatedCustomCursorIsStepped) {
  boot(".era 2\nloop:\n    jmp loop\n");
  // Rates in an ANI file count sixtieths of a second, so 3 and 6 mean 50 and 100 ms. The per-frame
  // rates take precedence over the header's 6, which would keep the first image up for 100 ms.
  const auto ani = test::gfx::ani_file(
      {.icons = {test::flat_cur(4, 4, 10), test::flat_cur(4, 4, 20)}, .header_rate = 6, .rates = {3, 6}});
  std::ofstream(base_ / "game" / "busy.ani", std::ios::binary)
      .write(reinterpret_cast<const char*>(ani.data()), static_cast<std::streamsize>(ani.size()));
  ASSERT_TRUE(e_->set_cursor("busy", std::nullopt));
  ASSERT_EQ(e_->custom_cursor->size(), 2u);
  // 50 ms then 100 ms, 150 in all.
  const std::pair<double, std::uint8_t> points[] = {{0.020, 10}, {0.040, 20}, {0.100, 10}};
  // The clock reads 20, 60 and 160 ms: first image, second image, then 10 ms into the next round.
  // Each image has a flat shade, so one byte of the frame identifies it.
  for (const auto& [dt, shade] : points) {
    step(dt);
    ASSERT_TRUE(e_->current_cursor_frame());
    EXPECT_EQ(e_->current_cursor_frame()->rgba[0], shade) << e_->clock_ms;
  }
}

TEST_F(RunControlTest, SystemButtonsCallTheirLabel) {
  boot(".era 2\n.point h\nloop:\n    jmp loop\nh:  add r7, r7, 1\n    ret\n");
  // Label numbers start at 1, so 1 means h, the script's first point. Its handler adds one to r7
  // and returns to the loop, making r7 the number of calls.
  e_->run.system_buttons[24] = {1, true};  // the right button
  step();
  e_->input.pointer_event(PointerEventKind::Press, 0, 0, kPointerRight);
  step();
  EXPECT_EQ(e_->vm->state().regs[7], 1);
  e_->run.system_buttons[24].enabled = false;
  // The button is still down from before; without this release the second press would not be a
  // fresh one, and the test would not show that the disabled entry is what stops the call.
  e_->input.pointer_event(PointerEventKind::Release, 0, 0, kPointerRight);
  e_->input.pointer_event(PointerEventKind::Press, 0, 0, kPointerRight);
  step();
  EXPECT_EQ(e_->vm->state().regs[7], 1);
}

// A slot record holding only values and a trailer with pc and music.
PendingLoad values_only_load(std::vector<std::int32_t> values, std::uint32_t pc, std::string bgm) {
  // The snapshot is left empty, which makes the restore take the variables from the slot's values
  // and the position and music from its trailer.
  PendingLoad load;
  load.slot.local_vars = std::move(values);
  load.slot.engine_state.emplace();
  load.slot.engine_state->pc = pc;
  load.slot.engine_state->bgm_name = std::move(bgm);
  return load;
}

TEST_F(RunControlTest, RestoreCallsThePartsInOrder) {
  boot(".era 2\n.point h\n    nop\nh:  end\n");
  PendingLoad load = values_only_load({5, 6, 7}, 36, "bgm01");
  // The label is called on top of the restored position: the call stack gets one entry that
  // returns to the saved pc, 36.
  load.after_load_label = 1;
  e_->waiting = true;
  play_named(e_->mixer, MixerChannel::Se, 3, "se01");
  // A leftover name in slot 1, where the saved music will not go, so only a full audio reset can
  // remove it.
  e_->audio.bgm_names[1] = "old";
  // An action and a layer before the load; the load holds no picture, so the layer stays, and no
  // text-UI part, so the text window is left as it is.
  e_->actions.push_step(0, ActionStep{action_step::Wait{10, 10}});
  e_->gfx.set_layer_image(4, "#FF00FF00", 0, 0, 10, true, nullptr);
  e_->text_ui.dialogue_raw = "before";
  // Compared after the restore to show that the text window was not even marked as changed.
  const std::uint64_t text_counter = e_->text_ui.change_counter;
  e_->reapply_after_restore(std::move(load));
  EXPECT_EQ(e_->text_ui.dialogue_raw, "before");
  EXPECT_EQ(e_->text_ui.change_counter, text_counter);
  EXPECT_EQ(e_->actions.entries_with_steps(), 0u);
  EXPECT_EQ(e_->gfx.layers.size(), 1u);
  // The audio was reset first, then the saved BGM started on slot 0 (recorded though no file holds it).
  EXPECT_EQ(e_->mixer.voice_list(100).total, 0u);
  EXPECT_EQ(e_->audio.bgm_names, (SlotNames{{0, "bgm01"}}));
  EXPECT_EQ(e_->audio.current_bgm_slot, 0);
  EXPECT_FALSE(e_->waiting);
  EXPECT_EQ(e_->vm->state().local_vars[2], 7);
  ASSERT_EQ(e_->vm->state().call_stack.size(), 1u);
  EXPECT_EQ(e_->vm->state().call_stack[0].return_ip, 36u);
  EXPECT_EQ(e_->vm->state().call_stack[0].kind, 1);

  // With a picture and a text-UI part: the picture is restored after the actions were emptied, the
  // text window shows the saved message; the VM comes from the snapshot.
  PendingLoad with_snapshot;
  with_snapshot.snapshot.emplace();
  // Captures the VM as the first restore left it, so the second restore has a complete state to
  // resume from.
  with_snapshot.snapshot->vm = VmSnapshot::capture(e_->vm->state());
  with_snapshot.snapshot->gfx.emplace().layers.resize(2);
  with_snapshot.snapshot->gfx->layers[1].layer = 7;
  with_snapshot.snapshot->text_ui.emplace().dialogue_raw = "again";
  with_snapshot.after_load_label = 9;  // does not resolve: dropped
  // Queued again, because the first restore emptied the actions and the check below would
  // otherwise prove nothing.
  e_->actions.push_step(1, ActionStep{action_step::Wait{10, 10}});
  e_->reapply_after_restore(std::move(with_snapshot));
  EXPECT_EQ(e_->actions.entries_with_steps(), 0u);
  EXPECT_EQ(e_->gfx.layers.size(), 2u);
  EXPECT_EQ(e_->text_ui.dialogue_raw, "again");
  EXPECT_EQ(e_->text_ui.message_box.dialogue, "again");
  EXPECT_TRUE(e_->vm->state().interrupt_stack.empty());
  EXPECT_TRUE(e_->audio.bgm_names.empty());  // no trailer: no music
}

}  // namespace
}  // namespace quibrel
