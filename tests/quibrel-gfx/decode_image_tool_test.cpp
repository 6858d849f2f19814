// Runs the picture commands of quibrel-tool (decode-image, encode-image, contact-sheet) as separate
// processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-gfx/image.h"
#include "quibrel-gfx/image_compare.h"
#include "quibrel-gfx/png_writer.h"
#include "quibrel-test/tool_command.h"

namespace quibrel::gfx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

// exit_code stays -1 unless the command ended by exiting, so a comparison with 0, 1 or 2 also
// fails after a death by signal.
struct RunResult {
  int exit_code = -1;
  bool signalled = false;
  std::string out, err;
};

class DecodeImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes that run at the same time out
    // of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("qbr_decode_tool_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would bring old outputs along, and the
    // checks that a file does not exist would then fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream creates the file but no folders, so a name such as "game/mid.pgd" needs its folder
  // made first. Binary mode keeps the bytes as they are.
  void write(const std::string& name, const Bytes& b) const {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  static std::string slurp(const std::string& p) {
    const Bytes b = tg::read_file(p);
    return {b.begin(), b.end()};
  }
  // The shell splits args, so callers put single quotes around each path; this also keeps a
  // backslash in a name. Both output streams go to fixed files in dir_ that the next run
  // overwrites, which is why their text is copied into the result before returning.
  RunResult run(const std::string& args, const char* command = "decode-image") const {
    const std::string cmd = quibrel::test::tool_command(QUIBREL_TOOL_PATH) + " " + command + " " + args + " >'" +
                            path("stdout.txt") + "' 2>'" + path("stderr.txt") + "'";
    const int st = std::system(cmd.c_str());
    RunResult r;
    // std::system returns a wait status, not the exit code; on Linux an exit with 2 arrives as
    // 512. The macros take it apart.
    if (WIFEXITED(st)) r.exit_code = WEXITSTATUS(st);
    r.signalled = WIFSIGNALED(st);
    r.out = slurp(path("stdout.txt"));
    r.err = slurp(path("stderr.txt"));
    return r;
  }
  // Decodes the written PNG with our own reader.
  Bytes written_pixels(const std::string& name) const {
    // A failed decode marks the test as failed and yields no bytes, so the caller's comparison
    // goes on without touching a missing surface.
    auto r = decode_image(tg::read_file(path(name)));
    EXPECT_TRUE(r) << name;
    return r ? r->surface.pixels : Bytes{};
  }

  fs::path dir_;
};

// Because 13 is odd, the values repeat only after 256 bytes: 5, 18, 31, 44 and so on. A swapped
// channel or a shifted row therefore changes the comparison.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return b;
}

TEST_F(DecodeImageTool, DecodesFormats) {
  const std::string fx = std::string(QUIBREL_SOURCE_DIR) + "/tests/quibrel-gfx/fixtures/";
  struct Case {
    std::string in;
    std::string line;
    Bytes expected;
  };
  const Bytes px = pattern(4 * 3 * 4);
  // The offset and canvas differ from what a plain 4x3 picture would report, so the printed line
  // shows that they were read from the header, the negative offset included.
  tg::GeHeader h;
  h.offset_x = -3;
  h.offset_y = 4;
  h.canvas_width = 800;
  h.canvas_height = 600;
  write("pic.ge", tg::ge_mode3(4, 3, 32, px, {}, h));
  const std::vector<Case> cases = {
      {fx + "png_rgba.png", "Png 23x15 offset 0,0 canvas 23x15\n", tg::read_file(fx + "png_rgba.png.rgba")},
      {fx + "jpeg_420.jpg", "Jpeg 23x15 offset 0,0 canvas 23x15\n", tg::read_file(fx + "jpeg_420.jpg.rgba")},
      {path("pic.ge"), "GeModern32 { mode: 3, bpp: 32 } 4x3 offset -3,4 canvas 800x600\n", px},
  };
  for (const auto& c : cases) {
    const RunResult r = run("'" + c.in + "' '" + path("out.png") + "'");
    // Stopping here matters because all cases write the same out.png: after a failed run, the
    // picture of the case before would be compared.
    ASSERT_EQ(r.exit_code, 0) << c.in << ": " << r.err;
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(written_pixels("out.png"), c.expected) << c.in;
  }
}

