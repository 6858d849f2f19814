// WMA version 1/2 decoder set-up and superframe mechanics on hand-made superframes.
#include <gtest/gtest.h>

#include <cmath>

#include <string>

#include "kd_wma/bit_writer.h"
#include "kd_wmv_player/wma/audio_decoder.h"
#include "kd_wmv_player/wma/wma_tables.h"

namespace quibrel::wma {
namespace {

// Builds stream descriptions by hand and checks what the decoder derives from them, then feeds it
// superframes and single frames written bit by bit. Set-up tests only call create and read the
// results back. The superframe tests depend on the order of calls, since the reservoir, the
// overlap and any partial packet carry over from one call to the next. Silence is simple to write:
// a mono frame that codes no channel is a single 0 bit, so an all-zero superframe is valid. The
// defaults give a stream without extradata and a block align of 100.
AsfAudioStream stream(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint32_t bit_rate,
                      std::vector<std::uint8_t> extradata = {}, std::uint16_t block_align = 100) {
  AsfAudioStream s;
  s.format_tag = tag;
  s.channels = channels;
  s.sample_rate = rate;
  s.bit_rate = bit_rate;
  s.block_align = block_align;
  s.extradata = std::move(extradata);
  return s;
}

// Version 2 extradata carrying `flags` at offset 4.
std::vector<std::uint8_t> v2_flags(std::uint8_t flags, std::size_t size = 10) {
  // `size` must be at least 5 for the flag byte to exist. The size is also an input in its own
  // right, because one rule below applies only from 8 bytes on.
  std::vector<std::uint8_t> e(size, 0);
  e[4] = flags;
  return e;
}

TEST(WmaSetupTest, Stereo44kAt128k) {
  auto d = WmaDecoder::create(stream(0x0161, 2, 44100, 128000, v2_flags(0x01)));
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->version(), 2);
  EXPECT_EQ(d->frame_bits(), 11);
  EXPECT_EQ(d->frame_len(), 2048);
  EXPECT_FALSE(d->noise_on());
  EXPECT_EQ(d->coefficient_pair(), 2);
  EXPECT_EQ(d->tail_field_bits(), 13);
  EXPECT_TRUE(d->envelope_vlc_on());
  // Flag bit 2 is clear here, so blocks cannot vary and the full frame is the one size.
  EXPECT_EQ(d->block_size_count(), 1);
  EXPECT_EQ(d->coded_end(0), 2048 - 184);
  // The full block of 2048 at 44.1 kHz uses computed bands that add up to the block.
  int sum = 0;
  for (auto w : d->band_widths(0)) sum += w;
  EXPECT_EQ(sum, 2048);
}

TEST(WmaSetupTest, Bands22kAndFrameSizes) {
  auto d = WmaDecoder::create(stream(0x0161, 1, 22050, 32000, v2_flags(0x05)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->frame_bits(), 10);
  ASSERT_GE(d->block_size_count(), 2);
  // Index 1 is the first halving, a block of 512, and this row adds up to exactly 512. Index 0 is
  // the full block of 1024.
  const std::vector<std::uint16_t> row2 = {4, 4, 4, 8, 4, 4, 8, 8, 8, 8, 8, 12, 12, 16, 16, 24, 24, 32, 44, 48, 60, 84, 72};
  const auto b1 = d->band_widths(1);
  EXPECT_EQ(std::vector<std::uint16_t>(b1.begin(), b1.end()), row2);
  // The full 1024 block (a = 3) is computed: widths are multiples of 4 adding up to 1024.
  int sum = 0;
  for (auto w : d->band_widths(0)) {
    EXPECT_EQ(w % 4, 0);
    sum += w;
  }
  EXPECT_EQ(sum, 1024);

  // At the same 32,000 Hz version 1 uses frames of 2^10 samples and version 2 uses 2^11, so the
  // version has to be known before the frame size is chosen.
  auto v1 = WmaDecoder::create(stream(0x0160, 1, 32000, 32000));
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->frame_bits(), 10);
  EXPECT_EQ(v1->coded_start(), 3);
  auto v2 = WmaDecoder::create(stream(0x0161, 1, 32000, 32000));
  EXPECT_EQ(v2->frame_bits(), 11);
  auto low = WmaDecoder::create(stream(0x0161, 1, 16000, 16000));
  EXPECT_EQ(low->frame_bits(), 9);
}

TEST(WmaSetupTest, Version1BandsFromCriticalFrequencies) {
  auto d = WmaDecoder::create(stream(0x0160, 1, 22050, 32000));
  ASSERT_TRUE(d);
  // pos = (2 * 1024 * f + 11025) / 22050 for f = 100, 200, 300, ...
  const auto b = d->band_widths(0);
  ASSERT_GE(b.size(), 3u);
  EXPECT_EQ(b[0], 9);   // (204800 + 11025) / 22050 = 9
  EXPECT_EQ(b[1], 10);  // 19 - 9
  EXPECT_EQ(b[2], 9);   // 28 - 19
  int sum = 0;
  for (auto w : b) sum += w;
  EXPECT_EQ(sum, 1024);
}

TEST(WmaSetupTest, ExtradataFlags) {
  // Bytes 4 and 5 = 0D 00 in at least 8 bytes switch variable block lengths off.
  auto off = WmaDecoder::create(stream(0x0161, 2, 44100, 64000, v2_flags(0x0D, 8)));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->variable_blocks_on());
  EXPECT_TRUE(off->envelope_vlc_on());
  // The same two bytes in only 6 bytes of extradata do not trigger the rule, so variable blocks
  // stay on. 0x0D has bit 1 clear, which is why the reservoir is off.
  auto on = WmaDecoder::create(stream(0x0161, 2, 44100, 64000, v2_flags(0x0D, 6)));
  EXPECT_TRUE(on->variable_blocks_on());
  EXPECT_TRUE(on->reservoir_on() == false);
  // Version 1 reads the flags at offset 2.
  auto v1 = WmaDecoder::create(stream(0x0160, 1, 22050, 32000, {0, 0, 0x03, 0}));
  EXPECT_TRUE(v1->envelope_vlc_on());
  EXPECT_TRUE(v1->reservoir_on());
  // Three bytes do contain offset 2, yet the flags are ignored: version 1 needs 4 bytes before it
  // reads them.
  auto short_v1 = WmaDecoder::create(stream(0x0160, 1, 22050, 32000, {0, 0, 0x03}));
  EXPECT_FALSE(short_v1->envelope_vlc_on());
}

