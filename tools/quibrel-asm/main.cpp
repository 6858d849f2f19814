// quibrel-asm: assembles .qasm sources into test games.
//   quibrel-asm build SOURCE.qasm OUTDIR [--scramble] [--key K]
//   quibrel-asm game DIR [--demo hello|choice|bgthread] [--encoding E] [--scramble] [--key K]
//   quibrel-asm disasm DIR [--encoding E] [--key K]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "quibrel-asm/assembler.h"
#include "quibrel-asm/disassembler.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-script/scramble.h"

namespace {

using namespace quibrel;

// Returns the exit code too, so a caller can write "return usage()". Code 2 stands for a bad
// command line, 1 for a failure to read, assemble, load or write.
int usage() {
  std::fprintf(stderr,
               "usage: quibrel-asm build SOURCE.qasm OUTDIR [--scramble] [--key K]\n"
               "       quibrel-asm game DIR [--demo hello|choice|bgthread] [--encoding E] [--scramble] [--key K]\n"
               "       quibrel-asm disasm DIR [--encoding E] [--key K]\n");
  return 2;
}

struct Flags {
  std::vector<std::string> positional;
  bool scramble = false;
  std::uint32_t key = kDefaultDataScrambleKey;
  std::optional<TextEncoding> encoding;
  std::string demo = "hello";
  bool ok = true;
};

// Compares against the names that text_encoding_name gives, case included, which relies on the
// enum values running from 0 to kTextEncodingCount - 1 without gaps.
std::optional<TextEncoding> encoding_named(const std::string& n) {
  for (int i = 0; i < kTextEncodingCount; ++i) {
    const auto e = static_cast<TextEncoding>(i);
    if (text_encoding_name(e) == n) return e;
  }
  return std::nullopt;
}

// Starts at 2, after the program name and the command. A bad option clears ok and parsing goes on,
// so one run reports all the bad options.
Flags parse_flags(int argc, char** argv) {
  Flags f;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      // Moves the outer loop's i, so the value is not parsed again as an option or a positional
      // argument.
      return std::string(argv[++i]);
    };
    if (a == "--scramble") {
      f.scramble = true;
    } else if (a == "--key") {
      auto v = value();
      char* end = nullptr;
      const unsigned long long k = v ? std::strtoull(v->c_str(), &end, 0) : 0;
      // The test of v comes first because end stays null without a value. An empty string needs
      // its own test, as strtoull would stop at its closing zero and look successful. Base 0
      // accepts 0x10 as 16 and 010 as 8, and the range is tested before the cast to 32 bits could
      // cut the number.
      if (!v || v->empty() || *end != '\0' || k > 0xFFFFFFFFull) {
        std::fprintf(stderr, "quibrel-asm: bad --key\n");
        f.ok = false;
      }
      f.key = static_cast<std::uint32_t>(k);
    } else if (a == "--encoding") {
      auto v = value();
      f.encoding = v ? encoding_named(*v) : std::nullopt;
      if (!f.encoding) {
        std::fprintf(stderr, "quibrel-asm: bad --encoding (cp932, gbk, big5, utf8, cp949, cp1251)\n");
        f.ok = false;
      }
    } else if (a == "--demo") {
      auto v = value();
      if (!v || !qasm::demo_source(*v)) {
        std::fprintf(stderr, "quibrel-asm: bad --demo (hello, choice, bgthread)\n");
        f.ok = false;
      } else {
        f.demo = *v;
      }
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "quibrel-asm: unknown option %s\n", a.c_str());
      f.ok = false;
    } else {
      f.positional.push_back(a);
    }
  }
  return f;
}

int build(const std::string& source, const std::string& dir, const Flags& f) {
  qasm::AssembleOptions o;
  // Set only when the flag is given; an unset option leaves the source's own .scramble in force.
  if (f.scramble) o.scramble = true;
  o.encoding = f.encoding;
  o.key = f.key;
  auto g = qasm::assemble(source, o);
  if (!g) {
    std::fprintf(stderr, "quibrel-asm: %s\n", g.error().message().c_str());
    return 1;
  }
  // Runs only after the whole source has assembled, so an assembly error leaves the folder
  // untouched.
  if (auto s = qasm::write_game_files(*g, dir); !s) {
    std::fprintf(stderr, "quibrel-asm: %s\n", s.error().fmt().c_str());
    return 1;
  }
  return 0;
}

// A read-only view of a folder for the loaders.
class FolderSource : public FileSource {
 public:
  explicit FolderSource(std::string dir) : dir_(std::move(dir)) {}
  Result<std::vector<std::uint8_t>> read(std::string_view name) const override {
    std::ifstream in(dir_ + "/" + std::string(name), std::ios::binary);
    if (!in) return CoreError::asset_not_found(std::string(name));
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool exists(std::string_view name) const override {
    std::ifstream in(dir_ + "/" + std::string(name), std::ios::binary);
    return static_cast<bool>(in);
  }
  // The empty list means that this view does not list files, not that the folder is empty.
  std::vector<std::string> list() const override { return {}; }
  std::vector<std::string> list_with_extension(std::string_view) const override { return {}; }

 private:
  std::string dir_;
};

int disasm(const std::string& dir, const Flags& f) {
  FolderSource fs(dir);
  ScriptLoadOptions o;
  o.scramble_key = f.key;
  bool scrambled = false;
  // TEXT.DAT is read ahead of the load, because the encoding must be in the options before
  // load_script runs and the scrambled state is needed for the .scramble line. A failed read
  // leaves the default encoding.
  if (auto t = fs.read("TEXT.DAT")) {
    scrambled = is_scrambled_data_file(*t);
    o.encoding = f.encoding.value_or(detect_text_encoding(*t, TextEncoding::ShiftJis, f.key));
  }
  auto s = load_script(fs, o);
  if (!s) {
    std::fprintf(stderr, "quibrel-asm: %s\n", s.error().fmt().c_str());
    return 1;
  }
  // The listing goes to stdout and errors to stderr, so the output can be redirected into a .qasm
  // file.
  std::fputs(qasm::disassemble(*s, o.encoding, scrambled).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  const Flags f = parse_flags(argc, argv);
  // parse_flags has already printed the reason, so the usage text is not added.
  if (!f.ok) return 2;
  if (cmd == "build") {
    if (f.positional.size() != 2) return usage();
    std::ifstream in(f.positional[0], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quibrel-asm: cannot read %s\n", f.positional[0].c_str());
      return 1;
    }
    const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return build(src, f.positional[1], f);
  }
  if (cmd == "game") {
    if (f.positional.size() != 1) return usage();
    // The dereference holds because f.demo is either the default "hello" or a name that
    // parse_flags found through demo_source.
    if (const int rc = build(std::string(*qasm::demo_source(f.demo)), f.positional[0], f); rc != 0) return rc;
    if (auto s = qasm::write_game_assets(qasm::demo_assets(f.demo), f.positional[0]); !s) {
      std::fprintf(stderr, "quibrel-asm: %s\n", s.error().fmt().c_str());
      return 1;
    }
    return 0;
  }
  if (cmd == "disasm") {
    if (f.positional.size() != 1) return usage();
    return disasm(f.positional[0], f);
  }
  return usage();
}