// Builds a chain of two deltas, top.pgd over mid.pgd over Base.GE, and compares the tool's result
// with the same XORs done by hand. It then checks which base requests a folder, a single file and
// no --base can answer.
TEST_F(DecodeImageTool, DeltaWithBase) {
  const Bytes px = pattern(4 * 3 * 4);
  fs::create_directories(dir_ / "game" / "Sub");
  // The stored names differ from those on disk in letter case and separator: "sub\base.ge" has to
  // find Sub/Base.GE, and "MID.PGD" has to find mid.pgd.
  write("game/Sub/Base.GE", tg::ge_raw(0, 4, 3, px));
  write("game/mid.pgd", tg::pgd_file(false, 0, 0, 2, 1, 32, "sub\\base.ge", pattern(8)));
  write("top.pgd", tg::pgd_file(true, 1, 1, 1, 1, 24, "MID.PGD", Bytes{1, 2, 3}));
  Bytes expected = px;
  for (std::size_t i = 0; i < 8; ++i) {
    // Delta bytes come as blue, green, red, alpha, while the pixels are RGBA. Byte 4 of the delta,
    // 4 * 13 + 5 = 57, is the blue of pixel 1 and goes to expected[6].
    static const int map[4] = {2, 1, 0, 3};
    expected[(i / 4) * 4 + static_cast<std::size_t>(map[i % 4])] ^= pattern(8)[i];
  }
  // Pixel (1, 1) of a picture 4 wide starts at byte 20. The delta's 1, 2, 3 are blue, green, red,
  // so red takes the 3; at 24 bpp the alpha in byte 23 stays.
  const std::size_t at = (1 * 4 + 1) * 4;
  expected[at] ^= 3, expected[at + 1] ^= 2, expected[at + 2] ^= 1;
  // Folder form: a whole chain.
  RunResult r = run("'" + path("top.pgd") + "' '" + path("out.png") + "' --base '" + path("game") + "'");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The size is that of the base at the end of the chain, not the 1x1 of the outer delta, while
  // the format named is that of the outer file.
  EXPECT_EQ(r.out, "Pgd3 4x3 offset 0,0 canvas 4x3\n");
  EXPECT_EQ(written_pixels("out.png"), expected);
  // File form: answers the first request only.
  r = run("'" + path("game/mid.pgd") + "' '" + path("out2.png") + "' --base '" + path("game/Sub/Base.GE") + "'");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Pgd2 4x3 offset 0,0 canvas 4x3\n");
  // The given file answers for MID.PGD, but mid.pgd is itself a delta and its request finds
  // nothing. The error therefore names the second base, spelled as the delta stores it.
  r = run("'" + path("top.pgd") + "' '" + path("out3.png") + "' --base '" + path("game/mid.pgd") + "'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "asset not found: sub\\base.ge\n");
  EXPECT_FALSE(fs::exists(path("out3.png")));
  // ".." never leaves the folder; without --base a delta names its base.
  write("escape.pgd", tg::pgd_file(true, 0, 0, 1, 1, 24, "../pic.ge", Bytes{1, 2, 3}));
  r = run("'" + path("escape.pgd") + "' '" + path("out4.png") + "' --base '" + path("game") + "'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "asset not found: ../pic.ge\n");
  r = run("'" + path("top.pgd") + "' '" + path("out4.png") + "'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "invalid image format (decode_image): PGD2/PGD3 delta requires base image 'MID.PGD' (use "
            "decode_image_with_provider/loader)\n");
}

TEST_F(DecodeImageTool, BadInputs) {
  const std::string fx = std::string(QUIBREL_SOURCE_DIR) + "/tests/quibrel-gfx/fixtures/";
  const Bytes png = tg::read_file(fx + "png_rgba.png");
  // The PNG signature and IHDR chunk take 33 bytes, so the first 100 still look like a PNG and the
  // cut falls in what follows.
  write("trunc.png", Bytes(png.begin(), png.begin() + 100));
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  Bytes noise(500);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  noise[0] = 'x';  // not "GE", so no accidental header
  write("noise.bin", noise);
  // A width of 0 with a height of 5 makes a picture without pixels; its exact message is checked
  // after the loop.
  write("empty.tga", tg::tga_file(2, 24, 0, 5, {}));
  for (const char* name : {"trunc.png", "noise.bin", "missing.bin", "empty.tga"}) {
    const RunResult r = run("'" + path(name) + "' '" + path("out.png") + "'");
    EXPECT_FALSE(r.signalled) << name;
    EXPECT_GT(r.exit_code, 0) << name;
    // The command runs under a shell, which reports a child killed by a signal as 128 plus the
    // signal number, such as 139 for a segmentation fault. The signalled flag alone would miss
    // that.
    EXPECT_LT(r.exit_code, 128) << name;
    EXPECT_GT(r.err.size(), 1u) << name;
    // The first newline has to be the last character, which means one line. On empty text both
    // sides would be npos and compare equal, so the size check before it is needed.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << name << ": one line";
    EXPECT_FALSE(fs::exists(path("out.png"))) << name;
  }
  EXPECT_EQ(run("'" + path("empty.tga") + "' '" + path("out.png") + "'").err,
            "image is empty (0x5): nothing written\n");
  // Unwritable OUT: the error is reported and nothing is left behind.
  const RunResult w = run("'" + fx + "png_rgba.png' '" + path("no/such/dir/out.png") + "'");
  EXPECT_EQ(w.exit_code, 1);
  EXPECT_NE(w.err.find("I/O error"), std::string::npos);
  // Usage errors exit 2.
  EXPECT_EQ(run("").exit_code, 2);
  // Here --base comes last and has no value. Code 2 is for a malformed command line, while 1 is
  // for a well-formed command that failed.
  EXPECT_EQ(run("a b --base").exit_code, 2);
}

class EncodeImageTool : public DecodeImageTool {
 protected:
  // ASSERT_TRUE needs a function returning void and leaves just this helper, so after a failure
  // the calling test goes on without the file.
  void write_png(const std::string& name, const ImageSurface& s) const {
    auto png = encode_png_rgba(s);
    ASSERT_TRUE(png);
    write(name, *png);
  }
  RunResult encode(const std::string& args) const { return run(args, "encode-image"); }
};

// Rows of every kind the row filters meet: noise, a gradient, repeats of the row above, and a
// picture with an alpha channel when `alpha` is set.
ImageSurface test_picture(std::uint32_t w, std::uint32_t h, bool alpha) {
  ImageSurface s;
  s.width = s.canvas_width = w;
  s.height = s.canvas_height = h;
  s.pixels.resize(std::size_t{w} * h * 4);
  // The generator is used for colours alone, so two pictures of one size have the same colours
  // whether or not alpha is set.
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = s.pixels.data() + (std::size_t{y} * w + x) * 4;
      // Rows go in groups of four: noise, gradient, then two copies. Row 2 copies row 1 and row 3
      // copies row 2, so both repeat the gradient.
      if (y % 4 == 0) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(rng());
      } else if (y % 4 == 1) {
        p[0] = static_cast<std::uint8_t>(x * 5), p[1] = static_cast<std::uint8_t>(y * 3), p[2] = 200;
      } else {
        // Row 0 takes the noise branch, so the row above exists whenever this line runs. Three
        // bytes are copied because the alpha is set separately below.
        std::memcpy(p, p - std::size_t{w} * 4, 3);
      }
      // The alpha depends on both x and y, so it differs between rows whose colours repeat. At (7,
      // 0) it is 259 % 256 = 3.
      p[3] = alpha ? static_cast<std::uint8_t>((x * 37 + y) % 256) : 255;
    }
  }
  return s;
}

