// The text window's script calls on the paths a game takes every line and every frame: a 3-line
// Japanese message through the text call (fetch, read check, backlog entry, layout with warm glyph
// caches), and the choice wait polled once a frame with the pointer moving over four options.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-script/test_game.h"

namespace {

using namespace quibrel;

constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Hands every call to the text window; the side effects are dropped.
FunctionSyscallHandler dispatching(TextUiState& ui, const TextSyscallEnv& env) {
  return FunctionSyscallHandler([&ui, &env](VmContext& ctx) -> Result<SyscallControl> {
    SyscallControl c = ui.dispatch_syscall(ctx, env);
    ui.side_effects.clear();
    return c;
  });
}

// One text_w a run: the message is shown and the script goes on in the next frame.
constexpr std::string_view kMessages = R"(.era 2
.encoding utf8
.text who "ミオ"
.text line "今日は朝から雨が降っていたので、<r=かさ>傘</r>を持って駅まで歩いた。<color=#ffd040>約束の時間</color>にはまだ早かったけれど、彼女はもう改札の前で待っていて、私を見つけると小さく手を振った。"
loop:
    push none
    push #who
    push #line
    push 0
    syscall text_w, 4
    jmp loop
)";

void BM_TextMessageCall(benchmark::State& state) {
  TextUiState ui(1280, 720, TextEncoding::Utf8);
  // The message box of the text library's layout benchmark: 700 px wide, 26 px type.
  ui.box_rects[0] = ui.message_box.dialogue_rect = PixelRect{290, 540, 700, 160};
  ui.message_box.line_spacing = 6;
  std::ifstream in(kCjkFont, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!ui.fonts.add_font_bytes("NotoSansCJK-Regular.ttc", std::move(bytes), 0, true, 0)) {
    return state.SkipWithError("NotoSansCJK-Regular.ttc not available");
  }
  auto vm = std::make_unique<Vm>(test::load_script_or_die(kMessages));
  TextSyscallEnv env;
  FunctionSyscallHandler handler = dispatching(ui, env);
  benchmark::DoNotOptimize(vm->run_main(kMainBudget, handler));  // warms the glyph cache
  if (ui.message_box.dialogue_layout.line_count != 3) state.SkipWithError("the message is not three lines long");
  for (auto _ : state) benchmark::DoNotOptimize(vm->run_main(kMainBudget, handler));
}
BENCHMARK(BM_TextMessageCall)->Unit(benchmark::kMicrosecond);

constexpr std::string_view kChoices = R"(.era 2
.encoding utf8
.text a "North"
.text b "East"
.text c "South"
.text d "West"
    syscall select_begin, 0
    push #a
    syscall select_add, 1
    push #b
    syscall select_add, 1
    push #c
    syscall select_add, 1
    push #d
    syscall select_add, 1
    syscall SELECT, 0
    end
)";

void BM_ChoiceWaitFrame(benchmark::State& state) {
  TextUiState ui(1280, 720, TextEncoding::Utf8);
  auto vm = std::make_unique<Vm>(test::load_script_or_die(kChoices));
  TextSyscallEnv env;
  FunctionSyscallHandler handler = dispatching(ui, env);
  benchmark::DoNotOptimize(vm->run_main(kMainBudget, handler));
  if (ui.choices.size() != 4 || !ui.choices_shown) return state.SkipWithError("the list is not shown");
  // The pointer sweeps up and down over the list, so the hover changes now and then.
  const std::int32_t top = ui.choices.front().rect.y, bottom = ui.choices.back().rect.y + ui.choices.back().rect.height;
  std::int32_t y = top, step = 7;
  env.input.x = ui.choices.front().rect.x + 10;
  for (auto _ : state) {
    y += step;
    if (y < top || y >= bottom) step = -step, y += 2 * step;
    env.input.y = y;
    env.input.dy = step;
    benchmark::DoNotOptimize(vm->run_main(kMainBudget, handler));
  }
}
BENCHMARK(BM_ChoiceWaitFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
