// A whole engine playing an assembled game with sound: the music starts, a sound effect plays and
// the script waits for it, and the mix pulled frame by frame is what a player hears.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "quibrel-audio/audio_files.h"
#include "quibrel-engine/engine_fixture.h"

namespace quibrel {
namespace {

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> sine_wav(std::size_t frames, double hz, double amplitude) {
  std::vector<std::int16_t> s(frames * 2);
  for (std::size_t k = 0; k < frames; ++k) {
    s[2 * k] = s[2 * k + 1] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * k / 44100.0)));
  }
  return test::make_wav_s16(2, 44100, s);
}

constexpr std::string_view kGame = R"(.era 2
.file music "theme"
.file click "click"
    push 0                      ; sound: slot, file, flags (loop), fade, three more
    push #music
    push 1
    push 0
    push 0
    push 0
    push 0
    syscall 04:00, 7
    push #click                 ; se_play_ex: file, flags (wait), fade
    push 2
    push 0
    syscall 05:02, 3
    mov r5, 1
loop:
    jmp loop
)";

class SoundGame : public test::EngineTest {};

TEST_F(SoundGame, MusicAndAWaitedSoundEffect) {
  const auto dir = write_game(kGame);
  write_bytes(dir / "bgm" / "theme.wav", sine_wav(22050, 441, 8000));  // half a second, looping
  write_bytes(dir / "se" / "click.wav", sine_wav(2000, 2205, 8000));   // 45 ms
  auto e = make_engine(dir);
  ASSERT_TRUE(e->start_game());

  std::vector<std::int16_t> frame(2 * 735);  // 1/60 s at 44.1 kHz
  std::vector<int> waited;                   // per frame: 1 while the script waits for the click
  std::vector<double> rms;
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(e->step(1.0 / 60));
    waited.push_back(e->audio_wait ? 1 : 0);
    e->mixer.mix(frame);
    double sum = 0;
    for (std::int16_t v : frame) sum += static_cast<double>(v) * v;
    rms.push_back(std::sqrt(sum / static_cast<double>(frame.size())));
  }
  // 45 ms ends within the third pull of 16.7 ms: the call waits in frames 0 to 2 and returns in
  // frame 3.
  EXPECT_EQ(std::vector<int>(waited.begin(), waited.begin() + 5), (std::vector<int>{1, 1, 1, 0, 0}));
  EXPECT_EQ(e->vm->state().regs[5], 1);
  // Music and click together, then the music alone, never silent.
  EXPECT_GT(rms[0], rms[10] * 1.2);
  for (double r : rms) EXPECT_GT(r, 3000.0);
  EXPECT_EQ(e->audio.current_bgm(), "theme");
  EXPECT_FALSE(e->mixer.channel_is_playing(MixerChannel::Se));
  // Nothing was missing: every sound was found under its folder.
  EXPECT_TRUE(e->diagnostics.missing_resource_ring.empty());
}

// A spoken line: the message's voice plays, the click that ends the line stops it, and a click on
// the line in the history view plays it again.
constexpr std::string_view kSpokenLine = R"(.era 3a
.encoding utf8
.file line "hello"
.text who "Mio"
.text say "Hi."
main:
    push #line
    push #who
    push #say
    push 0
    syscall text, 4
    push 0                      ; history_init: the whole screen
    push 0
    push 64
    push 48
    push 0
    push 0
    push 0
    push 0xFFFFFF
    push 0xFFFF00
    syscall history_init, 9
    syscall history_begin, 0
    mov r5, 1
loop:
    jmp loop
)";

TEST_F(SoundGame, AMessagesVoicePlaysAndTheHistoryViewPlaysItAgain) {
  const auto dir = write_game(kSpokenLine);
  write_bytes(dir / "voice" / "hello.wav", sine_wav(44100, 441, 8000));  // one second
  auto e = make_engine(dir);
  ASSERT_TRUE(e->start_game());
  auto click = [&](std::int32_t x, std::int32_t y) {
    e->input.pointer_event(PointerEventKind::Press, x, y, kPointerLeft);
    e->input.pointer_event(PointerEventKind::Release, x, y, kPointerLeft);
  };
  ASSERT_TRUE(e->step(1.0 / 60));
  EXPECT_TRUE(e->mixer.channel_is_playing(MixerChannel::Voice));
  // The first click shows the rest of the line, the second ends it and its voice.
  for (int i = 0; i < 2; ++i) {
    click(5, 5);
    ASSERT_TRUE(e->step(1.0 / 60));
  }
  ASSERT_EQ(e->vm->state().regs[5], 1);
  ASSERT_TRUE(e->text_ui.history_open);
  EXPECT_FALSE(e->mixer.channel_is_playing(MixerChannel::Voice));
  // The view of 64 x 64 shows its one line of 88 from the end: the line lies under the pointer.
  click(5, 5);
  ASSERT_TRUE(e->step(1.0 / 60));
  EXPECT_EQ(e->text_ui.hovered_history_line, 0u);
  EXPECT_TRUE(e->mixer.channel_is_playing(MixerChannel::Voice));
  EXPECT_TRUE(e->diagnostics.missing_resource_ring.empty());
}

}  // namespace
}  // namespace quibrel