TEST_F(EncodeImageTool, GePicturesDecodeToTheirPixels) {
  const ImageSurface opaque = test_picture(37, 23, false), clear = test_picture(37, 23, true);
  write_png("opaque.png", opaque);
  write_png("clear.png", clear);
  ImageSurface flattened = clear;  // --bpp 24 keeps the colours and drops the alpha
  for (std::size_t i = 3; i < flattened.pixels.size(); i += 4) flattened.pixels[i] = 255;
  struct Case {
    std::string args, line, format;
    const ImageSurface* expected;
  };
  // Without --bpp the depth follows the picture: 24 for the opaque one, 32 for the one with alpha.
  // The other cases override the depth or the mode.
  const std::vector<Case> cases = {
      {"opaque.png", "GE mode 3, 24 bpp, 37x23", "GeModern32 { mode: 3, bpp: 24 }", &opaque},
      {"clear.png", "GE mode 3, 32 bpp, 37x23", "GeModern32 { mode: 3, bpp: 32 }", &clear},
      {"clear.png --bpp 24", "GE mode 3, 24 bpp, 37x23", "GeModern32 { mode: 3, bpp: 24 }", &flattened},
      {"opaque.png --bpp 32", "GE mode 3, 32 bpp, 37x23", "GeModern32 { mode: 3, bpp: 32 }", &opaque},
      {"clear.png --mode 1", "GE mode 1, 32 bpp, 37x23", "GeModern32 { mode: 1, bpp: 32 }", &clear},
  };
  for (const Case& c : cases) {
    std::istringstream words(c.args);
    std::string in, rest;
    words >> in;
    // The rest keeps its leading space and can follow the closing quote directly: "clear.png --bpp
    // 24" splits into "clear.png" and " --bpp 24".
    std::getline(words, rest);
    const RunResult r = encode("'" + path(in) + "' '" + path("out.pgd") + "'" + rest);
    ASSERT_EQ(r.exit_code, 0) << c.args << ": " << r.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // what follows the last comma is left open.
    EXPECT_EQ(r.out.rfind(path("out.pgd") + ": " + c.line + ", ", 0), 0u) << r.out;
    auto decoded = decode_image(tg::read_file(path("out.pgd")));
    ASSERT_TRUE(decoded) << c.args << ": " << decoded.error().fmt();
    EXPECT_EQ(decoded->format.debug_text(), c.format) << c.args;
    EXPECT_EQ(decoded->surface.width, 37u);
    EXPECT_EQ(decoded->surface.height, 23u);
    EXPECT_EQ(decoded->surface.pixels, c.expected->pixels) << c.args;
  }
}

