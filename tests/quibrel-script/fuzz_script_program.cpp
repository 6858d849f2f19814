// SCRIPT.SRC bytes: parse, then walk every decoded instruction.
#include <cstddef>
#include <cstdint>

#include "quibrel-script/script_program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto p = quibrel::ScriptProgram::parse({data, size});
  if (!p) return 0;
  std::uint64_t sum = p->entry_pc();
  for (const auto& ins : p->instructions()) {
    const auto* at = p->instruction_at_pc(p->code_base() + ins.offset);
    // Looking up an instruction by its own PC must return the very same element, not an equal
    // copy.
    if (at != &ins) __builtin_trap();
    sum += ins.size;
  }
  // The total can be smaller than its start only if the addition wrapped.
  if (sum < p->entry_pc()) __builtin_trap();
  return 0;
}