TEST(WmaSetupTest, BlockSizeCountIsCapped) {
  // Bits 3-4 = 3 and 64,000 bit/s per channel: nb = 4 + 2 = 6, capped at 11 - 7 = 4.
  auto d = WmaDecoder::create(stream(0x0161, 2, 44100, 128000, v2_flags(0x1C)));
  ASSERT_TRUE(d);
  // Four halvings plus the full block make five sizes, from 2048 down to 2^7 = 128.
  EXPECT_EQ(d->block_size_count(), 5);
  // 24,000 bit/s per channel with bits 3-4 at 0 leaves one halving, hence two sizes.
  auto low = WmaDecoder::create(stream(0x0161, 2, 44100, 48000, v2_flags(0x04)));
  EXPECT_EQ(low->block_size_count(), 2);
}

TEST(WmaSetupTest, NoiseRules) {
  // The densities noted beside the rows are bits per sample, bit_rate / (rate * channels), and
  // stereo is weighted by 1.6: 32000 / 88200 = 0.363, times 1.6 = 0.58. `freq` is written as a
  // share of half the sample rate; where noise is off it stays at the full half.
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate, bit_rate;
    bool noise;
    float freq;
  };
  // Several rows sit on or just beside a threshold. A density of exactly 0.5 at 16,000 Hz still
  // falls in the lower group (0.3), while 9000 / 16000 = 0.5625 moves up to 0.5.
  const Case cases[] = {
      {1, 16000, 8000, true, 8000.0f * 0.3f},       // density exactly 0.5
      {1, 16000, 9000, true, 8000.0f * 0.5f},       // density above 0.5
      {2, 44100, 32000, true, 22050.0f * 0.4f},     // weighted 0.58
      {2, 22050, 32000, false, 11025.0f},           // weighted 1.161: noise off, frequency kept
      {1, 22050, 18000, true, 11025.0f * 0.7f},     // 0.816
      {1, 22050, 12000, true, 11025.0f * 0.6f},     // 0.544
      {1, 11025, 8000, true, 5512.5f * 0.7f},
      {1, 8000, 4000, true, 4000.0f * 0.5f},
      {1, 8000, 7000, false, 4000.0f},
      {1, 8000, 5600, true, 4000.0f * 0.65f},
  };
  for (const Case& c : cases) {
    auto d = WmaDecoder::create(stream(0x0161, c.channels, c.rate, c.bit_rate));
    ASSERT_TRUE(d);
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bit_rate);
    EXPECT_EQ(d->noise_on(), c.noise);
    EXPECT_FLOAT_EQ(d->noise_freq(), c.freq);
  }
}

