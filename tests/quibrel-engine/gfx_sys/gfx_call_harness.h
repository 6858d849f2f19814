// Graphics calls as a script makes them: a small assembled program run by a VM whose handler hands
// every call to gfx_syscall on a test-owned graphics state, with in-memory game files. A test reads
// the answers, the graphics state, the registers and the frame variables afterwards.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gfx_sys_fixture.h"
#include "quibrel-engine/gfx_sys/dispatch.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-script/test_game.h"
#include "quibrel-vm/vm.h"

namespace quibrel::test {

// One call: the catalogue name (or "GG:NN"), the arguments a0, a1, ... (as many as the argc word
// says), the era directive, and the FILE.DAT and TEXT.DAT entries (#f0, #f1, ... and #t0, ...).
struct GfxCall {
  std::string_view name;
  std::vector<std::int32_t> args;
  std::string_view era = "2";
  std::vector<std::string> files{};
  std::vector<std::string> texts{};
};

// The source of a one-call program: `enter 8` gives it eight frame variables (absolute indices
// 1 to 8), then the pushes, the call and the end.
inline std::string one_call_source(const GfxCall& c) {
  std::string s = fmt::format(".era {}\n", c.era);
  for (std::size_t i = 0; i < c.files.size(); ++i) s += fmt::format(".file f{} \"{}\"\n", i, c.files[i]);
  for (std::size_t i = 0; i < c.texts.size(); ++i) s += fmt::format(".text t{} \"{}\"\n", i, c.texts[i]);
  s += "main:\n    enter 8\n";
  for (const std::int32_t a : c.args) s += fmt::format("    push {}\n", a);
  s += fmt::format("    syscall {}, {}\n    end\n", c.name, c.args.size());
  return s;
}

class GfxHarness {
 public:
  explicit GfxHarness(std::uint32_t width = 640, std::uint32_t height = 480) : gfx(width, height) {}

  // Assembles `source` into a fresh VM (the graphics state stays).
  void load(std::string_view source) {
    vm_ = std::make_unique<Vm>(load_script_or_die(source));
  }

  // One frame's run of the main script; every graphics call's answer is appended to `answers`.
  RunEnd frame() {
    FunctionSyscallHandler handler([this](VmContext& ctx) -> Result<SyscallControl> {
      const SyscallControl c =
          gfx_syscall(gfx, ctx, GfxEnv{rng, &files, effects_on, skipping, cut, drawing});
      answers.push_back(c);
      return c;
    });
    auto end = vm_->run_main(kMainBudget, handler);
    EXPECT_TRUE(end) << end.error().fmt();
    return end ? *end : RunEnd::Exited;
  }

  // A frame of the engine between runs: the effects advance by `ms`.
  void advance(std::uint32_t ms) { gfx.update_effects(ms, skipping, rng); }

  // Loads the one-call program, runs one frame and returns the call's answer.
  SyscallControl call(const GfxCall& c) {
    load(one_call_source(c));
    answers.clear();
    frame();
    EXPECT_EQ(answers.size(), 1u) << one_call_source(c);
    return answers.empty() ? SyscallControl::continue_with(-12345) : answers.back();
  }

  Vm& vm() { return *vm_; }
  std::vector<std::int32_t>& regs() { return vm_->state().regs; }
  std::vector<std::int32_t>& frame_vars() { return vm_->state().frame_stack; }
  std::vector<std::string>& string_regs() { return vm_->state().string_vars; }

  // The layer (a missing one throws, which fails the test).
  Layer& layer(std::int32_t n) { return gfx.layers.at(n); }
  const ::quibrel::gfx::Sprite* sprite(std::int32_t n) {
    const auto it = gfx.layers.find(n);
    return it == gfx.layers.end() ? nullptr : gfx.compositor.sprite(it->second.sprite_id);
  }

  GfxState gfx;
  RecordingFiles files;
  std::uint64_t rng = 1;
  bool effects_on = true;
  bool skipping = false;
  bool cut = false;
  FixedTextDrawing text;
  TextDrawing* drawing = &text;  // the text sprites' drawing handed to the calls (may be null)
  std::vector<SyscallControl> answers;

 private:
  std::unique_ptr<Vm> vm_;
};

// Everything a graphics call may change, as text: the layers, the sprites, the effects, the
// scene's change counter and the state's counters. Equal digests mean an unchanged state.
std::string state_digest(const GfxState& g);

}  // namespace quibrel::test
