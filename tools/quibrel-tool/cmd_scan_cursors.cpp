// scan-cursors GAME_DIR: the cursor the game start would take from the folder.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "quibrel-engine/cursor/cursor.h"

QBR_TOOL_COMMAND(scan_cursors, "show which file of a game folder gives the game's cursor") {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: quibrel-tool scan-cursors GAME_DIR\n");
    return 2;
  }
  // Building the path and scanning the folder may throw; here that becomes a message and exit code
  // 1.
  try {
    quibrel::CursorScanTrace trace;
    const auto cursor = quibrel::scan_cursor_sources(std::filesystem::path(args[0]), &trace);
    // Finding no cursor is a normal answer with exit code 0. The source is tested as well because
    // it is dereferenced below.
    if (!cursor || !trace.source) {
      std::printf("none\n");
      return 0;
    }
    std::printf("source %s frames %zu\n", trace.source->filename().string().c_str(), cursor->size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quibrel-tool: %s\n", e.what());
    return 1;
  }
}
