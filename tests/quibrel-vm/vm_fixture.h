// Machines built from .qasm sources, and a handler that records every call.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "quibrel-script/script_loader.h"
#include "quibrel-script/test_game.h"
#include "quibrel-vm/vm.h"

namespace quibrel::test {

inline std::unique_ptr<Vm> make_vm(std::string_view source) {
  return std::make_unique<Vm>(load_script_or_die(source));
}

struct SeenCall {
  SyscallId id = 0;
  std::vector<std::int32_t> args;
  std::uint32_t pc = 0;     // ctx.pc() on entry (the next instruction)
  std::uint32_t start = 0;  // the instruction start
  bool background = false;
};

class RecordingHandler : public SyscallHandler {
 public:
  using Answer = std::function<Result<SyscallControl>(VmContext&, std::size_t call_index)>;
  explicit RecordingHandler(Answer a = {}) : answer_(std::move(a)) {}
  Result<SyscallControl> handle_syscall(VmContext& ctx) override {
    calls.push_back({ctx.id(), {ctx.args().begin(), ctx.args().end()}, ctx.pc(), ctx.instruction_start().value_or(0),
                     ctx.in_background()});
    if (answer_) return answer_(ctx, calls.size() - 1);
    return SyscallControl::continue_void();
  }
  std::vector<SeenCall> calls;

 private:
  Answer answer_;
};

}  // namespace quibrel::test
