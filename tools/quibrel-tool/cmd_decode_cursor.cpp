// decode-cursor IN [--png-dir DIR] [--hotspot X,Y]: what load_cursor makes of a cursor file.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "quibrel-engine/cursor/cursor.h"
#include "quibrel-gfx/image.h"
#include "quibrel-gfx/png_writer.h"

namespace {

namespace fs = std::filesystem;

// Every failure collapses to nullopt, so run prints one message for a missing file, a folder and a
// file over kMaxCursorSourceBytes. The size is tested before the vector is allocated, and an empty
// file yields an empty vector, not a failure.
std::optional<std::vector<std::uint8_t>> read_input(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > quibrel::kMaxCursorSourceBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (!in || (size != 0 && !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))) {
    return std::nullopt;
  }
  return data;
}

// Both halves must be consumed to their last character: "3,4" gives {3, 4}, while "3,4x" fails
// because stoi stops after 1 of the 2 characters behind the comma. Negative numbers pass, as stoi
// accepts a sign.
std::optional<quibrel::CursorHotspot> parse_hotspot(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  try {
    std::size_t used_x = 0, used_y = 0;
    const int x = std::stoi(text.substr(0, comma), &used_x);
    const int y = std::stoi(text.substr(comma + 1), &used_y);
    if (used_x != comma || used_y != text.size() - comma - 1) return std::nullopt;
    return quibrel::CursorHotspot{x, y};
  } catch (const std::exception&) {
    // stoi throws on an empty half, as in "3,", and on a number outside int; both count as a
    // malformed hotspot.
    return std::nullopt;
  }
}

// Returns 2 so that a bad command line can be told from a failed decode or write, which gives 1.
int usage() {
  std::fprintf(stderr, "usage: quibrel-tool decode-cursor IN [--png-dir DIR] [--hotspot X,Y]\n");
  return 2;
}

int run(const quibrel::tool::Args& args) {
  std::optional<std::string> in, png_dir;
  std::optional<quibrel::CursorHotspot> hotspot;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--png-dir" || args[i] == "--hotspot") {
      if (i + 1 >= args.size()) return usage();
      const std::string& value = args[++i];
      // The increment above moved i onto the value, so the option's name is now at i - 1.
      if (args[i - 1] == "--png-dir") {
        // A repeated option is refused; the last one does not win.
        if (png_dir) return usage();
        png_dir = value;
      } else {
        if (hotspot) return usage();
        hotspot = parse_hotspot(value);
        if (!hotspot) return usage();
      }
    } else if (!in) {
      in = args[i];
    } else {
      return usage();
    }
  }
  if (!in) return usage();
  const auto bytes = read_input(*in);
  if (!bytes) {
    std::fprintf(stderr, "%s: cannot be read\n", in->c_str());
    return 1;
  }
  const auto cursor = quibrel::load_cursor(*bytes, hotspot);
  if (!cursor) {
    std::fprintf(stderr, "no cursor\n");
    return 1;
  }
  std::printf("frames %zu\n", cursor->size());
  for (std::size_t i = 0; i < cursor->size(); ++i) {
    const quibrel::CursorFrame& f = (*cursor)[i];
    std::printf("frame %zu %ux%u hotspot %d,%d %u ms\n", i, f.width, f.height, f.hotspot_x, f.hotspot_y,
                f.duration_ms);
  }
  if (png_dir) {
    std::error_code ec;
    fs::create_directories(*png_dir, ec);
    for (std::size_t i = 0; i < cursor->size(); ++i) {
      const quibrel::CursorFrame& f = (*cursor)[i];
      auto surface = quibrel::gfx::ImageSurface::from_rgba(f.width, f.height, f.rgba);
      // Stopping here leaves the PNGs of earlier frames in the folder.
      if (!surface) {
        std::fprintf(stderr, "%s\n", surface.error().fmt().c_str());
        return 1;
      }
      // The width of 3 is a minimum: frame 7 becomes cursor_007.png and frame 1000 becomes
      // cursor_1000.png.
      const std::string out = (fs::path(*png_dir) / fmt::format("cursor_{:03}.png", i)).string();
      if (auto st = quibrel::gfx::write_png_rgba(out, *surface); !st) {
        std::fprintf(stderr, "%s\n", st.error().fmt().c_str());
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

// Exceptions derived from std::exception, such as a failed allocation in run, end as a message and
// status 1 instead of terminating the process.
QBR_TOOL_COMMAND(decode_cursor, "decode a cursor file (.cur, .ani, picture) into frames and PNGs") {
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quibrel-tool: %s\n", e.what());
    return 1;
  }
}
