// The text window inside the engine: a game's messages wait for the player, the side effects of
// its calls reach the audio, the VM and the save data, and the game start fills its catalogue,
// fonts and translation index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "quibrel-engine/engine_fixture.h"
#include "quibrel-asm/assembler.h"
#include "quibrel-audio/audio_files.h"
#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-text/mini_ttf.h"

namespace quibrel {
namespace {

using test::EngineTest;

// Parent folders are created first, so a test can name a path such as voice/v001.wav in a game
// folder that has no voice folder yet. The stream is a temporary, so it is flushed and closed at
// the end of the statement and the bytes are on disk before an engine looks for them.
void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

// The engine pointer stays null until boot or the test itself assigns it. Tests that need extra
// files in the game folder skip boot, because those files must exist before start_game runs.
class TextUiEngine : public EngineTest {
 protected:
  // It has to return void, since ASSERT_TRUE leaves by a plain return. That return ends boot only,
  // not the test that called it.
  void boot(std::string_view src) {
    e_ = make_engine(write_game(src));
    ASSERT_TRUE(e_->start_game());
  }
  // Runs one frame of a sixtieth of a second. The result has two layers: the outer one says
  // whether the frame succeeded, the inner one whether the script is still going. A failed frame
  // also returns false, but the EXPECT inside has already reported it, so it can't pass for a
  // normal end of the script.
  bool step() {
    auto r = e_->step(1.0 / 60);
    EXPECT_TRUE(r);
    return r && *r;
  }
  // Both events are queued before the next step, so a single frame receives the whole click.
  void click() {
    e_->input.pointer_event(PointerEventKind::Press, 1, 1, kPointerLeft);
    e_->input.pointer_event(PointerEventKind::Release, 1, 1, kPointerLeft);
  }
  std::unique_ptr<QuibrelEngine> e_;
};

// Register r5 is the progress mark: 0 while the first message holds the script, 1 once it has been
// released, 2 after the second. Text ids follow the order of the .text lines from 0, so the
// speaker is 0 and the two messages are 1 and 2.
constexpr std::string_view kTwoLines = R"(.era 2
.encoding utf8
.text who "Mio"
.text one "First <color=#ff0000>line</color>."
.text two "Second line."
    push none
    push #who
    push #one
    push 0
    syscall text
    mov r5, 1
    push none
    push #who
    push #two
    push 0
    syscall text
    mov r5, 2
    end
)";

TEST_F(TextUiEngine, AMessageWaitsForTheClickAndAClickReleasesIt) {
  boot(kTwoLines);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(step());
  EXPECT_EQ(e_->vm->state().regs[5], 0);
  EXPECT_TRUE(e_->vm->paused_on_script_point());
  EXPECT_TRUE(e_->waiting);
  const TextUiState& ui = e_->text_ui;
  EXPECT_EQ(ui.message_box.speaker, "Mio");
  // The message box keeps the colour tags, while the backlog and the last message hold the text
  // without them.
  EXPECT_EQ(ui.message_box.dialogue, "First <color=#ff0000>line</color>.");
  EXPECT_EQ(ui.current_text_id, 1);
  ASSERT_EQ(ui.backlog.size(), 1u);
  EXPECT_EQ(ui.backlog.at(0).rendered_text, "First line.");
  ASSERT_TRUE(ui.last_message);
  EXPECT_EQ(*ui.last_message, (LastMessage{"Mio", "First line.", 1}));
  EXPECT_TRUE(ui.side_effects.empty());  // applied by the dispatcher
  // The line is marked read in the system data and kept as the last message.
  EXPECT_TRUE(e_->save.text_read(1));
  EXPECT_FALSE(e_->save.text_read(2));
  EXPECT_TRUE(e_->save.system_dirty);
  EXPECT_EQ(e_->save.last_message, "First line.");
  EXPECT_TRUE(e_->save.pending_save_point);
  // The first click shows the rest of the line, the second one goes on.
  click();
  EXPECT_TRUE(step());
  EXPECT_TRUE(ui.message_box.reveal.is_complete());
  EXPECT_EQ(e_->vm->state().regs[5], 0);
  click();
  EXPECT_TRUE(step());
  EXPECT_EQ(e_->vm->state().regs[5], 1);
  EXPECT_EQ(ui.message_box.dialogue, "Second line.");
  EXPECT_EQ(ui.backlog.size(), 2u);
}

TEST_F(TextUiEngine, ReadLinesAreSkippedInSkipMode) {
  boot(kTwoLines);
  e_->save.mark_text_read(1);
  e_->skip_mode = true;
  EXPECT_TRUE(step());  // the read line is shown whole and the script goes on in the next frame
  EXPECT_TRUE(e_->text_ui.current_line_already_read);
  EXPECT_TRUE(e_->text_ui.message_box.reveal.is_complete());
  EXPECT_FALSE(e_->vm->paused_on_script_point());
  EXPECT_TRUE(step());
  EXPECT_EQ(e_->vm->state().regs[5], 1);  // the unread one waits
  EXPECT_FALSE(e_->text_ui.current_line_already_read);
  EXPECT_TRUE(e_->vm->paused_on_script_point());
  EXPECT_FALSE(e_->text_ui.message_box.reveal.is_complete());
}

// The bundled demo waits at its title until Start is clicked; then its first scene plays and its
// first line waits.
TEST_F(TextUiEngine, TheDemoStartsAtItsTitleAndStopsAtItsFirstLine) {
  setenv("QUIBREL_TRACE", "0", 1);
  testing::internal::CaptureStderr();
  e_ = make_engine(std::filesystem::path(QUIBREL_SOURCE_DIR) / "demo");
  ASSERT_TRUE(e_->start_game());
  // Half a second of frames shows that the title holds without a script point.
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(step());
  EXPECT_FALSE(e_->vm->paused_on_script_point());
  // Unlike click(), press and release fall in separate frames here, and the position has to lie on
  // the Start button.
  e_->input.pointer_event(PointerEventKind::Press, 400, 432, kPointerLeft);
  EXPECT_TRUE(step());
  e_->input.pointer_event(PointerEventKind::Release, 400, 432, kPointerLeft);
  // The limit of 600 frames, ten seconds of game time, makes a demo that never reaches its line
  // fail instead of looping forever.
  for (int i = 0; i < 600 && !e_->vm->paused_on_script_point(); ++i) EXPECT_TRUE(step());
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(step());
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("QUIBREL_TRACE");
  EXPECT_TRUE(e_->started);
  EXPECT_TRUE(e_->vm->paused_on_script_point());
  EXPECT_NE(err.find("[quibrel-trace] text tid=3 name=\"Hana\" body=\"Hello! This is the quibrel demo game.\"\n"),
            std::string::npos)
      << err;
  // The upper 16 bits of an id are compared, so 0x00020005 would give 2 and fail.
  for (const std::uint32_t id : e_->diagnostics.unimplemented_syscalls) EXPECT_NE(id >> 16, 0x02u) << std::hex << id;
}

TEST_F(TextUiEngine, SideEffectsReachTheEngineInOrder) {
  // Nothing before SELECT holds the script, so one step applies all the earlier calls and their
  // effects can be checked together. r6 counts the runs of the decided label and r5 takes the
  // result of the selection.
  const auto dir = write_game(R"(.era 2
.encoding utf8
.text opt "Go"
.file voice "v001"
.point decided
    push 77
    syscall text_set_speed, 1
    push 0
    syscall enable_voice_cut, 1
    push #voice
    syscall text_voice_play, 1
    syscall 09:39, 0
    syscall select_begin, 0
    push #opt
    syscall select_add, 1
    push 0
    push @decided
    push 0
    syscall select_set_process, 3
    syscall SELECT, 0
    mov r5, r0
    end
decided:
    add r6, r6, 1
    ret
)");
  // Two channels of 44100 samples make one second of sound, far longer than a frame, so the voice
  // is still playing when it is checked after one step.
  const std::vector<std::int16_t> tone(2 * 44100, 1000);
  write_file(dir / "voice" / "v001.wav", test::make_wav_s16(2, 44100, tone));
  e_ = make_engine(dir);
  ASSERT_TRUE(e_->start_game());
  EXPECT_TRUE(step());
  EXPECT_EQ(e_->text_speed, 77);
  EXPECT_EQ(e_->save.system.settings_i32(28), 77);
  EXPECT_TRUE(e_->save.system_dirty);
  EXPECT_FALSE(e_->audio.stop_voices_on_advance);
  EXPECT_TRUE(e_->mixer.channel_is_playing(MixerChannel::Voice));
  EXPECT_EQ(e_->text_ui.pending_voice, std::optional<std::string>("v001"));
  EXPECT_FALSE(e_->history_skip);
  EXPECT_EQ(e_->vm->state().history_skip, 0);
  EXPECT_TRUE(e_->text_ui.choices_shown);
  EXPECT_TRUE(e_->text_ui.side_effects.empty());
  // Enter decides the first option: the decide label runs as an interrupt, then the index returns.
  e_->input.pressed[13] = e_->input.just_pressed[13] = 1;
  // The decision, the label and the rest of the script up to its end all run within this frame,
  // hence the false.
  EXPECT_FALSE(step());
  EXPECT_EQ(e_->vm->state().regs[6], 1);
  EXPECT_EQ(e_->vm->state().regs[5], 0);
  EXPECT_FALSE(e_->text_ui.choices_shown);
  // No message was shown.
  EXPECT_TRUE(e_->save.last_message.empty());
  EXPECT_FALSE(e_->save.pending_save_point);
}

TEST_F(TextUiEngine, GameStartFillsCatalogueFontsAndTranslationIndex) {
  const auto dir = write_game(".era 2\n.encoding utf8\n.text a \"Alpha\"\n.text b \"<color=#00ff00>Beta</color>\"\n    end\n");
  test::gfx::CatalogRecord r;
  r.name = "Box";
  r.image_file = "box_file";
  write_file(dir / "graphic.dat", test::gfx::graphic_dat({{r}}));
  test::MiniFace face;
  face.glyphs = {{}, {0, 0, 500, 500, 600}};
  face.cmaps = {{3, 1, {{U'A', 1}}}};
  write_file(dir / "fonts" / "mini.ttf", test::write_mini_ttf(face));
  // These four bytes are no font. The file must be refused with a log line that names it, while
  // start_game still succeeds.
  write_file(dir / "broken.ttf", {'n', 'o', 'p', 'e'});
  e_ = make_engine(dir);
  // Counted before the start, so the check holds whatever fonts the engine already has; a rise of
  // exactly one means only mini.ttf was added.
  const std::size_t fonts_before = e_->text_ui.fonts.fonts.size();
  ASSERT_TRUE(e_->start_game());
  // The record is named "Box", so the lookup ignores case.
  EXPECT_TRUE(e_->text_ui.catalog.lookup("box"));
  ASSERT_EQ(e_->text_ui.fonts.fonts.size(), fonts_before + 1);
  EXPECT_TRUE(e_->text_ui.fonts.fonts.back().preferred);
  EXPECT_EQ(e_->text_ui.fonts.fonts.back().style, 0);
  bool refused_logged = false;
  for (const auto& l : log_->lines) refused_logged |= l.text.find("broken.ttf") != std::string::npos;
  EXPECT_TRUE(refused_logged);
  // Entries stand in text id order with their tags removed.
  EXPECT_EQ(e_->text_ui.translation.source_texts, (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST_F(TextUiEngine, FavouriteOfTheLastMessage) {
  boot(R"(.era 2
.encoding utf8
.text who "Mio"
.text line "A <color=#123456>line</color> worth keeping."
.file voice "v002"
    push 9
    syscall fav_add
    mov r4, r0
    push #voice
    push #who
    push #line
    push 0
    syscall text_w, 4
    push 3
    syscall fav_add
    mov r5, r0
    end
)");
  EXPECT_TRUE(step());   // text_w goes on in the next frame
  EXPECT_FALSE(step());  // and the script ends
  EXPECT_EQ(e_->vm->state().regs[4], 1);
  EXPECT_EQ(e_->vm->state().regs[5], 2);
  ASSERT_EQ(e_->utility.favorites.size(), 2u);
  // The first fav_add ran before any message, so only its number is filled in and the strings are
  // empty.
  EXPECT_EQ(e_->utility.favorites[0], (FavoriteEntry{9, "", "", "", 0}));
  // The second one takes voice, text and speaker from the message just shown, with the colour tags
  // stripped.
  EXPECT_EQ(e_->utility.favorites[1], (FavoriteEntry{3, "v002", "A line worth keeping.", "Mio", 0}));
}

}  // namespace
}  // namespace quibrel