TEST(WmaSetupTest, NoiseTableAndWindows) {
  auto d = WmaDecoder::create(stream(0x0161, 1, 16000, 8000, v2_flags(0x01)));
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->noise_on());
  const std::uint32_t seed = 314159u + 1u;
  // The comparison is exact, so the order of the float multiplications counts. The state is read
  // as a signed number, which lets later values come out negative.
  EXPECT_EQ(d->noise_values()[0], static_cast<float>(static_cast<std::int32_t>(seed)) * 0.02f * 8.0654899e-10f);
  const auto w = d->window(0);
  ASSERT_EQ(w.size(), 512u);
  // The window holds only the rising half, 512 points of a sine of 1024: it starts at half a step
  // above zero and its last point is almost 1.
  EXPECT_FLOAT_EQ(w[0], std::sin(0.5f * 3.1415927f / 1024.0f));
  EXPECT_NEAR(w[511], 1.0f, 1e-5);
}

TEST(WmaSetupTest, ErrorsInOrder) {
  struct Case {
    AsfAudioStream s;
    bool unsupported;
    const char* text;
  };
  // Most rows break more than one rule, and the text shows which check comes first. The first row
  // has a bad tag, channel count, rate and block align but reports the tag; the second shows block
  // align checked before channels, and the third channels before the rates.
  const Case cases[] = {
      {stream(0x0162, 3, 0, 0, {}, 0), true, "unsupported WMA format tag: 0x0162"},
      {stream(0x0161, 3, 0, 0, {}, 0), false, "block_align is not set"},
      {stream(0x0160, 3, 0, 0), true, "only mono/stereo supported"},
      {stream(0x0161, 2, 44100, 0), false, "invalid audio params"},
      {stream(0x0161, 2, 50001, 128000), false, "invalid audio params"},
      {stream(0x0161, 2, 0, 128000), false, "invalid audio params"},
  };
  for (const Case& c : cases) {
    auto d = WmaDecoder::create(c.s);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().text(), c.text);
    EXPECT_EQ(d.error().kind(), c.unsupported ? wmv::WmvError::Kind::Unsupported : wmv::WmvError::Kind::InvalidData);
  }
  // 50,000 Hz is the highest rate accepted; 50,001 in the table above is refused.
  EXPECT_TRUE(WmaDecoder::create(stream(0x0161, 2, 50000, 128000)));
}

// --- Superframes of frames that code no channel (mono: one 0 bit per frame). ---

std::vector<std::uint8_t> plain_superframe(std::size_t L) { return std::vector<std::uint8_t>(L, 0); }

