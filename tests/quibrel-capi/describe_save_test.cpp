// The save description of slot 1: the document of a summary, the thumbnail PNG and its limit,
// the buffer rules, and the description of files as the save code writes them.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quibrel-capi/describe_save.h"
#include "quibrel-save/save_files.h"

namespace quibrel::capi {
namespace {

using nlohmann::json;

// Collects six bits per character and emits a byte as soon as eight are waiting. For "TWE=", T and
// W give 19 * 64 + 22 = 1238, which shifted right by 4 is 77; E completes 97, and its two spare
// bits are dropped.
std::vector<std::uint8_t> from_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    // The padding character has no value, so decoding ends there; any other foreign character
    // would also cut the result short.
    if (v < 0) break;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already emitted stay in the upper part of the accumulator; the cast to one byte
      // removes them.
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// RGBA rows from the top, four bytes a pixel. The first column has alpha 0 but keeps its colour,
// for instance (0, 60, 1, 0) at x = 0, y = 1, so an encoder that premultiplied or cleared
// transparent pixels would be caught.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      px.insert(px.end(), {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 60),
                           static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(x == 0 ? 0 : 128 + y)});
  return px;
}

// Has a thumbnail size but no pixels, and leaves the version at its default, which the golden
// document shows as 1. Tests add pixels where they need them.
SaveSummary slot_summary() {
  SaveSummary s;
  s.kind = SaveFileKind::Slot;
  s.label = "Scene #12";
  s.message = "Chapter \"1\"";
  s.thumb_width = 3;
  s.thumb_height = 2;
  s.year = 2000;
  s.month = 1;
  s.day = 2;
  s.hour = 3;
  s.minute = 4;
  s.second = 5;
  return s;
}

TEST(DescribeSave, DocumentOfASummary) {
  const std::string golden =
      R"({"day":2,"has_thumbnail":false,"hour":3,"kind":1,"label":"Scene #12","message":"Chapter \"1\"",)"
      R"("minute":4,"month":1,"second":5,"slot_index":-1,"thumb_height":2,"thumb_width":3,"version":1,"year":2000})";
  EXPECT_EQ(save_description_json(slot_summary()), golden);

  struct Case {
    const char* name;
    SaveSummary summary;
    bool has_thumbnail;
    bool has_png;
  };
  SaveSummary short_pixels = slot_summary();
  short_pixels.thumb_width = short_pixels.thumb_height = 2;
  // One byte short of the 2 * 2 * 4 = 16 that the size calls for. Pixels are present, so
  // has_thumbnail is true, but no PNG can be made from them.
  short_pixels.thumbnail = std::vector<std::uint8_t>(15, 9);
  SaveSummary zero_size = slot_summary();
  zero_size.thumb_width = 0;
  // 24 bytes would fit 3 x 2, so the zero width alone is what keeps the PNG out.
  zero_size.thumbnail = std::vector<std::uint8_t>(24, 9);
  SaveSummary with_png = slot_summary();
  with_png.thumbnail = gradient(3, 2);
  SaveSummary config;
  config.kind = SaveFileKind::Config;
  config.label = "Config (1280x720)";
  SaveSummary system;
  system.kind = SaveFileKind::System;
  system.version = 15;
  system.label = "System Save (v0x000f)";
  const Case cases[] = {
      {"no pixels", slot_summary(), false, false},
      {"15 bytes for 2 x 2", short_pixels, true, false},
      {"zero width", zero_size, true, false},
      {"pixels", with_png, true, true},
      {"config", config, false, false},
      {"system", system, false, false},
  };
  const std::vector<std::string> keys = {"day", "has_thumbnail", "hour", "kind", "label", "message", "minute",
                                         "month", "second", "slot_index", "thumb_height", "thumb_width",
                                         "thumbnail_png_base64", "version", "year"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = save_description_json(c.summary);
    const json doc = json::parse(text);
    // Parsing into nlohmann's default object sorts the keys, and dump() writes no spaces, so equal
    // text proves both the order and the compact form.
    EXPECT_EQ(doc.dump(), text);  // compact, keys in byte order
    EXPECT_EQ(doc["has_thumbnail"], c.has_thumbnail);
    EXPECT_EQ(doc.contains("thumbnail_png_base64"), c.has_png);
    EXPECT_EQ(doc["kind"], static_cast<int>(c.summary.kind));
    EXPECT_EQ(doc["slot_index"], -1);
    EXPECT_EQ(doc["version"], c.summary.version);
    EXPECT_EQ(doc["label"], c.summary.label);
    std::vector<std::string> want = keys;
    // Index 12 is thumbnail_png_base64, the one key that may be absent. The list must stay sorted,
    // and this index must move if a key is added ahead of it.
    if (!c.has_png) want.erase(want.begin() + 12);
    std::vector<std::string> got;
    for (const auto& [k, v] : doc.items()) got.push_back(k);
    EXPECT_EQ(got, want);
  }
}

// The chunk types of a PNG file in order.
std::vector<std::string> png_chunks(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> out;
  // Starts behind the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte type, the
  // data and a 4-byte checksum, hence the step of 12 plus the length: IHDR with 13 data bytes
  // leads from 8 to 33.
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t len = (std::uint32_t{png[pos]} << 24) | (std::uint32_t{png[pos + 1]} << 16) |
                              (std::uint32_t{png[pos + 2]} << 8) | png[pos + 3];
    out.emplace_back(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    pos += 12 + std::size_t{len};
  }
  return out;
}

