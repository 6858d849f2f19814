/*
 * Sorts the registered commands by name, then either lists them or runs the one named by the first
 * argument, whose result becomes the exit code.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace quibrel::tool {
// The list is created on first call, so it can be filled even during static initialization.
std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace quibrel::tool

int main(int argc, char** argv) {
  using namespace quibrel::tool;
  auto& cmds = registry();
  std::sort(cmds.begin(), cmds.end(), [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
    std::printf("quibrel-tool %s\nusage: quibrel-tool <command> [args]\n\ncommands:\n", QUIBREL_VERSION);
    for (const auto& c : cmds) std::printf("  %-16s %s\n", c.name, c.summary);
    return argc < 2 ? 2 : 0;
  }
  std::string name = argv[1];
  // Lets "decode-movie" match a command registered as "decode_movie".
  std::replace(name.begin(), name.end(), '-', '_');
  for (const auto& c : cmds) {
    if (name == c.name) return c.fn(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "quibrel-tool: unknown command '%s'\n", argv[1]);
  return 2;
}
