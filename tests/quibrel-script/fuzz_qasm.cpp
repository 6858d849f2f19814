// .qasm text through the assembler; whatever assembles must load again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quibrel-asm/assembler.h"
#include "quibrel-script/data_tables.h"
#include "quibrel-script/script_program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel;
  if (size > 4096) return 0;
  auto g = qasm::assemble(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!g) return 0;
  auto p = ScriptProgram::parse(g->script_src);
  // .bytes can make malformed code; everything else must parse.
  (void)p;
  if (!TextTable::parse(g->text_dat, g->encoding)) __builtin_trap();
  if (!parse_point_dat(g->point_dat)) __builtin_trap();
  if (!parse_mem_dat(g->mem_dat)) __builtin_trap();
  if (!FileTable::parse(g->file_dat, g->encoding)) __builtin_trap();
  return 0;
}