// A reservoir superframe: index, count F, tail_bits, the tail, then `frames` silent frames.
std::vector<std::uint8_t> reservoir_superframe(const WmaDecoder& d, std::size_t L, unsigned F, unsigned tail_bits,
                                               unsigned frames) {
  // F counts the frame completed by the tail as well as the whole frames that follow, so a
  // consistent header has F = frames + 1. The width of the tail field depends on the stream, which
  // is why the decoder is asked for it.
  test::BitWriter w;
  w.put(0, 4);
  w.put(F, 4);
  w.put(tail_bits, static_cast<unsigned>(d.tail_field_bits()));
  for (unsigned i = 0; i < tail_bits; ++i) w.put_bit(0);
  for (unsigned i = 0; i < frames; ++i) w.put_bit(0);
  w.pad_to_bytes(L);
  return w.bytes();
}

TEST(WmaSuperframeTest, ShortPacketKeepsItsTime) {
  auto dec = WmaAudioDecoder::create(stream(0x0161, 1, 22050, 32000, {}, 20));
  ASSERT_TRUE(dec);
  const auto sf = plain_superframe(20);
  // The 15 bytes fall short of the block align of 20, so they are held without output. The next 5
  // complete the superframe, and the block takes the time of the packet in which it began.
  auto r1 = dec->decode_packet(std::span(sf).first(15), 100);
  ASSERT_TRUE(r1);
  EXPECT_FALSE(r1->has_value());
  auto r2 = dec->decode_packet(std::span(sf).subspan(15), 200);
  ASSERT_TRUE(r2);
  ASSERT_TRUE(r2->has_value());
  EXPECT_EQ((*r2)->pts_ms, 100u);
  EXPECT_EQ((*r2)->samples.size(), 1024u);
  EXPECT_EQ((*r2)->channels, 1);
  EXPECT_EQ((*r2)->sample_rate, 22050u);
  // Three superframes in one packet give one block with all their samples.
  std::vector<std::uint8_t> three(60, 0);
  auto r3 = dec->decode_packet(three, 300);
  ASSERT_TRUE(r3 && r3->has_value());
  EXPECT_EQ((*r3)->samples.size(), 3u * 1024u);
  EXPECT_EQ((*r3)->pts_ms, 300u);
}

TEST(WmaSuperframeTest, FlushOnceThenRefuseData) {
  auto dec = WmaAudioDecoder::create(stream(0x0161, 2, 44100, 128000, {}, 20));
  ASSERT_TRUE(dec);
  // Even a decoder that has seen no data returns one frame on flush, 2048 samples for each of two
  // channels. The second flush finds nothing left, and data after it is refused rather than
  // decoded without its overlap.
  auto f1 = dec->decode_packet({}, 700);
  ASSERT_TRUE(f1 && f1->has_value());
  EXPECT_EQ((*f1)->samples.size(), 2u * 2048u);
  EXPECT_EQ((*f1)->pts_ms, 700u);
  auto f2 = dec->decode_packet({}, 800);
  ASSERT_TRUE(f2);
  EXPECT_FALSE(f2->has_value());
  const auto sf = plain_superframe(20);
  auto late = dec->decode_packet(sf, 900);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "WMAv1/2 data supplied after decoder flush");
}

class WmaReservoirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Flag 0x02 turns the reservoir on. These tests drive WmaDecoder directly, so each call is
    // exactly one superframe of kL bytes.
    auto d = WmaDecoder::create(stream(0x0161, 1, 22050, 32000, v2_flags(0x02), kL));
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use `dec`
    // without a null check.
    ASSERT_TRUE(d);
    dec = std::make_unique<WmaDecoder>(std::move(*d));
  }
  static constexpr std::uint16_t kL = 40;
  std::unique_ptr<WmaDecoder> dec;
};

