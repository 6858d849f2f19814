// Test fixtures of the engine's save data: a scene with a fixed picture for the save-state
// operations outside an engine, and engines running assembled games on a temp save folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quibrel-engine/engine_fixture.h"
#include "quibrel-engine/engine.h"
#include "quibrel-engine/save_sys/save_state.h"
#include "quibrel-save/slot_files.h"

namespace quibrel::test {

// A picture whose pixel (x, y) is (x, y, x + y, 255), and the parts a test gives it.
class FixedScene final : public SaveScene {
 public:
  FixedScene(std::uint32_t w = 64, std::uint32_t h = 48) : frame_(w, h) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = frame_.row(y) + 4 * x;
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = static_cast<std::uint8_t>(x + y);
      }
    }
  }
  const Framebuffer& frame() const override { return frame_; }
  std::optional<GfxSnapshot> gfx_snapshot() const override { return gfx; }
  std::optional<TextUiSnapshot> text_ui_snapshot() const override { return text_ui; }
  Framebuffer& picture() { return frame_; }

  std::optional<GfxSnapshot> gfx;
  std::optional<TextUiSnapshot> text_ui;

 private:
  Framebuffer frame_;
};

// An engine on a game assembled from `qasm`, with the save folder base_/"save".
class SaveGameTest : public EngineTest {
 protected:
  void boot(std::string_view qasm) {
    e_ = make_engine(write_game(qasm));
    ASSERT_TRUE(e_);
    ASSERT_TRUE(e_->start_game());
  }
  // A new engine on the same game and save folder, started.
  void restart() {
    e_.reset();
    e_ = make_engine(base_ / "game");
    ASSERT_TRUE(e_);
    ASSERT_TRUE(e_->start_game());
  }
  // One frame; false once the game has ended.
  bool step(double dt = 0.016) {
    auto r = e_->step(dt);
    EXPECT_TRUE(r) << r.error().fmt();
    return r && *r;
  }
  // Steps until the script ends (at most `frames` frames).
  void finish(int frames = 50) {
    for (int i = 0; i < frames && e_->started; ++i) step();
  }
  std::int32_t reg(std::size_t n) const { return e_->vm->state().regs.at(n); }
  std::filesystem::path save_dir() const { return base_ / "save"; }
  std::optional<SlotSave> slot(std::int32_t n) const {
    auto r = load_slot_file(e_->save.folder, n);
    if (!r || !*r) return std::nullopt;
    return std::move(*r).value();
  }

  std::unique_ptr<QuibrelEngine> e_;
};

}  // namespace quibrel::test
