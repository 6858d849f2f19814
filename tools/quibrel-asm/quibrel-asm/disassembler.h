// Prints a loaded program as .qasm text that assembles back to the same files.
#pragma once

#include <string>

#include "quibrel-core/text_encoding.h"
#include "quibrel-script/script_loader.h"

namespace quibrel::qasm {

std::string disassemble(const LoadedScript& script, TextEncoding encoding, bool scrambled = false);

}  // namespace quibrel::qasm
