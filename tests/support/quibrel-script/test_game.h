// Test games for every component's tests: a .qasm source assembled into an in-memory game folder.
#pragma once

#include <memory>
#include <string_view>

#include "quibrel-asm/assembler.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-test/memory_file_source.h"

namespace quibrel::test {

// Assembles the source (aborting the test binary with the assembler's message on an error) and
// returns the five files in a MemoryFileSource.
std::unique_ptr<MemoryFileSource> make_test_game(std::string_view qasm, const qasm::AssembleOptions& options = {});

// The same for an already assembled game.
std::unique_ptr<MemoryFileSource> game_source(const qasm::AssembledGame& game);

// Assembles or aborts.
qasm::AssembledGame assemble_or_die(std::string_view qasm, const qasm::AssembleOptions& options = {});

// Assembles the source and loads the game's script tables in the game's encoding, or aborts with
// the assembler's or the loader's message.
LoadedScript load_script_or_die(std::string_view qasm);

}  // namespace quibrel::test
