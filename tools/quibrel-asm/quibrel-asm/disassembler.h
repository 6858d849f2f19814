// Prints a loaded program as .qasm text that assembles back to the same files.
#pragma once

#include <string>
#include <string_view>

#include "quibrel-core/text_encoding.h"
#include "quibrel-script/script_loader.h"

namespace quibrel::qasm {

// A string as a .qasm string literal: in double quotes, with \n, \t, \r, \" and \\ escaped and
// other control bytes written \xNN.
std::string quote_string(std::string_view s);

std::string disassemble(const LoadedScript& script, TextEncoding encoding, bool scrambled = false);

}  // namespace quibrel::qasm
