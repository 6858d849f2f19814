// Text-window calls as a script makes them: a small assembled program run by a VM whose handler
// hands the calls of the text window's groups (and the sprite calls on UI-layer ids) to a
// test-owned TextUiState with a test TextSyscallEnv. A test reads the answers, the side effects
// each call left, the text window and the VM afterwards. Like the save data, the harness keeps the
// read marks the calls ask for (`read_ids`), unless `keep_read_marks` is off.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-asm/disassembler.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-script/test_game.h"
#include "quibrel-test/memory_file_source.h"
#include "quibrel-test/recording_file_source.h"
#include "quibrel-vm/vm.h"

namespace quibrel::test {

// A TEXT.DAT entry: its name in the program (#name gives the index, %name the byte offset), its
// text and, when given, its id.
struct TextEntry {
  std::string name;
  std::string text;
  std::optional<std::uint32_t> id{};
};

// A program: the era, the TEXT.DAT and FILE.DAT entries (name, file name), the string registers
// and the history-skip flag set before it runs, and its code after "main:" (labels allowed).
struct TextProgram {
  std::string_view era = "2";
  std::vector<TextEntry> texts{};
  std::vector<std::pair<std::string, std::string>> files{};
  std::vector<std::string> string_regs{};
  bool history_skip = false;
  std::string code{};
};

// One call: the operands pushed in order, then the syscall by catalogue name or "GG:NN" with an
// explicit argument count; in era 0 (`era0`) the operands go to the argument slots and the
// catalogue gives the count.
inline std::string call_line(std::string_view name, const std::vector<std::string>& args, bool era0 = false) {
  std::string s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    s += era0 ? fmt::format("    arg {}, {}\n", i, args[i]) : fmt::format("    push {}\n", args[i]);
  }
  if (era0) s += fmt::format("    syscall {}\n", name);
  else s += fmt::format("    syscall {}, {}\n", name, args.size());
  return s;
}

inline std::string program_source(const TextProgram& p) {
  std::string s = fmt::format(".era {}\n.encoding utf8\n", p.era);
  for (const TextEntry& t : p.texts) {
    s += fmt::format(".text {} {}{}\n", t.name, qasm::quote_string(t.text), t.id ? fmt::format(" id={}", *t.id) : "");
  }
  for (const auto& [name, file] : p.files) s += fmt::format(".file {} {}\n", name, qasm::quote_string(file));
  return s + (p.era == "0" ? "main:\n" : "main:\n    enter 8\n") + p.code + "    end\n";
}

class TextUiHarness {
 public:
  explicit TextUiHarness(std::uint32_t width = 640, std::uint32_t height = 480) : ui(width, height, TextEncoding::Utf8) {}

  // Assembles the program into a fresh VM (the text window stays).
  void load(const TextProgram& p) {
    vm_ = std::make_unique<Vm>(load_script_or_die(program_source(p)));
    for (std::size_t i = 0; i < p.string_regs.size(); ++i) vm_->set_string_reg(static_cast<std::uint32_t>(i), p.string_regs[i]);
    vm_->state().history_skip = p.history_skip ? 1 : 0;
  }

  // One frame's run of the main script; every text-window call appends its answer to `answers`
  // and the side effects it left to `effects` (the window's queue is then empty).
  RunEnd frame() {
    FunctionSyscallHandler handler([this](VmContext& ctx) -> Result<SyscallControl> {
      SyscallControl c = SyscallControl::continue_void();
      if (ctx.group() == 0x02 || ctx.group() == 0x06 || ctx.group() == 0x08 || ctx.group() == 0x0e) {
        TextSyscallEnv env;
        env.files = &files;
        env.is_text_read = [this](std::uint32_t id) { return read_ids.count(id) != 0; };
        env.input = input;
        env.skip_mode = skip_mode;
        env.skip_unread = skip_unread;
        c = ui.dispatch_syscall(ctx, env);
      } else if (ctx.group() == 0x03) {
        c = ui.ui_layer_syscall(ctx).value_or(SyscallControl::continue_with(-999));
      }
      answers.push_back(c);
      for (TextUiEffect& fx : ui.take_effects()) {
        if (keep_read_marks && fx.kind == TextUiEffect::Kind::MarkTextRead) read_ids.insert(static_cast<std::uint32_t>(fx.value));
        effects.push_back(std::move(fx));
      }
      return c;
    });
    auto end = vm_->run_main(kMainBudget, handler);
    EXPECT_TRUE(end) << end.error().fmt();
    return end ? *end : RunEnd::Exited;
  }

  // Loads a program of the one call, runs one frame and returns the call's answer.
  SyscallControl call(std::string_view name, const std::vector<std::string>& args, TextProgram p = {}) {
    p.code += call_line(name, args, p.era == "0");
    return run_one(p);
  }

  // Loads the program, runs one frame and returns the answer of its last call.
  SyscallControl run_one(const TextProgram& p) {
    load(p);
    answers.clear();
    effects.clear();
    frame();
    EXPECT_FALSE(answers.empty()) << program_source(p);
    return answers.empty() ? SyscallControl::continue_with(-12345) : answers.back();
  }

  Vm& vm() { return *vm_; }

  TextUiState ui;
  MemoryFileSource game_files;
  RecordingFileSource files{game_files};
  InputEdges input;
  bool skip_mode = false;
  bool skip_unread = false;
  std::set<std::uint32_t> read_ids;
  bool keep_read_marks = true;
  std::vector<SyscallControl> answers;
  std::vector<TextUiEffect> effects;

 private:
  std::unique_ptr<Vm> vm_;
};

}  // namespace quibrel::test
