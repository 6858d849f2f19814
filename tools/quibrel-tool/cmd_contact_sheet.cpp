// contact-sheet FRAMES_DIR OUT.png [--max-tiles N=48] [--columns C=6] [--tile-width W=200]
//     [--fps F=60]: one picture of the frames quibrel-host run wrote (frame_NNNNNN.png, NNNNNN the
// tick), each labelled with its tick and time; with many frames the first, the last, every new
// scene, the pictures held for half a second or more and a spread of the rest (see contact_sheet.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "contact_sheet.h"
#include "picture_files.h"
#include "quibrel-gfx/png_writer.h"

namespace {

namespace fs = std::filesystem;

// Returns 2 for a wrong command line, while run returns 1 when the frames or the output fail.
int usage() {
  std::fprintf(stderr,
               "usage: quibrel-tool contact-sheet FRAMES_DIR OUT.png [--max-tiles N=48] [--columns C=6]\n"
               "       [--tile-width W=200] [--fps F=60]\n");
  return 2;
}

// The ticks and paths of the frame files, in tick order.
std::vector<std::pair<long, std::string>> frame_files(const fs::path& dir) {
  std::vector<std::pair<long, std::string>> out;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception, and run reports that no frames were found.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // "frame_" is 6 characters, the digits 6 and ".png" 4, hence 16. For frame_000120.png the
    // digits start at 6 and give tick 120.
    if (name.size() != 16 || name.rfind("frame_", 0) != 0 || name.substr(12) != ".png") continue;
    const std::string digits = name.substr(6, 6);
    // Checked before std::stol, which would throw on a name without digits; six digits always fit
    // a long.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    out.emplace_back(std::stol(digits), e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

int run(const quibrel::tool::Args& args) {
  std::vector<std::string> pos;
  quibrel::tool::SheetLayout layout;
  long tile_width = 200;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      pos.push_back(a);
      continue;
    }
    // An option takes the following argument as its value, so one at the very end is an error.
    if (i + 1 >= args.size()) return usage();
    const std::string& v = args[++i];
    char* end = nullptr;
    const double number = std::strtod(v.c_str(), &end);
    // Written as !(number > 0) so that NaN is refused as well; infinity fails the upper bound.
    if (end == v.c_str() || *end != '\0' || !(number > 0) || number > 100000) return usage();
    if (a == "--max-tiles") {
      layout.max_tiles = static_cast<std::size_t>(number);
    } else if (a == "--columns") {
      layout.columns = static_cast<std::uint32_t>(number);
    } else if (a == "--tile-width") {
      tile_width = static_cast<long>(number);
    } else if (a == "--fps") {
      layout.ticks_per_second = number;
      // Half a second in ticks, rounded up: 60 gives 30 and 25 gives 13. It follows --fps, so both
      // fields must be set together.
      layout.hold_ticks = static_cast<long>(std::ceil(number / 2));
    } else {
      return usage();
    }
  }
  if (pos.size() != 2 || tile_width < 8) return usage();
  const auto files = frame_files(pos[0]);
  if (files.empty()) {
    std::fprintf(stderr, "quibrel-tool: no frame_NNNNNN.png in %s\n", pos[0].c_str());
    return 1;
  }
  std::vector<quibrel::tool::SheetFrame> frames;
  frames.reserve(files.size());
  for (const auto& [tick, path] : files) {
    // The full picture lives for one pass of the loop; what is collected is the reduced one. A
    // single unreadable frame ends the command before any sheet is written.
    auto picture = quibrel::tool::read_picture(path);
    if (!picture) {
      std::fprintf(stderr, "quibrel-tool: %s\n", picture.error().fmt().c_str());
      return 1;
    }
    quibrel::tool::SheetFrame f;
    f.tick = tick;
    f.thumb = quibrel::tool::thumbnail(*picture, static_cast<std::uint32_t>(tile_width));
    // Must come before the push_back, while frames.back() is still the previous frame. The first
    // frame has nothing to be compared with.
    if (!frames.empty()) quibrel::tool::compare_to_previous(frames.back(), f);
    frames.push_back(std::move(f));
  }
  const auto picked = quibrel::tool::pick_tiles(frames, layout.max_tiles, layout.hold_ticks);
  const auto sheet = quibrel::tool::lay_out_sheet(frames, picked, layout);
  if (auto st = quibrel::gfx::write_png_rgba(pos[1], sheet); !st) {
    std::fprintf(stderr, "quibrel-tool: %s\n", st.error().fmt().c_str());
    return 1;
  }
  const auto scenes = std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.new_scene; });
  // front() and back() are valid because an empty list returned earlier and each file added one
  // frame; they hold the lowest and highest tick since the files were sorted.
  std::printf("%s: %zu tiles of %zu frames (%td new scenes), ticks %ld to %ld\n", pos[1].c_str(), picked.size(),
              frames.size(), scenes, frames.front().tick, frames.back().tick);
  return 0;
}

}  // namespace

QBR_TOOL_COMMAND(contact_sheet, "one labelled picture of the frames a host run wrote") { return run(args); }
