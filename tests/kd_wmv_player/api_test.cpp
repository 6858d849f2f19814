// The decoder interface: construction checks, access units, output order, size limit, debug record.
#include <gtest/gtest.h>

#include "kd_wmv_player/api.h"
#include "kd_wmv_player/log.h"
#include "kd_wmv_player/vc1_stream_writer.h"
#include "kd_wmv_player/vc1_writer.h"
#include "kd_wmv_player/test_util.h"

namespace quibrel::wmv {
namespace {

using test::PlaneMode;
using test::Vc1PictureParams;

// Drives the Wmv3 and Wvc1 decoders through their public calls with streams made in memory by the
// test writers, so no media files are needed. A decoder is created from header bytes first; a
// Vc1StreamWriter is then built from that decoder's parsed sequence, so both sides follow the same
// syntax, and its pictures are fed back in coding order. Decode calls answer on two levels: the
// outer result tells an error, the inner optional whether a picture is ready, as anchors may be
// held until a later call or flush. The tests cover creation limits, access unit contents, output
// order, the debug record and damaged pictures.
Vc1PictureParams pic(PictureType t, uint8_t q = 8) {
  Vc1PictureParams p;
  p.type = t;
  p.pqindex = q;
  return p;
}

// Builds the extra data with the sequence header (0x0F) ahead of the entry point (0x0E). The
// default entry point suits most tests; others pass a changed one to provoke an error.
std::vector<uint8_t> wvc1_extra(const test::AdvancedSequence& s, const test::EntryPoint& e = {}) {
  auto d = test::start_code_unit(0x0F, test::write_advanced_sequence(s));
  auto ep = test::start_code_unit(0x0E, test::write_entry_point(e));
  d.insert(d.end(), ep.begin(), ep.end());
  return d;
}

TEST(Wmv3DecoderTest, SizesAndCrop) {
  test::StructC c;
  auto d = Wmv3Decoder::create(322, 242, test::write_struct_c(c));
  ASSERT_TRUE(d) << d.error().display();
  // Coded sizes round up to whole macroblocks of 16: 322 becomes 336 (21 macroblocks) and 242
  // becomes 256 (16). The writer below takes these counts, while the output frame is cropped back
  // to 322x242 with chroma of 161x121.
  EXPECT_EQ(d->coded_frame().width, 336u);
  EXPECT_EQ(d->coded_frame().height, 256u);
  test::Vc1StreamWriter w(d->sequence(), 21, 16, 1);
  auto r = d->decode_frame(w.write_picture(pic(PictureType::I)), true, 40);
  ASSERT_TRUE(r) << r.error().display();
  // The first check is for an error, this one for a picture: a successful call may also return
  // nothing, as the empty object below shows.
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->frame.width, 322u);
  EXPECT_EQ((*r)->frame.height, 242u);
  EXPECT_EQ((*r)->frame.chroma_stride(), 161u);
  EXPECT_EQ((*r)->frame.u.size(), 161u * 121u);
  EXPECT_EQ((*r)->pts_ms, 40u);
  // Empty objects give no picture.
  auto e = d->decode_frame({}, false, 80);
  ASSERT_TRUE(e);
  EXPECT_FALSE(*e);
}

TEST(Wmv3DecoderTest, CreateErrors) {
  test::StructC c;
  const auto x = test::write_struct_c(c);
  // A negative container width read as unsigned becomes 4294966976. Adding 15 to it does not wrap,
  // so it is expected to reach the size limit and not the overflow error.
  const uint32_t neg = uint32_t(int32_t(-320));
  struct Case {
    uint32_t w, h;
    WmvError expected;
  } cases[] = {
      {0xFFFFFFF1u, 16, WmvError::invalid_data("WMV3 width overflow")},
      {16, 0xFFFFFFF1u, WmvError::invalid_data("WMV3 height overflow")},
      {4097, 16, WmvError::invalid_data("video size 4097x16 exceeds the 4096x4096 limit")},
      {16, 5000, WmvError::invalid_data("video size 16x5000 exceeds the 4096x4096 limit")},
      {neg, 240, WmvError::invalid_data("video size " + std::to_string(neg) + "x240 exceeds the 4096x4096 limit")},
  };
  for (const auto& k : cases) {
    auto d = Wmv3Decoder::create(k.w, k.h, x);
    ASSERT_FALSE(d) << k.w << "x" << k.h;
    EXPECT_EQ(d.error(), k.expected);
  }
  // The limit is inclusive: 4096 is accepted, while 4097 is refused above.
  EXPECT_TRUE(Wmv3Decoder::create(4096, 16, x));
  EXPECT_FALSE(Wmv3Decoder::create(16, 16, std::vector<uint8_t>{1}));
}

TEST(Wvc1DecoderTest, CreateChecks) {
  test::AdvancedSequence s;
  s.coded_width = 1280;
  s.coded_height = 720;
  {
    // The container may give a smaller size than the coded one: it then sets the display size,
    // here 712 of 720 lines, and the coded frame keeps its full height.
    auto d = Wvc1Decoder::create(1280, 712, wvc1_extra(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sequence().display_height, 712u);
    EXPECT_EQ(d->coded_frame().height, 720u);
  }
  {
    // A container size of 0 means that none is given, and the display size falls back to the coded
    // size.
    auto d = Wvc1Decoder::create(0, 0, wvc1_extra(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sequence().display_width, 1280u);
    EXPECT_EQ(d->sequence().display_height, 720u);
  }
  // A container size can only crop. Width and height are each tried beyond the coded size with the
  // other one valid, so that each message is reached.
  EXPECT_EQ(Wvc1Decoder::create(1290, 700, wvc1_extra(s)).error(),
            WmvError::invalid_data("WVC1 ASF width 1290 exceeds coded width 1280"));
  EXPECT_EQ(Wvc1Decoder::create(1280, 730, wvc1_extra(s)).error(),
            WmvError::invalid_data("WVC1 ASF height 730 exceeds coded height 720"));
  auto il = s;
  il.interlace = true;
  EXPECT_EQ(Wvc1Decoder::create(0, 0, wvc1_extra(il)).error(),
            WmvError::unsupported("VC-1 Advanced interlaced pictures are not implemented by the native decoder"));
  test::EntryPoint rm;
  rm.range_mapuv = 3;
  EXPECT_EQ(Wvc1Decoder::create(0, 0, wvc1_extra(s, rm)).error(),
            WmvError::unsupported("VC-1 Advanced range mapping is not implemented by the native decoder"));
  auto big = s;
  big.coded_width = 8192;
  EXPECT_EQ(Wvc1Decoder::create(0, 0, wvc1_extra(big)).error(),
            WmvError::invalid_data("video size 8192x720 exceeds the 4096x4096 limit"));
}

// Bundles a decoder with a writer that matches it. Both are optional because they can be built
// only in the constructor body, after the sequence is filled in; the decoder comes first, since
// the writer needs its parsed sequence. The check there is an EXPECT because gtest's ASSERT macros
// cannot be used in a constructor.
struct Wvc1Fixture {
  test::AdvancedSequence s;
  std::optional<Wvc1Decoder> dec;
  std::optional<test::Vc1StreamWriter> w;
  explicit Wvc1Fixture(uint32_t width = 64, uint32_t height = 48) {
    s.coded_width = width;
    s.coded_height = height;
    auto d = Wvc1Decoder::create(0, 0, wvc1_extra(s));
    EXPECT_TRUE(d);
    dec.emplace(std::move(*d));
    // The macroblock counts round up, so the default 64x48 gives 4 by 3.
    w.emplace(dec->sequence(), (width + 15) / 16, (height + 15) / 16, 9);
  }
  std::vector<uint8_t> frame_unit(const Vc1PictureParams& p) { return test::start_code_unit(0x0D, w->write_picture(p)); }
};

TEST(Wvc1DecoderTest, AccessUnits) {
  Wvc1Fixture f;
  // An entry point plus a frame decodes; an entry point alone has no frame.
  auto ep = test::start_code_unit(0x0E, test::write_entry_point({}));
  auto au = ep;
  const auto fr = f.frame_unit(pic(PictureType::I));
  au.insert(au.end(), fr.begin(), fr.end());
  auto r = f.dec->decode_access_unit(au, true, 0);
  ASSERT_TRUE(r) << r.error().display();
  // The earlier frame does not help here: each access unit must bring its own frame.
  EXPECT_EQ(f.dec->decode_access_unit(ep, false, 40).error(),
            WmvError::invalid_data("WVC1 access unit has no VC-1 frame start code"));
  struct Case {
    uint8_t suffix;
    WmvError expected;
  } cases[] = {
      {0x0B, WmvError::unsupported("VC-1 Advanced slice start codes are not implemented by the native decoder")},
      {0x0C, WmvError::unsupported("VC-1 Advanced field start codes require interlaced decoding")},
      {0x0F, WmvError::unsupported("in-band VC-1 Advanced sequence changes are not supported")},
  };
  for (const auto& c : cases) {
    auto unit = test::start_code_unit(c.suffix, {0x12, 0x34});
    // A valid frame follows the refused unit, so the error must come from that unit and not from a
    // missing frame.
    unit.insert(unit.end(), fr.begin(), fr.end());
    EXPECT_EQ(f.dec->decode_access_unit(unit, false, 0).error(), c.expected) << int(c.suffix);
  }
  test::EntryPoint resize;
  resize.coded_size = true;
  resize.coded_width = 128;
  resize.coded_height = 48;
  // This unit has no frame either, yet the size change is what gets reported, so the entry point
  // must be examined before the search for a frame fails.
  EXPECT_EQ(f.dec->decode_access_unit(test::start_code_unit(0x0E, test::write_entry_point(resize)), false, 0).error(),
            WmvError::unsupported("in-band WVC1 coded-size change 64x48 -> 128x48 requires decoder reinitialization"));
  // User data before the frame is ignored; data without any start code is a bare frame.
  Wvc1Fixture g;
  auto user = test::start_code_unit(0x1F, {1, 2, 3});
  const auto gf = g.frame_unit(pic(PictureType::I));
  user.insert(user.end(), gf.begin(), gf.end());
  EXPECT_TRUE(g.dec->decode_access_unit(user, true, 0));
  // Skipping 4 bytes removes the start code 00 00 01 0D and leaves the bare picture data.
  EXPECT_TRUE(g.dec->decode_access_unit(std::vector<uint8_t>(gf.begin() + 4, gf.end()), true, 40));
}

TEST(OutputOrderTest, HeldAnchorsAndFlush) {
  // MAXBFRAMES 0: every picture at once.
  {
    test::StructC c;
    auto d = Wmv3Decoder::create(32, 32, test::write_struct_c(c));
    ASSERT_TRUE(d);
    test::Vc1StreamWriter w(d->sequence(), 2, 2, 3);
    for (uint32_t t : {0u, 40u, 80u}) {
      auto r = d->decode_frame(w.write_picture(t == 0 ? pic(PictureType::I) : pic(PictureType::P)), t == 0, t);
      ASSERT_TRUE(r);
      ASSERT_TRUE(*r);
      EXPECT_EQ((*r)->pts_ms, t);
    }
    EXPECT_FALSE(d->flush());
  }
  // Advanced (MAXBFRAMES 7): anchors are held, B pictures pass at once, flush returns the last anchor once.
  Wvc1Fixture f(32, 32);
  // Returns the time of the picture that came out, or -1 if none did. The signed 64-bit type keeps
  // -1 apart from any 32-bit time.
  auto pts_of = [&](PictureType t, uint32_t pts) -> int64_t {
    auto r = f.dec->decode_access_unit(f.frame_unit(pic(t)), t == PictureType::I, pts);
    EXPECT_TRUE(r) << r.error().display();
    if (!r || !*r) return -1;
    return (*r)->pts_ms;
  };
  EXPECT_EQ(pts_of(PictureType::I, 0), -1);
  EXPECT_EQ(pts_of(PictureType::P, 120), 0);
  EXPECT_EQ(pts_of(PictureType::B, 40), 40);
  EXPECT_EQ(pts_of(PictureType::BI, 80), 80);
  // A failed call leaves the held picture.
  EXPECT_FALSE(f.dec->decode_access_unit(std::vector<uint8_t>{0, 0, 1, 0x0D, 0xC0}, false, 999));
  EXPECT_EQ(pts_of(PictureType::P, 160), 120);
  auto last = f.dec->flush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->pts_ms, 160u);
  EXPECT_FALSE(f.dec->flush());
}

TEST(DebugRecordTest, KeyFlagOnP) {
  std::vector<std::string> records;
  auto old = set_debug_sink([&](std::string_view target, std::string_view msg) {
    records.push_back(std::string(target) + "|" + std::string(msg));
  });
  Wvc1Fixture f(32, 32);
  ASSERT_TRUE(f.dec->decode_access_unit(f.frame_unit(pic(PictureType::I)), true, 0));
  EXPECT_TRUE(records.empty());
  // The key flag is wrong for a P picture. That is only recorded: the decode still succeeds and
  // follows the picture's own type.
  auto r = f.dec->decode_access_unit(f.frame_unit(pic(PictureType::P)), true, 40);
  EXPECT_TRUE(r);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "wmv_decoder::api|ASF key-frame flag disagrees with WVC1 PTYPE: P");
  // With the earlier sink back in place, the same mismatch once more must add nothing to records.
  set_debug_sink(old);
  ASSERT_TRUE(f.dec->decode_access_unit(f.frame_unit(pic(PictureType::P)), true, 80));
  EXPECT_EQ(records.size(), 1u);
}

TEST(FailureTest, TruncatedPictureKeepsAnchors) {
  test::StructC c;
  auto d = Wmv3Decoder::create(64, 48, test::write_struct_c(c));
  ASSERT_TRUE(d);
  test::Vc1StreamWriter w(d->sequence(), 4, 3, 5);
  ASSERT_TRUE(d->decode_frame(w.write_picture(pic(PictureType::I)), true, 0));
  // Declared with plain auto, this is a copy of the luma plane, so it can be compared with the
  // decoder's state after the failed call.
  const auto anchor = d->engine().last_anchor->y;
  auto p = w.write_picture(pic(PictureType::P));
  // Cut inside the macroblock data: the picture fails with a named text.
  std::vector<uint8_t> cut(p.begin(), p.begin() + long(p.size() / 2));
  auto r = d->decode_frame(cut, false, 40);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), WmvError::Kind::InvalidData);
  EXPECT_NE(r.error().text().find("WMV3"), std::string::npos) << r.error().display();
  // Compares the samples, not just the pointer, so writing a half-decoded picture into the anchor
  // would be noticed too.
  EXPECT_EQ(d->engine().last_anchor->y, anchor);
  // Every cut of a P picture fails cleanly or decodes; never a crash.
  for (size_t n = 0; n < p.size(); n += 3) {
    auto rr = d->decode_frame(std::vector<uint8_t>(p.begin(), p.begin() + long(n)), false, 40);
    if (!rr) {
      EXPECT_EQ(rr.error().kind(), WmvError::Kind::InvalidData) << n << ": " << rr.error().display();
    }
  }
}

}  // namespace
}  // namespace quibrel::wmv
