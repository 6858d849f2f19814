// run-script <game-folder> [--answer gg:nn=RESULT ...] [--frames N] [--key K]: runs a game's script
// with a stub handler that prints every call and answers ContinueVoid unless told otherwise.
// RESULT: void | continue:V | return:V | yield | rewind | pause | wait | exit. Script points are
// released at the start of each frame, as if the player clicked.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "commands.h"
#include "quibrel-archive/vfs.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-vm/vm.h"

namespace {

using namespace quibrel;

// Signed counterpart for this command, also in base 0, so "0x1F" is 31. Empty text and trailing
// characters are refused; range checks are left to the callers.
std::optional<std::int64_t> parse_number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (*end != '\0') return std::nullopt;
  return v;
}

// Splits at the first colon: "return:5" has the head "return" and the value 5. Without a colon
// substr takes the whole text, and "continue" or "return" then carry 0. The other words refuse a
// value, so "yield:3" is no result, and neither is a colon followed by something that is not a
// number.
std::optional<SyscallControl> parse_result(const std::string& r) {
  const auto colon = r.find(':');
  const std::string head = r.substr(0, colon);
  std::optional<std::int64_t> v;
  if (colon != std::string::npos) {
    v = parse_number(r.substr(colon + 1));
    if (!v) return std::nullopt;
  }
  const auto value = static_cast<std::int32_t>(v.value_or(0));
  if (head == "void" && !v) return SyscallControl::continue_void();
  if (head == "continue") return SyscallControl::continue_with(value);
  if (head == "return") return SyscallControl::return_value(value);
  if (head == "yield" && !v) return SyscallControl::yield_frame();
  if (head == "rewind" && !v) return SyscallControl::rewind_and_yield(WaitKind::key_or_click());
  if (head == "pause" && !v) return SyscallControl::pause_at_current_ip(WaitKind::key_or_click());
  if (head == "wait" && !v) return SyscallControl::wait_input(WaitKind::key_or_click());
  if (head == "exit" && !v) return SyscallControl::exit_game();
  return std::nullopt;
}

// One instance serves both the background and the main run of every frame. The command fills
// answers while it reads its arguments, before the VM starts, and the handler only looks them up.
class StubHandler final : public SyscallHandler {
 public:
  std::map<SyscallId, SyscallControl> answers;
  Result<SyscallControl> handle_syscall(VmContext& ctx) override {
    // The catalogue lookup serves the printed name only; a call it does not know shows as "?" and
    // is answered like any other.
    const SyscallInfo* info = find_syscall(ctx.id());
    std::string line = fmt::format("call {:02x}:{:02x} {}{} (", ctx.group(), ctx.number(),
                                   info ? info->name : "?", ctx.in_background() ? " [bg]" : "");
    for (std::size_t i = 0; i < ctx.argc(); ++i) line += fmt::format("{}{}", i ? ", " : "", ctx.arg(i));
    line += ")";
    auto it = answers.find(ctx.id());
    // Uses the iterator from find instead of operator[], so calls without a configured answer do
    // not add entries to the map.
    const SyscallControl c = it == answers.end() ? SyscallControl::continue_void() : it->second;
    std::printf("%s -> %s\n", line.c_str(), std::string(syscall_control_name(c.tag)).c_str());
    return c;
  }
};

}  // namespace

