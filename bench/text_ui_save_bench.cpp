// The text window's save point and its text-layout export: the capture (with the backlog's JSON)
// taken before every message, written as the snapshot's JSON; its restore at a load; and the
// blocks of a message, four choices and an open history page as the host copies them out.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "quibrel-core/record_json.h"
#include "quibrel-engine/text_ui_sys/layout_blocks.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"

namespace {

using namespace quibrel;

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A window after a long session: a full backlog, some colour slots and tips, a message on screen.
void fill(TextUiState& ui) {
  for (int i = 0; i < 300; ++i) {
    text::BacklogEntry e;
    e.speaker = "Sora";
    e.raw_text = "The tide came in slowly, and the gulls went quiet over the harbour, line " + std::to_string(i);
    e.rendered_text = e.raw_text;
    ui.backlog.push(std::move(e), i, i % 3 == 0);
  }
  for (int i = 0; i < 8; ++i) ui.color_slots[i] = {{255, 0, 0, 255}, {0, 0, 0, 255}, i};
  for (int i = 0; i < 32; ++i) ui.tips.entries[i] = {"term" + std::to_string(i), "A short explanation", false};
  ui.speaker = "Sora";
  ui.dialogue_raw = "The tide came in slowly.";
}

void BM_CaptureSnapshotJson(benchmark::State& state) {
  TextUiState ui(1280, 720, TextEncoding::Utf8);
  fill(ui);
  for (auto _ : state) {
    record_json::Writer w;
    ui.capture_snapshot().to_json(w);
    benchmark::DoNotOptimize(w.take());
  }
}
BENCHMARK(BM_CaptureSnapshotJson);

void BM_RestoreSnapshot(benchmark::State& state) {
  TextUiState from(1280, 720, TextEncoding::Utf8);
  fill(from);
  const TextUiSnapshot s = from.capture_snapshot();
  TextUiState ui(1280, 720, TextEncoding::Utf8);
  for (auto _ : state) {
    ui.restore_snapshot(s, nullptr);
    benchmark::DoNotOptimize(ui.change_counter);
  }
}
BENCHMARK(BM_RestoreSnapshot);

void BM_MessageBlocks(benchmark::State& state) {
  if (!std::filesystem::exists(kDejaVuSans)) {
    state.SkipWithError("DejaVu Sans not installed");
    return;
  }
  TextUiState ui(1280, 720, TextEncoding::Utf8);
  std::ifstream in(kDejaVuSans, std::ios::binary);
  (void)ui.fonts.add_font_bytes("DejaVu Sans", {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()},
                                0, true, 0);
  fill(ui);
  ui.message_box.start_message(ui.fonts, "Sora", "The tide came in slowly, and the gulls went quiet over the harbour.");
  ui.message_box.reveal.complete();
  for (int i = 0; i < 4; ++i) {
    ChoiceEntry c;
    c.text = c.display_text = "Walk along the shore " + std::to_string(i);
    c.rect = {440, 200 + 80 * i, 400, 60};
    ui.choices.push_back(std::move(c));
  }
  ui.choices_shown = true;
  ui.history_open = true;
  ui.history_scroll = ui.history_max_scroll();
  for (auto _ : state) {
    text::TextLayoutRecorder r;
    r.canvas_width = 1280;
    r.canvas_height = 720;
    layout_message_blocks(ui, r);
    benchmark::DoNotOptimize(r.blocks.data());
  }
}
BENCHMARK(BM_MessageBlocks);

}  // namespace