TEST_F(EncodeImageTool, DeltaTurnsTheBaseIntoThePicture) {
  const ImageSurface base = test_picture(40, 30, true);
  write_png("base.png", base);
  // The corners are inclusive. XOR with a value other than zero changes each byte it meets, so the
  // differing area is exactly this rectangle, in one channel.
  auto changed = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, int channel) {
    ImageSurface s = base;
    for (std::uint32_t y = y0; y <= y1; ++y) {
      for (std::uint32_t x = x0; x <= x1; ++x) s.pixels[(std::size_t{y} * 40 + x) * 4 + static_cast<std::size_t>(channel)] ^= 0x5A;
    }
    return s;
  };
  struct Case {
    ImageSurface picture;
    std::string line;
  };
  // From 5,7 to 12,9 inclusive is 8x3. Changes of colour alone fit in 24 bpp, while the change in
  // channel 3, the alpha, needs 32. The last two cases touch the picture's edges.
  const std::vector<Case> cases = {
      {changed(5, 7, 12, 9, 0), "PGD3 delta over chara\\base at 5,7 8x3, 24 bpp, 40x30"},
      {changed(0, 29, 39, 29, 3), "PGD3 delta over chara\\base at 0,29 40x1, 32 bpp, 40x30"},
      {changed(39, 0, 39, 0, 2), "PGD3 delta over chara\\base at 39,0 1x1, 24 bpp, 40x30"},
  };
  for (const Case& c : cases) {
    write_png("picture.png", c.picture);
    const RunResult r = encode("'" + path("picture.png") + "' '" + path("out.pgd") + "' --delta-of '" +
                               path("base.png") + "' --base-name 'chara\\base'");
    ASSERT_EQ(r.exit_code, 0) << c.line << ": " << r.err;
    EXPECT_EQ(r.out.rfind(path("out.pgd") + ": " + c.line + ", ", 0), 0u) << r.out;
    // The loader answers to the stored name alone, so decoding also proves that --base-name went
    // into the file unchanged, backslash included.
    BaseImageLoader loader = [&](std::string_view name) -> Result<Bytes> {
      if (name != "chara\\base") return CoreError::asset_not_found(std::string(name));
      return tg::read_file(path("base.png"));
    };
    auto decoded = decode_image(tg::read_file(path("out.pgd")), &loader);
    ASSERT_TRUE(decoded) << c.line << ": " << decoded.error().fmt();
    EXPECT_EQ(decoded->format.debug_text(), "Pgd3");
    EXPECT_EQ(decoded->surface.pixels, c.picture.pixels) << c.line;
  }
  // Nothing to write when the two are equal or of different sizes.
  RunResult r = encode("'" + path("base.png") + "' '" + path("same.pgd") + "' --delta-of '" + path("base.png") +
                       "' --base-name base");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "quibrel-tool: the picture equals its base: no delta to write\n");
  EXPECT_FALSE(fs::exists(path("same.pgd")));
  write_png("small.png", test_picture(39, 30, true));
  r = encode("'" + path("small.png") + "' '" + path("small.pgd") + "' --delta-of '" + path("base.png") +
             "' --base-name base");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "quibrel-tool: the base is 40x30, the picture 39x30\n");
}

