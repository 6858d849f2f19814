// One frame of the message box: the typewriter tick and the drawing of a 3-line Japanese message
// (26 px, outline) into a 1280 x 720 frame with warm caches, in the frame where the reveal reaches
// a click wait, so that the frontier is still fading and the marker is shown; and, for comparison,
// the same message fully revealed and drawn without a tick.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "quibrel-text/font_manager.h"
#include "quibrel-text/message_box.h"

namespace {

using namespace quibrel::text;

constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// About 75 characters with a ruby, a colour tag and a click wait before the last clause.
constexpr const char* kMessage =
    "今日は朝から雨が降っていたので、<r=かさ>傘</r>を持って駅まで歩いた。"
    "<color=#ffd040>約束の時間</color>にはまだ早かったけれど、彼女はもう改札の前で待っていて、<w>"
    "私を見つけると小さく手を振った。";

constexpr double kFrame = 1.0 / 60.0;

std::unique_ptr<FontManager> cjk_manager() {
  auto fm = std::make_unique<FontManager>();
  std::ifstream in(kCjkFont, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!fm->add_font_bytes("NotoSansCJK-Regular.ttc", std::move(bytes), 0, true, 0)) return nullptr;
  return fm;
}

struct Scene {
  std::unique_ptr<FontManager> fonts;
  MessageBox box;
  quibrel::Framebuffer frame{1280, 720};
};

// The box with the message, the reveal one character short of the click wait, caches warm.
bool make_scene(benchmark::State& state, Scene& s) {
  s.fonts = cjk_manager();
  if (!s.fonts) {
    state.SkipWithError("NotoSansCJK-Regular.ttc not available");
    return false;
  }
  s.box.dialogue_rect = {200, 540, 880, 160};
  s.box.start_message(*s.fonts, "<r=かのじょ>彼女</r>", kMessage);
  if (s.box.dialogue_layout.line_count != 3 || s.box.dialogue_layout.waits.size() != 1) {
    state.SkipWithError("the message is not three lines with one wait");
    return false;
  }
  s.box.reveal.revealed = static_cast<float>(s.box.dialogue_layout.waits[0].reveal_index) - 1.0f;
  RevealState warm = s.box.reveal;
  warm.tick(s.box.dialogue_layout, kFrame);
  warm.complete();
  MessageBox done = s.box;
  done.reveal = warm;
  done.render(s.frame, *s.fonts);
  return true;
}

void message_frame_3line_ja(benchmark::State& state) {
  Scene s;
  if (!make_scene(state, s)) return;
  const RevealState before = s.box.reveal;
  for (auto _ : state) {
    s.box.reveal = before;
    s.box.reveal.tick(s.box.dialogue_layout, kFrame);
    s.box.render(s.frame, *s.fonts);
    benchmark::DoNotOptimize(s.frame.pixels.data());
  }
  if (!s.box.reveal.waiting_for_click || !s.box.marker_shown() || !(s.box.reveal.fade_carry < 0.5f)) {
    state.SkipWithError("the frame does not show a fading frontier and the marker");
  }
}

void message_static_3line_ja(benchmark::State& state) {
  Scene s;
  if (!make_scene(state, s)) return;
  s.box.reveal.complete();
  for (auto _ : state) {
    s.box.render(s.frame, *s.fonts);
    benchmark::DoNotOptimize(s.frame.pixels.data());
  }
}

}  // namespace

BENCHMARK(message_frame_3line_ja)->Unit(benchmark::kMicrosecond);
BENCHMARK(message_static_3line_ja)->Unit(benchmark::kMicrosecond);
