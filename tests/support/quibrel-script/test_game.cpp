/*
 * Turns script source into an in-memory game and, if wanted, on into loaded script tables. Both
 * routes start at assemble_or_die and pass through game_source; a bad source ends the whole test
 * process, so callers get plain values with no error to check.
 */
#include "quibrel-script/test_game.h"

#include <cstdio>
#include <cstdlib>

namespace quibrel::test {

qasm::AssembledGame assemble_or_die(std::string_view source, const qasm::AssembleOptions& options) {
  auto g = qasm::assemble(source, options);
  if (!g) {
    std::fprintf(stderr, "test game does not assemble: %s\n", g.error().fmt().c_str());
    std::abort();
  }
  return std::move(g).value();
}

std::unique_ptr<MemoryFileSource> game_source(const qasm::AssembledGame& g) {
  auto fs = std::make_unique<MemoryFileSource>();
  fs->add("SCRIPT.SRC", g.script_src);
  fs->add("TEXT.DAT", g.text_dat);
  fs->add("FILE.DAT", g.file_dat);
  fs->add("POINT.DAT", g.point_dat);
  fs->add("MEM.DAT", g.mem_dat);
  return fs;
}

std::unique_ptr<MemoryFileSource> make_test_game(std::string_view source, const qasm::AssembleOptions& options) {
  return game_source(assemble_or_die(source, options));
}

LoadedScript load_script_or_die(std::string_view source) {
  const qasm::AssembledGame g = assemble_or_die(source);
  ScriptLoadOptions o;
  // The loader has to decode text with the encoding the assembler used.
  o.encoding = g.encoding;
  // The temporary file source lives until this statement ends, which covers the whole load_script
  // call.
  auto script = load_script(*game_source(g), o);
  if (!script) {
    std::fprintf(stderr, "test game does not load: %s\n", script.error().fmt().c_str());
    std::abort();
  }
  return std::move(script).value();
}

}  // namespace quibrel::test
