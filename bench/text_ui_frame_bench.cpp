// The text window's part of a frame at 1280 x 720: its drawing over the scene (a window frame, a
// 3-line Japanese message, 3 choices and a button group of 6 elements, caches warm), and its
// update in a frame in which nothing changes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-gfx/colour.h"

namespace {

using namespace quibrel;

constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr std::uint32_t kW = 1280, kH = 720;

constexpr const char* kMessage =
    "今日は朝から雨が降っていたので、<r=かさ>傘</r>を持って駅まで歩いた。"
    "<color=#ffd040>約束の時間</color>にはまだ早かったけれど、彼女はもう改札の前で待っていて、"
    "私を見つけると小さく手を振った。";

// A sheet of three 120 x 40 cells.
gfx::SharedSurface button_sheet() {
  gfx::ImageSurface img = gfx::ImageSurface::filled(360, 40, gfx::argb_to_pixel(0xC0304060u));
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 120; x < 360; ++x) img.set_pixel(x, y, gfx::argb_to_pixel(x < 240 ? 0xE0406080u : 0xFF6080A0u));
  }
  return gfx::share(std::move(img));
}

// Null when the face is missing.
std::unique_ptr<TextUiState> scene(benchmark::State& state) {
  auto ui = std::make_unique<TextUiState>(kW, kH, TextEncoding::Utf8);
  std::ifstream in(kCjkFont, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!ui->fonts.add_font_bytes("NotoSansCJK-Regular.ttc", std::move(bytes), 0, true, 0)) {
    state.SkipWithError("NotoSansCJK-Regular.ttc not available");
    return nullptr;
  }
  text::MessageBox& box = ui->message_box;
  box.dialogue_rect = {200, 540, 880, 160};
  box.speaker_pos = {216, 500};
  ui->base_frame = gfx::share(gfx::ImageSurface::filled(960, 210, gfx::argb_to_pixel(0xC0182030u)));
  ui->base_frame_pos = {160, 500};
  box.start_message(ui->fonts, "<r=かのじょ>彼女</r>", kMessage);
  box.reveal.complete();
  for (const char* text : {"駅へ向かう", "傘を返す", "もう少し待つ"}) {
    ChoiceEntry c;
    c.text = c.display_text = text;
    ui->choices.push_back(std::move(c));
  }
  ui->layout_choices();
  ui->choices_shown = true;
  ui->hovered_choice = 1;
  TextWindow& w = ui->windows[0];
  w.initialized = w.shown = true;
  w.priority = 1000;
  const gfx::SharedSurface sheet = button_sheet();
  for (std::int32_t i = 0; i < 6; ++i) {
    WindowElement& el = w.elements[i];
    el.id = i;
    el.x = 1100;
    el.y = 40 + 50 * i;
    el.set_image(sheet);
  }
  return ui;
}

void text_ui_draw_frame(benchmark::State& state) {
  std::unique_ptr<TextUiState> ui = scene(state);
  if (!ui) return;
  Framebuffer frame(kW, kH);
  ui->draw(frame, {});  // warm
  for (auto _ : state) {
    ui->draw(frame, {});
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}
BENCHMARK(text_ui_draw_frame)->Unit(benchmark::kMicrosecond);

// The line shown whole and waiting, the marker off, the pointer over none of the buttons.
void text_ui_update_no_change(benchmark::State& state) {
  std::unique_ptr<TextUiState> ui = scene(state);
  if (!ui) return;
  ui->choices_shown = false;
  ui->message_box.marker_enabled = false;
  InputEdges in;
  in.x = 10;
  in.y = 10;
  ui->update(in, 1000.0 / 60);
  const std::uint64_t counter = ui->change_counter;
  for (auto _ : state) {
    ui->update(in, 1000.0 / 60);
    benchmark::DoNotOptimize(ui->change_counter);
  }
  if (ui->change_counter != counter) state.SkipWithError("the update changed something");
}
BENCHMARK(text_ui_update_no_change)->Unit(benchmark::kNanosecond);

}  // namespace