TEST_F(WmaReservoirTest, FirstSuperframeLosesAFrame) {
  // F = 1 on an empty reservoir: nothing decoded, L - 1 bytes saved.
  auto r = dec->decode_superframe(reservoir_superframe(*dec, kL, 1, 0, 0), 10);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // The byte with index and count is not saved: 40 - 1 = 39. The frame that began before this
  // superframe cannot be rebuilt, so F = 1 gives no output.
  EXPECT_EQ(dec->reservoir_fill(), kL - 1u);
  // F = 2 with the reservoir full: its frame and one whole frame.
  auto r2 = dec->decode_superframe(reservoir_superframe(*dec, kL, 2, 3, 1), 20);
  ASSERT_TRUE(r2) << r2.error().display();
  ASSERT_TRUE(r2->has_value());
  // The 3 tail bits complete the frame begun in the reservoir and the one whole frame follows,
  // 1024 samples each.
  EXPECT_EQ((*r2)->samples.size(), 2u * 1024u);
  // Count 0 with a full reservoir appends the superframe and returns nothing.
  const std::size_t before = dec->reservoir_fill();
  auto r3 = dec->decode_superframe(reservoir_superframe(*dec, kL, 0, 0, 0), 30);
  ASSERT_TRUE(r3);
  EXPECT_FALSE(r3->has_value());
  EXPECT_EQ(dec->reservoir_fill(), before + kL - 1);
}

TEST_F(WmaReservoirTest, CountZeroOnEmptyReservoir) {
  auto r = dec->decode_superframe(reservoir_superframe(*dec, kL, 0, 0, 0), 10);
  ASSERT_FALSE(r);
  // The count is lowered by one for the frame that began earlier, giving -1. 8 bits of header are
  // already read, so 320 - 8 = 312 bits remain.
  EXPECT_EQ(r.error().text(), "nb_frames is -1 bits left " + std::to_string(8 * kL - 8));
}

TEST_F(WmaReservoirTest, InvalidLastFrameBitOffset) {
  const unsigned too_many = 8 * kL;  // more than the bits after the tail field
  // A valid superframe goes first, so that the bad offset meets a decoder in mid-stream.
  auto r = dec->decode_superframe(reservoir_superframe(*dec, kL, 2, 0, 0), 10);
  ASSERT_TRUE(r);
  test::BitWriter w;
  w.put(0, 4);
  w.put(2, 4);
  w.put(too_many, static_cast<unsigned>(dec->tail_field_bits()));
  w.pad_to_bytes(kL);
  auto bad = dec->decode_superframe(w.bytes(), 20);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Invalid last frame bit offset");
}

TEST_F(WmaReservoirTest, ReservoirOverflow) {
  ASSERT_TRUE(dec->decode_superframe(reservoir_superframe(*dec, kL, 1, 0, 0), 0));
  bool overflowed = false;
  // Each accepted superframe with count 0 adds 39 bytes and produces no frame, so the reservoir
  // can only grow. The bound of 2000 keeps the loop finite should the error never come.
  for (int i = 0; i < 2000 && !overflowed; ++i) {
    auto r = dec->decode_superframe(reservoir_superframe(*dec, kL, 0, 0, 0), 0);
    if (!r) {
      EXPECT_EQ(r.error().text(), "bit reservoir overflow");
      overflowed = true;
    }
  }
  EXPECT_TRUE(overflowed);
  // The refused superframe must leave the fill within the capacity; the next check shows that 39
  // more bytes really would not have fitted, so the error did not come too early.
  EXPECT_LE(dec->reservoir_fill(), kWmaReservoirCapacity);
  EXPECT_GT(dec->reservoir_fill() + kL - 1, kWmaReservoirCapacity);
}

// --- Frame errors on hand-made frames (mono 22,050 Hz, 31 kbit/s: noise coding off). ---

struct FrameErrorCase {
  const char* name;
  std::uint8_t flags;
  std::uint64_t size_bits;  // 0: all bits written
  void (*write)(test::BitWriter& w, int bands);
  const char* text;
};

void put_code(test::BitWriter& w, std::uint32_t code, int length) { w.put(code, static_cast<unsigned>(length)); }

