// read_pe_cursor_resources on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quibrel-engine/cursor/cursor.h"

// Aborts when a returned cursor is empty or has more than kMaxCursorSteps frames, or when a frame
// has a side outside 1 to 256 or a buffer that is not width x height x 4 bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const quibrel::Cursor& c : quibrel::read_pe_cursor_resources({data, size})) {
    if (c.empty() || c.size() > quibrel::kMaxCursorSteps) std::abort();
    for (const quibrel::CursorFrame& f : c) {
      if (f.width < 1 || f.width > 256 || f.height < 1 || f.height > 256) std::abort();
      if (f.rgba.size() != std::size_t{f.width} * f.height * 4) std::abort();
    }
  }
  return 0;
}
