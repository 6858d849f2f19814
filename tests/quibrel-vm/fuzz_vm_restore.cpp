// A save file's machine state is untrusted: any values a loaded snapshot carries are restored into
// a machine running a SCRIPT.SRC, which then runs a few frames.
//
// Input: a LE 16-bit program size, the SCRIPT.SRC bytes, then the snapshot's fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quibrel-vm/vm.h"
#include "quibrel-vm/vm_snapshot.h"

namespace {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  std::uint8_t u8() { return pos_ < b_.size() ? b_[pos_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  // A value list of a fuzzed length; a length byte 0xFF asks for a long list of one value.
  std::vector<std::int32_t> values() {
    const std::uint8_t n = u8();
    if (n == 0xFF) return std::vector<std::int32_t>(5000, i32());
    std::vector<std::int32_t> v(n);
    for (auto& x : v) x = i32();
    return v;
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, b_.size() - pos_);
    auto s = b_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

class CyclingHandler final : public quibrel::SyscallHandler {
 public:
  quibrel::Result<quibrel::SyscallControl> handle_syscall(quibrel::VmContext& ctx) override {
    using C = quibrel::SyscallControl;
    (void)quibrel::VmSnapshot::from_context(ctx);
    switch (n_++ % 5) {
      case 0: return C::return_value(ctx.arg(0));
      case 1: return C::yield_frame();
      case 2: return C::rewind_and_yield(quibrel::WaitKind::choice());
      case 3: return C::pause_at_current_ip(quibrel::WaitKind::key_or_click());
      default: return C::continue_void();
    }
  }

 private:
  unsigned n_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel;
  Reader in({data, size});
  const std::size_t program_size = in.u8() | (static_cast<std::size_t>(in.u8()) << 8);
  auto program = ScriptProgram::parse(in.take(program_size));
  if (!program) return 0;
  LoadedScript script{std::move(program).value(), {}, {}, {0, 4, 0xFFFFFFFFu, 8}, {1, 2}};
  Vm vm(std::move(script));
  vm.set_trace_range(std::nullopt);

  VmSnapshot s;
  s.pc = in.u32();
  s.era = script_era_from_index(in.u8() % 5).value_or(ScriptEra::Era0);
  s.eval_stack = in.values();
  s.regs = in.values();
  s.local_vars = in.values();
  s.temp_arr = in.values();
  s.frame_stack = in.values();
  s.frame_base_reg = in.i32();
  s.mem_values = in.values();
  for (std::uint8_t n = in.u8(); n > 0; --n) s.string_vars.emplace_back(in.u8() % 4, 'x');
  for (std::uint8_t n = in.u8(); n > 0; --n) s.call_stack.push_back({in.u32(), in.u8(), in.u32()});
  const std::uint8_t bg = in.u8();
  s.bg_thread = {(bg & 1) != 0, (bg & 2) != 0, in.u32(), in.u32()};
  s.paused_on_script_point = (bg & 4) != 0;

  s.restore_into(vm);
  CyclingHandler h;
  for (int frame = 0; frame < 6; ++frame) {
    if (frame % 2 == 1) vm.pop_script_point();
    if (!vm.run_background(64, h)) break;
    auto r = vm.run_main(512, h);
    if (!r || *r == RunEnd::Exited) break;
  }
  (void)VmSnapshot::capture(vm.state());
  return 0;
}
