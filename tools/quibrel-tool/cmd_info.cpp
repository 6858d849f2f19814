// info <folder>: the tool's name and version and the folder's entries.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "commands.h"

QBR_TOOL_COMMAND(info, "print the tool version and a game folder's entries") {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: quibrel-tool info <game-folder>\n");
    return 2;
  }
  std::printf("quibrel-tool %s\n", QUIBREL_VERSION);
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(args[0], ec)) {
    names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  }
  if (ec) {
    std::fprintf(stderr, "quibrel-tool: cannot list %s: %s\n", args[0].c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(names.begin(), names.end());
  std::printf("folder %s: %zu entries\n", args[0].c_str(), names.size());
  for (const auto& n : names) std::printf("  %s\n", n.c_str());
  return 0;
}