TEST_F(EncodeImageTool, BadArguments) {
  write_png("in.png", test_picture(4, 4, false));
  const std::string in = "'" + path("in.png") + "' '" + path("out.pgd") + "'";
  // in.png exists and is valid, so the code 2 comes from the arguments: missing paths, values not
  // accepted, options that exclude each other, one half of the delta pair, or an unknown option.
  for (const std::string& args : {std::string(""), path("in.png"), in + " --mode 2", in + " --bpp 16",
                                  in + " --mode 1 --bpp 24", in + " --delta-of x", in + " --base-name x",
                                  in + " --delta-of x --base-name x --mode 3", in + " --quality 9"}) {
    EXPECT_EQ(encode(args).exit_code, 2) << args;
  }
  const RunResult r = encode("'" + path("missing.png") + "' '" + path("out.pgd") + "'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(path("out.pgd")));
}

// A folder of frames as quibrel-host run writes them, made into a sheet.
TEST_F(EncodeImageTool, ContactSheetOfAFramesFolder) {
  fs::create_directories(path("frames"));
  ImageSurface red = ImageSurface::filled(80, 60, 0xFF0000FF);  // stored: red in the lowest byte
  // The white corner covers 64 of 4800 pixels. On a tile of half the size it becomes a 4x4 block.
  ImageSurface moved = red;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) moved.set_pixel(x, y, 0xFFFFFFFF);
  }
  write_png("frames/frame_000000.png", red);
  write_png("frames/frame_000010.png", moved);
  write_png("frames/frame_000020.png", ImageSurface::filled(80, 60, 0xFFFF0000));
  write("frames/frame_12.png", Bytes{1, 2, 3});  // not a frame's name: left alone
  write("frames/notes.txt", Bytes{'x'});
  const std::string dirs = "'" + path("frames") + "' '" + path("sheet.png") + "'";
  RunResult r = run(dirs + " --tile-width 40 --columns 2", "contact-sheet");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, path("sheet.png") + ": 3 tiles of 3 frames (2 new scenes), ticks 0 to 20\n");
  auto sheet = decode_image(tg::read_file(path("sheet.png")));
  ASSERT_TRUE(sheet) << sheet.error().fmt();
  // Tiles of 40 x 30 in two columns: the red frame, the one with the white corner, then the blue.
  EXPECT_EQ(sheet->surface.width, 4u + 2 * 44);
  EXPECT_EQ(sheet->surface.height, 4u + 2 * 54);
  EXPECT_EQ(sheet->surface.pixel(20, 20), 0xFF0000FFu);
  EXPECT_EQ(sheet->surface.pixel(48, 4), 0xFFFFFFFFu);
  EXPECT_EQ(sheet->surface.pixel(60, 20), 0xFF0000FFu);
  EXPECT_EQ(sheet->surface.pixel(20, 70), 0xFFFF0000u);

  for (const std::string& args : {std::string(""), "'" + path("frames") + "'", dirs + " --max-tiles 0",
                                  dirs + " --tile-width 4", dirs + " --columns x", dirs + " --columns",
                                  dirs + " --fps -1", dirs + " --what 3"}) {
    EXPECT_EQ(run(args, "contact-sheet").exit_code, 2) << args;
  }
  fs::create_directories(path("empty"));
  r = run("'" + path("empty") + "' '" + path("none.png") + "'", "contact-sheet");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "quibrel-tool: no frame_NNNNNN.png in " + path("empty") + "\n");
  EXPECT_FALSE(fs::exists(path("none.png")));
  // Unlike frame_12.png this name has six digits, so the file counts as a frame, and its
  // unreadable content has to stop the command with an error naming it.
  write("frames/frame_000030.png", Bytes{1, 2, 3});
  r = run(dirs, "contact-sheet");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("frame_000030.png"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quibrel::gfx