// With flags 0x0D the stream has 3 block sizes, so each length field is 2 bits and counts
// halvings: 0 is 1024, 1 is 512, 2 is 256, and 3 is out of range. A frame opens with the previous,
// current and next lengths, so the first three rows place the 3 in each field in turn.
const FrameErrorCase kFrameErrors[] = {
    {"prev length", 0x0D, 0, [](test::BitWriter& w, int) { w.put(3, 2); }, "prev_block_len_bits out of range"},
    {"length", 0x0D, 0, [](test::BitWriter& w, int) { w.put(0b0011, 4); }, "block_len_bits out of range"},
    {"next length", 0x0D, 0, [](test::BitWriter& w, int) { w.put(0b000011, 6); }, "next_block_len_bits out of range"},
    {"overflow", 0x0D, 0,
     [](test::BitWriter& w, int) {
       w.put(0b000100, 6);  // prev 1024, this 512, next 1024
       w.put(0, 1);         // no channel coded
       // From the second block on only the next length is read, as the other two carry over. The
       // block of 1024 then starts at 512 and would end at 1536, beyond the frame.
       w.put(0, 2);         // next 1024: a 1024 block at 512
     },
     "frame_len overflow: block_pos=512 block_len=1024 frame_len=1024 prev_bits=9 block_bits=10 next_bits=10"},
    {"gain overread", 0x01, 5, [](test::BitWriter& w, int) { w.put(0b11111, 5); }, "total_gain overread"},
    {"no exponents", 0x0D, 0,
     [](test::BitWriter& w, int) {
       w.put(0b010101, 6);  // 512 blocks throughout
       w.put(1, 1);         // coded
       w.put(50, 7);        // gain
       // A shortened block may reuse earlier exponents, but in the first block of a fresh decoder
       // there are none. Full-length blocks have no such bit, which is why the rows with flags
       // 0x01 go straight from gain to exponents.
       w.put(0, 1);         // no new exponents
     },
     "exponents not initialized"},
    {"exponent range", 0x01, 0,
     [](test::BitWriter& w, int) {
       w.put(1, 1);
       w.put(50, 7);
       // The running value starts at 36: the first difference gives -24, which is accepted, and
       // the second gives -84.
       for (int i = 0; i < 2; ++i) put_code(w, kWmaScalefactorCodes[0], kWmaScalefactorLengths[0]);  // -60 twice
     },
     "Exponent out of range: -84"},
    {"spectral overflow", 0x01, 0,
     [](test::BitWriter& w, int bands) {
       w.put(1, 1);
       w.put(50, 7);
       for (int i = 0; i < bands; ++i) w.put(0, 1);  // difference 0 for every band (code "0")
       // The table has to be the one the decoder picks for this stream, otherwise the escape code
       // below would be read as something else.
       const WmaCoefficientTable& t = kWmaCoefficientTables[2][0];
       put_code(w, t.codes[0], t.lengths[0]);  // escape
       w.put(1, 9);                            // level (gain 51: 9 bits)
       // 1000 fits the 10-bit field, whose maximum is 1023, so the field itself is valid and only
       // the resulting position is wrong.
       w.put(1000, 10);                        // run past the coded range
       w.put(1, 1);
     },
     "overflow in spectral RLE"},
};

TEST(WmaFrameErrorTest, PartTexts) {
  for (const FrameErrorCase& c : kFrameErrors) {
    // Six bytes are enough for the flags at offset 4 but fewer than 8, so 0x0D keeps variable
    // blocks on.
    std::vector<std::uint8_t> extradata = {0, 0, 0, 0, c.flags, 0};
    auto d = WmaDecoder::create(stream(0x0161, 1, 22050, 31000, extradata));  // 3 block sizes with flags 0x0D
    ASSERT_TRUE(d) << c.name;
    ASSERT_FALSE(d->noise_on());
    test::BitWriter w;
    c.write(w, static_cast<int>(d->band_widths(0).size()));
    w.pad_to_bytes(w.bytes().size() + 4);
    // A nonzero size_bits ends the stream early although bytes follow. With 5 bits, one is the
    // channel flag and four remain for a 7-bit gain.
    auto r = WmaBitReader::create(w.bytes(), c.size_bits ? c.size_bits : w.bit_count());
    ASSERT_TRUE(r);
    std::vector<float> out(1024);
    float* outs[1] = {out.data()};
    // decode_frame is called without a superframe header, so the first bit written is the first
    // bit of the frame. It needs one output pointer per channel, with room for a frame of 1024
    // samples from offset 0.
    auto st = d->decode_frame(*r, outs, 0);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace quibrel::wma