TEST(DescribeSave, ThumbnailIsAnRgbaPngOfTheExactPixels) {
  SaveSummary s = slot_summary();
  s.thumb_width = 5;
  s.thumb_height = 4;
  s.thumbnail = gradient(5, 4);
  const json doc = json::parse(save_description_json(s));
  const std::vector<std::uint8_t> png = from_base64(doc["thumbnail_png_base64"]);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  std::vector<std::string> chunks = png_chunks(png);
  // An encoder may split the image data over several IDAT chunks, so neighbours of the same type
  // are merged. The comparison then also rules out any extra chunk, such as a text or a time
  // stamp.
  chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // The signature takes 8 bytes, the IHDR length and type 8 more, and width and height another 8,
  // which puts the bit depth at offset 24 and the colour type at 25.
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // RGBA

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which works from this field.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(image.width, 5u);
  EXPECT_EQ(image.height, 4u);
  EXPECT_EQ(pixels, *s.thumbnail);  // alpha as stored, not premultiplied
}

TEST(DescribeSave, AThumbnailPngOverTheLimitIsLeftOut) {
  // Noise does not compress: 512 x 512 pixels make a PNG above 1 MiB.
  SaveSummary s = slot_summary();
  s.thumb_width = s.thumb_height = 512;
  // The raw pixels alone are exactly 1,048,576 bytes; noise does not shrink, so the PNG's own
  // overhead takes it past that.
  std::vector<std::uint8_t> px(512 * 512 * 4);
  // The fixed seed gives the same pixels on each run.
  std::mt19937 rng(7);
  for (auto& b : px) b = static_cast<std::uint8_t>(rng());
  s.thumbnail = px;
  const json doc = json::parse(save_description_json(s));
  // The flag still tells that the save has pixels, so a reader can tell a thumbnail left out from
  // one that never existed.
  EXPECT_EQ(doc["has_thumbnail"], true);
  EXPECT_FALSE(doc.contains("thumbnail_png_base64"));
}

TEST(DescribeSave, SlotBodyAndItsBuffer) {
  const test::Bytes slot = test::SampleSlot{}.bytes();
  const test::Bytes config = test::config_dat_bytes({10, 20, 1280, 720, 0, 0, 0, 0, 0});
  const test::Bytes system = test::system_dat_bytes();
  std::vector<char> buf(1 << 16);
  struct Case {
    const char* name;
    const test::Bytes* bytes;
    int kind;
  };
  // Each kind goes through the same buffer checks. The length is taken from the first, roomy call
  // and then used to probe the boundary; a missing or zero-sized buffer gives the same -2 as one
  // that is too small.
  for (const Case& c : {Case{"slot", &slot, 1}, Case{"config", &config, 3}, Case{"system", &system, 2}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(describe_save_slot(c.bytes->data(), c.bytes->size(), buf.data(), buf.size()), 1);
    const std::string text(buf.data());
    EXPECT_EQ(json::parse(text)["kind"], c.kind);
    // Exactly the length leaves no room for the NUL; one more fits.
    EXPECT_EQ(describe_save_slot(c.bytes->data(), c.bytes->size(), buf.data(), text.size()), -2);
    EXPECT_EQ(describe_save_slot(c.bytes->data(), c.bytes->size(), buf.data(), text.size() + 1), 1);
    EXPECT_EQ(describe_save_slot(c.bytes->data(), c.bytes->size(), nullptr, buf.size()), -2);
    EXPECT_EQ(describe_save_slot(c.bytes->data(), c.bytes->size(), buf.data(), 0), -2);
  }
  const json doc = json::parse(std::string(buf.data(), std::strlen(buf.data())));
  // A marker in the first byte: any description written by the calls below would replace it with
  // an opening brace.
  buf[0] = 'x';
  // No bytes, or bytes that are no save file: 0, nothing written.
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_EQ(describe_save_slot(nullptr, 10, buf.data(), buf.size()), 0);
  EXPECT_EQ(describe_save_slot(slot.data(), 0, buf.data(), buf.size()), 0);
  EXPECT_EQ(describe_save_slot(junk, sizeof junk, buf.data(), buf.size()), 0);
  // The bytes are judged before the buffer: junk gives 0 even with no buffer at all, where a valid
  // file would give -2.
  EXPECT_EQ(describe_save_slot(junk, sizeof junk, nullptr, 0), 0);
  EXPECT_EQ(buf[0], 'x');
  // The sample slot's 4 x 3 thumbnail and its date.
  ASSERT_EQ(describe_save_slot(slot.data(), slot.size(), buf.data(), buf.size()), 1);
  const json s = json::parse(std::string(buf.data()));
  EXPECT_EQ(s["thumb_width"], 4);
  EXPECT_EQ(s["thumb_height"], 3);
  EXPECT_TRUE(s.contains("thumbnail_png_base64"));
  EXPECT_EQ(s["year"], 2000);
  EXPECT_EQ(s["message"], "Chapter 1");
}

}  // namespace
}  // namespace quibrel::capi
