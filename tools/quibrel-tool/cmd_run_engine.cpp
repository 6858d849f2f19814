// run-engine GAME_DIR --save DIR [--frames N] [--dt SECONDS] [--seed S] [--encoding NAME] [--size WxH]
//     [--catalogue-extra FILE] [--log FILE]: builds the engine in-process, starts the game and steps
// it until the script ends or N frames have run. Every log line goes to the log file (or standard
// output) as "level<TAB>text"; at the end one line "frames=N started=B unimplemented=gg:nn,..." (or
// "-") goes to standard output. --catalogue-extra adds rows in the format of the catalogue data file
// to the bindings of this run, giving the engine's own handlers other numbers for it.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "commands.h"
#include "quibrel-engine/engine.h"

namespace {

using namespace quibrel;

// Writes to a borrowed FILE and never closes it; the Closer in the command does that. The text is
// a string_view without a guaranteed terminator, hence the explicit length in the format.
class FileLog final : public LogSink {
 public:
  explicit FileLog(std::FILE* out) : out_(out) {}
  void log(std::uint8_t level, std::string_view text) override {
    std::fprintf(out_, "%u\t%.*s\n", static_cast<unsigned>(level), static_cast<int>(text.size()), text.data());
    // Flushing after each line keeps the log complete up to the last message if the process dies
    // in the middle of a step.
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

// Base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" is 16 and "010" is 8. A leading
// minus is refused first, because strtoull would turn "-1" into 18446744073709551615.
std::optional<std::uint64_t> parse_u64(const std::string& s) {
  if (s.empty() || s[0] == '-') return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would make
  // a good number look bad.
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return v;
}

// The name must match exactly, case included. The dereference relies on every index below
// kTextEncodingCount naming an encoding.
std::optional<TextEncoding> parse_encoding(const std::string& s) {
  for (int i = 0; i < kTextEncodingCount; ++i) {
    const auto e = *text_encoding_from_index(i);
    if (s == text_encoding_name(e)) return e;
  }
  return std::nullopt;
}

int fail(const CoreError& e) {
  std::fprintf(stderr, "quibrel-tool: %s\n", e.fmt().c_str());
  return 1;
}

}  // namespace

QBR_TOOL_COMMAND(run_engine, "run a game in the engine in-process and show its log and unsupported calls") {
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: quibrel-tool run-engine GAME_DIR --save DIR [--frames N=600] [--dt SECONDS=1/60]\n"
                 "         [--seed S] [--encoding NAME=cp932] [--size WxH=800x600] [--catalogue-extra FILE]\n"
                 "         [--log FILE]\n");
    return 2;
  };
  std::string game, save, extra_file, log_file;
  std::uint64_t frames = 600;
  double dt = 1.0 / 60.0;
  GameConfig config = GameConfig::default_config();
  EngineSettings settings;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      if (!game.empty()) return usage();
      game = a;
      continue;
    }
    // Each option takes a value, and the next argument is consumed whatever it looks like: "--save
    // --log" makes "--log" the save folder.
    if (i + 1 >= args.size()) return usage();
    const std::string& v = args[++i];
    if (a == "--save") {
      save = v;
    } else if (a == "--frames") {
      const auto n = parse_u64(v);
      if (!n) return usage();
      frames = *n;
    } else if (a == "--dt") {
      char* end = nullptr;
      dt = std::strtod(v.c_str(), &end);
      // Written as a negated comparison so that NaN is refused too; a step of 0 is allowed.
      if (v.empty() || *end != '\0' || !(dt >= 0.0)) return usage();
    } else if (a == "--seed") {
      const auto n = parse_u64(v);
      if (!n) return usage();
      settings.seed = *n;
    } else if (a == "--encoding") {
      const auto enc = parse_encoding(v);
      if (!enc) return usage();
      config.encoding = *enc;
    } else if (a == "--size") {
      const auto x = v.find('x');
      if (x == std::string::npos) return usage();
      // The first x splits the text: "800x600" gives "800" and "600". The bounds 1 to 16384 below
      // make the casts to int32 lossless.
      const auto w = parse_u64(v.substr(0, x)), h = parse_u64(v.substr(x + 1));
      if (!w || !h || *w == 0 || *h == 0 || *w > 16384 || *h > 16384) return usage();
      config.width = static_cast<std::int32_t>(*w);
      config.height = static_cast<std::int32_t>(*h);
    } else if (a == "--catalogue-extra") {
      extra_file = v;
    } else if (a == "--log") {
      log_file = v;
    } else {
      return usage();
    }
  }
  if (game.empty() || save.empty()) return usage();

  std::FILE* log_out = stdout;
  if (!log_file.empty()) {
    log_out = std::fopen(log_file.c_str(), "w");
    if (!log_out) return fail(CoreError::io_errno(log_file, errno));
  }
  // Declared before the engine, and locals are destroyed in reverse order, so the log file is
  // still open while the engine and its log sink go away. It also closes the file on each early
  // return below, and leaves stdout alone.
  struct Closer {
    std::FILE* f;
    ~Closer() {
      if (f != stdout) std::fclose(f);
    }
  } closer{log_out};

  auto made = QuibrelEngine::create({game, save, std::nullopt}, config, settings, std::make_shared<FileLog>(log_out));
  if (!made) return fail(made.error());
  QuibrelEngine& e = **made;
  // The extra rows must be in place before start_game, so that they already apply to whatever the
  // start runs.
  if (!extra_file.empty()) {
    std::ifstream in(extra_file, std::ios::binary);
    if (!in) return fail(CoreError::io_errno(extra_file, errno));
    const std::string rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (Status s = e.add_syscall_rows(rows); !s) return fail(s.error());
  }
  if (Status s = e.start_game(); !s) return fail(s.error());

  std::uint64_t ran = 0;
  while (ran < frames) {
    // Counted before the step, so the frame in which the script ends is included: an end in the
    // third step prints frames=3. With --frames 0 no step runs.
    ++ran;
    auto r = e.step(dt);
    if (!r) return fail(r.error());
    if (!*r) break;
  }
  std::string ids;
  for (const std::uint32_t id : e.diagnostics.unimplemented_syscalls) {
    // The upper 16 bits of an id are the group and the lower 16 the number, each in hex with at
    // least two digits: 0x0011000A prints as 11:0a.
    ids += fmt::format("{}{:02x}:{:02x}", ids.empty() ? "" : ",", id >> 16, id & 0xFFFF);
  }
  std::printf("frames=%llu started=%s unimplemented=%s\n", static_cast<unsigned long long>(ran),
              e.started ? "true" : "false", ids.empty() ? "-" : ids.c_str());
  return 0;
}