QBR_TOOL_COMMAND(run_script, "run a game's script with a stub syscall handler") {
  auto usage = [] {
    std::fprintf(stderr, "usage: quibrel-tool run-script <game-folder> [--answer gg:nn=RESULT ...] [--frames N] [--key K]\n"
                         "  RESULT: void | continue:V | return:V | yield | rewind | pause | wait | exit\n");
    return 2;
  };
  std::string dir;
  StubHandler handler;
  std::int64_t frames = 10000;
  std::uint32_t key = kDefaultDataScrambleKey;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--answer" || a == "--frames" || a == "--key") {
      if (i + 1 >= args.size()) return usage();
      const std::string& v = args[++i];
      if (a == "--frames") {
        auto n = parse_number(v);
        if (!n || *n < 1) return usage();
        frames = *n;
      } else if (a == "--key") {
        auto n = parse_number(v);
        // The range check comes before the cast, which then loses nothing.
        if (!n || *n < 0 || *n > 0xFFFFFFFFll) return usage();
        key = static_cast<std::uint32_t>(*n);
      } else {
        const auto eq = v.find('=');
        const auto colon = v.find(':');
        // Both searches take the first match. In "02:1f=return:5" the colon is at 2 and the equals
        // sign at 5, so the later colon stays with the result. A colon found after the equals sign
        // means the gg:nn part has none, and the answer is refused.
        if (eq == std::string::npos || colon == std::string::npos || colon > eq) return usage();
        // The added prefix makes the base 0 parser read hex, the notation in which the handler
        // prints calls. An empty side leaves just "0x", which fails to parse. Both halves must fit
        // 16 bits.
        auto g = parse_number("0x" + v.substr(0, colon));
        auto n = parse_number("0x" + v.substr(colon + 1, eq - colon - 1));
        auto r = parse_result(v.substr(eq + 1));
        if (!g || !n || !r || *g < 0 || *g > 0xFFFF || *n < 0 || *n > 0xFFFF) return usage();
        // A later --answer for the same call replaces the earlier one.
        handler.answers[make_syscall_id(static_cast<std::uint32_t>(*g), static_cast<std::uint32_t>(*n))] = *r;
      }
    } else if (dir.empty() && a.rfind("--", 0) != 0) {
      dir = a;
    } else {
      return usage();
    }
  }
  if (dir.empty()) return usage();
  auto vfs = Vfs::open_game(dir);
  if (!vfs) {
    std::fprintf(stderr, "quibrel-tool: %s\n", vfs.error().fmt().c_str());
    return 1;
  }
  ScriptLoadOptions o;
  o.scramble_key = key;
  // Detection is optional: if TEXT.DAT cannot be read, the default encoding stays. It uses the
  // same key as the load below, so a --key value affects both.
  if (auto text = (*vfs)->read("TEXT.DAT")) {
    o.encoding = detect_text_encoding(*text, o.encoding, key, (*vfs)->stored_size("TEXT.DAT"));
  }
  auto script = load_script(**vfs, o);
  if (!script) {
    std::fprintf(stderr, "quibrel-tool: %s\n", script.error().fmt().c_str());
    return 1;
  }
  // Printed before the script is moved into the VM, after which it must not be read here.
  std::printf("script %s: %s, %zu instructions, %zu texts, %zu files, %zu labels\n", dir.c_str(),
              std::string(script_era_name(script->program.era())).c_str(), script->program.instructions().size(),
              script->texts.size(), script->files.size(), script->labels.size());
  Vm vm(std::move(script).value());
  // One pass is one frame: the script point is released first, then background work runs, then the
  // main script, each with its own budget. A fault in either run ends the command with 1, while
  // only the main run's result can report the exit.
  for (std::int64_t f = 0; f < frames; ++f) {
    vm.pop_script_point();
    auto bg = vm.run_background(kBackgroundBudget, handler);
    if (!bg) {
      std::fprintf(stderr, "quibrel-tool: VM fault: %s\n", bg.error().fmt().c_str());
      return 1;
    }
    auto r = vm.run_main(kMainBudget, handler);
    if (!r) {
      std::fprintf(stderr, "quibrel-tool: VM fault: %s\n", r.error().fmt().c_str());
      return 1;
    }
    if (*r == RunEnd::Exited) {
      std::printf("exited after %llu steps\n", static_cast<unsigned long long>(vm.step_count()));
      return 0;
    }
  }
  std::printf("still running after %lld frames (%llu steps)\n", static_cast<long long>(frames),
              static_cast<unsigned long long>(vm.step_count()));
  // The exit code tells the outcomes apart: 0 the script exited, 1 a load failure or VM fault, 2
  // bad arguments, 3 the frame limit was reached.
  return 3;
}
