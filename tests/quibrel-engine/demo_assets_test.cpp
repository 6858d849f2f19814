// The bundled demo's pictures and sounds (made by tools/demo-assets/make_assets.sh) read back
// through the game folder and the decoders the engine plays them with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quibrel-archive/vfs.h"
#include "quibrel-audio/decode.h"
#include "quibrel-gfx/image.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using gfx::ImageSurface;

fs::path demo_dir() { return fs::path(QUIBREL_SOURCE_DIR) / "demo"; }

class DemoAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    auto vfs = Vfs::open_game(demo_dir());
    ASSERT_TRUE(vfs) << vfs.error().fmt();
    vfs_ = std::move(*vfs);
  }
  Result<gfx::DecodedImage> picture(const std::string& name) const {
    gfx::BaseImageLoader loader = [this](std::string_view base) { return vfs_->read(std::string(base) + ".png"); };
    QBR_ASSIGN(std::vector<std::uint8_t> bytes, vfs_->read(name));
    return gfx::decode_image(bytes, &loader);
  }
  std::unique_ptr<Vfs> vfs_;
};

TEST_F(DemoAssets, PicturesDecodeAtTheirSizes) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    const char* format;  // empty: any
  };
  const std::vector<Case> cases = {
      {"bg_title.png", 800, 600, ""},
      {"bg_park.png", 800, 600, ""},
      {"bg_dusk.pgd", 800, 600, "GeModern32 { mode: 3, bpp: 24 }"},
      {"bg_night.png", 800, 600, ""},
      {"Mask10.pgd", 800, 600, "GeModern32 { mode: 3, bpp: 24 }"},
      {"btn_start.png", 1440, 64, ""},  // 240 x 64 cells: normal, hover, pressed, twice
      {"heroine_smile.pgd", 200, 360, "Pgd3"},
  };
  for (const Case& c : cases) {
    auto image = picture(c.name);
    ASSERT_TRUE(image) << c.name << ": " << image.error().fmt();
    EXPECT_EQ(image->surface.width, c.width) << c.name;
    EXPECT_EQ(image->surface.height, c.height) << c.name;
    if (*c.format) {
      EXPECT_EQ(image->format.debug_text(), c.format) << c.name;
    }
  }
}

TEST_F(DemoAssets, SmileRedrawsOnlyTheFace) {
  auto smile = picture("heroine_smile.pgd");
  auto heroine = picture("heroine.png");
  ASSERT_TRUE(smile && heroine);
  const ImageSurface& a = smile->surface;
  const ImageSurface& b = heroine->surface;
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  // The eyes and the mouth lie between (70, 88) and (131, 144) of the 200 x 360 picture.
  long inside = 0, outside = 0;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      (x >= 70 && x < 131 && y >= 88 && y < 144 ? inside : outside) += 1;
    }
  }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);
}

TEST_F(DemoAssets, MaskIsGreyAndRunsDarkToLight) {
  auto mask = picture("Mask10.pgd");
  ASSERT_TRUE(mask);
  const ImageSurface& m = mask->surface;
  for (std::uint32_t y = 0; y < m.height; y += 37) {
    for (std::uint32_t x = 0; x < m.width; x += 41) {
      const std::uint8_t* p = m.row(y) + std::size_t{x} * 4;
      ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
    }
  }
  // The wipe starts at the top left and ends at the bottom right.
  EXPECT_LT(m.row(0)[0], 40);
  EXPECT_GT(m.row(599)[799 * 4], 200);
}

// The RMS level in dBFS of the interleaved frames [from, to).
double level_db(const DecodedAudio& a, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from * 2; i < to * 2; ++i) {
    const double v = a.samples[i];
    sum += v * v;
  }
  return 10.0 * std::log10(sum / static_cast<double>((to - from) * 2) / (32768.0 * 32768.0) + 1e-12);
}

TEST_F(DemoAssets, SoundsDecodeAtTheirLengths) {
  struct Case {
    const char* name;
    double seconds_min, seconds_max;
  };
  const std::vector<Case> cases = {
      {"bgm/THEME.ogg", 8.0, 8.0},  // four bars at 120 beats a minute
      {"se/CHIME.ogg", 0.6, 0.7},
      {"voice/HEROINE_001.ogg", 1.5, 5.0},
  };
  for (const Case& c : cases) {
    auto bytes = vfs_->read(c.name);
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().fmt();
    auto audio = decode_audio_bytes(*bytes, "ogg");
    ASSERT_TRUE(audio) << c.name << ": " << audio.error().fmt();
    EXPECT_EQ(audio->sample_rate, 22050u) << c.name;
    const std::size_t frames = audio->samples.size() / 2;
    EXPECT_GE(static_cast<double>(frames), c.seconds_min * 22050) << c.name;
    EXPECT_LE(static_cast<double>(frames), c.seconds_max * 22050) << c.name;
    EXPECT_GT(level_db(*audio, 0, frames), -40) << c.name << " is all but silent";
  }
  // The theme loops: its last notes have died out at the end, so the jump back to the start does
  // not click.
  auto theme = decode_audio_bytes(*vfs_->read("bgm/THEME.ogg"), "ogg");
  ASSERT_TRUE(theme);
  const std::size_t frames = theme->samples.size() / 2;
  EXPECT_LT(level_db(*theme, frames - 220, frames), -40);
}

TEST(DemoFolder, StaysSmall) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(demo_dir())) {
    if (e.is_regular_file()) total += e.file_size();
  }
  EXPECT_LT(total, std::uintmax_t{2} << 20) << "the bundled demo is meant to stay well under 2 MB";
}

}  // namespace
}  // namespace quibrel
