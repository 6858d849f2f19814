// The shell words that start a program of this build as a child process. In the arm64 cross
// build the program runs through the emulator CTest uses (QUIBREL_EMULATOR, set by
// quibrel_add_test; empty in a native build).
#pragma once

#include <string>
#include <string_view>

namespace quibrel::test {

inline std::string tool_command(std::string_view program) {
  std::string words;
#ifdef QUIBREL_EMULATOR
  if (std::string_view(QUIBREL_EMULATOR).size() > 0) words = std::string("'") + QUIBREL_EMULATOR + "' ";
#endif
  words += '\'';
  words += program;
  words += '\'';
  return words;
}

}  // namespace quibrel::test
