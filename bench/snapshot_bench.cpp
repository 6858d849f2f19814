// A whole engine snapshot at the sizes of a late-era game (256 registers, 1024 locals, 4096 temps,
// 64 layers, a 300-entry backlog held as its JSON text): the blob encode and decode a save and a
// load run, the VM capture and the whole save point (VM and graphics) taken before every message,
// and the save record a save makes of that point with the thumbnail of the frame.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/save_sys/save_state.h"
#include "quibrel-engine/snapshot/blob.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-script/test_game.h"
#include "quibrel-vm/vm.h"

namespace {

using namespace quibrel;

// A backlog's own JSON text, 300 entries of a Japanese message each.
std::string backlog_text() {
  record_json::Writer w;
  w.begin_object();
  w.key("capacity"); w.integer(256);
  w.key("next_serial"); w.integer(300);
  w.key("entries");
  w.begin_array();
  for (int i = 1; i <= 300; ++i) {
    const std::string line = "「今日はいい天気ですね。どこかへ出かけましょうか？」" + std::to_string(i);
    w.begin_object();
    w.key("serial"); w.integer(i);
    w.key("text_id"); w.integer(1000 + i);
    w.key("speaker"); w.string("アリス");
    w.key("raw_text"); w.string(line + "\\n<r>");
    w.key("rendered_text"); w.string(line);
    w.key("translated_text"); w.null();
    w.key("voice_cue"); w.string("v_alice_" + std::to_string(i));
    w.key("read"); w.boolean(i % 3 != 0);
    w.end_object();
  }
  w.end_array();
  w.key("read_text_ids"); w.begin_array();
  for (int i = 0; i < 300; ++i) w.integer(1000 + i);
  w.end_array();
  w.end_object();
  return w.take();
}

FullEngineSnapshot late_era_snapshot() {
  std::mt19937 rng(3);
  auto small = [&] { return static_cast<std::int32_t>(rng() % 2000) - 100; };
  FullEngineSnapshot s;
  VmSnapshot& vm = s.vm;
  vm.pc = 0x12345;
  vm.era = ScriptEra::Era3b;
  vm.eval_stack = {1, 2, 3, 4, 5, 6};
  vm.regs.resize(256);
  vm.local_vars.resize(1024);
  vm.temp_arr.resize(4096);
  for (auto* list : {&vm.regs, &vm.local_vars, &vm.temp_arr}) {
    for (auto& v : *list) v = rng() % 4 == 0 ? static_cast<std::int32_t>(rng()) : small();
  }
  vm.frame_stack = {0, 16, 32};
  vm.mem_values.assign(256, 7);
  vm.string_vars.assign(32, "");
  vm.string_vars[0] = "主人公";
  vm.call_stack.assign(8, CallFrame{0x4000, 0, 0});
  vm.memory_stack = {{1, 2, 3}, {}};
  vm.message_queue.handler_ip = 0x800;
  GfxSnapshot gfx;
  for (int i = 0; i < 64; ++i) {
    LayerSnapshot l;
    l.layer = 100 + i;
    l.filename = "cg/ev" + std::to_string(i);
    l.priority = 1000 + i;
    l.visible = true;
    l.x = static_cast<float>(rng() % 1280) + 0.5f;
    l.y = static_cast<float>(rng() % 720);
    l.pivot_x = 640;
    l.pivot_y = 360;
    l.color_argb = 0xFFFFFFFFu;
    l.rotate_xyz = {0, 0, static_cast<std::int32_t>(rng() % 360)};
    if (i % 4 == 0) l.ani_name = "fade";
    gfx.layers.push_back(l);
  }
  s.gfx = gfx;
  TextUiSnapshot ui;
  ui.speaker = "アリス";
  ui.dialogue_raw = "「今日はいい天気ですね。」";
  ui.font_size = 26;
  ui.ruby_size = 13;
  for (int i = 0; i < 16; ++i) ui.color_slots[i] = {{255, 255, 255, 255}, {0, 0, 0, 255}, 0};
  ui.backlog_json = backlog_text();
  for (int i = 0; i < 40; ++i) ui.tips.entries[i] = {"用語" + std::to_string(i), "説明文です。", false};
  s.text_ui = ui;
  return s;
}

void BM_EncodeSnapshotBlob(benchmark::State& state) {
  const FullEngineSnapshot s = late_era_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    SlotSave slot = encode_snapshot_blob(s, 0, 0, std::nullopt, 1, "title", "bgm01", true);
    bytes = slot.snapshot.size();
    benchmark::DoNotOptimize(slot);
  }
  state.counters["blob_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeSnapshotBlob)->Unit(benchmark::kMillisecond);

void BM_DecodeSnapshotBlob(benchmark::State& state) {
  const SlotSave slot = encode_snapshot_blob(late_era_snapshot(), 0, 0, std::nullopt, 1, "title", "bgm01", true);
  for (auto _ : state) {
    auto s = decode_snapshot_blob(slot);
    if (!s) {
      state.SkipWithError("the blob does not decode");
      return;
    }
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DecodeSnapshotBlob)->Unit(benchmark::kMillisecond);

constexpr std::uint32_t kW = 1280, kH = 720;

// A 1280 x 720 screen of 64 layers, as in a late-era game: a full-screen background and 63
// pictures placed above it.
class BenchScene final : public SaveScene {
 public:
  BenchScene() : gfx_(kW, kH), frame_(kW, kH) {
    gfx_.layer_from_image(100, picture(kW, kH, 0xFF304050), 1000);
    for (std::int32_t i = 1; i < 64; ++i) {
      const auto side = static_cast<std::uint32_t>(32 + 4 * i);
      gfx_.layer_from_image(100 + i, picture(side, side, 0xFF000000u | (0x030507u * static_cast<std::uint32_t>(i))),
                            1000 + i);
      gfx_.set_layer_position(100 + i, 17 * i, 9 * i, true);
    }
    gfx_.render(frame_);
  }
  const Framebuffer& frame() const override { return frame_; }
  std::optional<GfxSnapshot> gfx_snapshot() const override { return gfx_.snapshot(); }
  std::optional<TextUiSnapshot> text_ui_snapshot() const override { return std::nullopt; }

 private:
  static gfx::SharedSurface picture(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
    return gfx::share(gfx::ImageSurface::filled(w, h, gfx::argb_to_pixel(argb)));
  }
  GfxState gfx_;
  Framebuffer frame_;
};

// Inside a text call of a late-era script, as the dispatcher is: `setup` once, then `body` for
// every iteration.
template <class Setup, class Body>
void inside_a_text_call(benchmark::State& state, Setup setup, Body body) {
  const auto g = test::assemble_or_die(".era 3b\n    push 1\n    push 2\n    syscall 02:02, 2\n    end\n");
  auto fs = test::game_source(g);
  auto script = load_script(*fs);
  if (!script) {
    state.SkipWithError("script does not load");
    return;
  }
  Vm vm(std::move(script).value());
  struct Handler final : SyscallHandler {
    benchmark::State* bench;
    Setup* before;
    Body* run;
    Result<SyscallControl> handle_syscall(VmContext& ctx) override {
      (*before)(ctx);
      for (auto _ : *bench) (*run)(ctx);
      return SyscallControl::continue_void();
    }
  } h;
  h.bench = &state;
  h.before = &setup;
  h.run = &body;
  auto r = vm.run_main(kMainBudget, h);
  benchmark::DoNotOptimize(r);
}

// The VM part of the save point taken before each message, inside the text call's handler.
void BM_SavePointVmCapture(benchmark::State& state) {
  inside_a_text_call(
      state, [](const VmContext&) {},
      [](const VmContext& ctx) { benchmark::DoNotOptimize(VmSnapshot::from_context_at_call(ctx)); });
}
BENCHMARK(BM_SavePointVmCapture)->Unit(benchmark::kMicrosecond);

// The whole save point taken before each message: the VM at the call, the graphics state's 64
// layers and the music's name.
void BM_SavePointCapture(benchmark::State& state) {
  const BenchScene scene;
  inside_a_text_call(
      state, [](const VmContext&) {},
      [&](const VmContext& ctx) {
        benchmark::DoNotOptimize(capture_pending_save_point(ctx, scene, std::string("bgm01")));
      });
}
BENCHMARK(BM_SavePointCapture)->Unit(benchmark::kMicrosecond);

// What a save makes of the save point taken before the message: the 128 x 72 thumbnail of the
// 1280 x 720 frame and the slot record with its blob.
void BM_SaveRecordFromSavePoint(benchmark::State& state) {
  const BenchScene scene;
  SaveState save;
  inside_a_text_call(
      state,
      [&](const VmContext& ctx) {
        save.pending_save_point = capture_pending_save_point(ctx, scene, std::string("bgm01"));
      },
      [&](const VmContext&) { benchmark::DoNotOptimize(save.capture_save_record(scene)); });
}
BENCHMARK(BM_SaveRecordFromSavePoint)->Unit(benchmark::kMicrosecond);

}  // namespace
