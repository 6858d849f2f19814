/*
 * Builds small ASF files in memory with AsfWriter, reads them back and compares header fields,
 * payloads and errors with expected values. Most tests go through parse_all, which parses the
 * header and then reads packets from the same cursor until one fails, so the error that ends the
 * loop is part of what they check. Others call read_asf_packet, descramble_spread_audio and
 * MediaObjectAssembler directly to reach states a written file would not give. The last suite has
 * ffmpeg encode real files and matches the assembled media objects one by one with the packets
 * ffprobe lists.
 */
#include "kd_wmv_player/asf.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "kd_wmv_player/asf_writer.h"
#include "kd_wmv_player/test_util.h"

namespace quibrel::wmv {
namespace {

using test::AsfPacketSpec;
using test::AsfPayloadSpec;
using test::AsfWriter;

// A well-formed file also ends with an error, the end-of-stream one, so tests take
// is_end_of_stream() as success. If the header fails, header keeps its defaults, payloads is empty
// and error holds the header's error.
struct Parsed {
  AsfHeader header;
  std::vector<AsfPayload> payloads;
  std::optional<WmvError> error;  // the error that ended the packet loop
};

Parsed parse_all(const std::vector<uint8_t>& file) {
  Parsed p;
  ByteCursor cur(file);
  auto h = parse_asf_header(cur);
  if (!h) {
    p.error = h.error();
    return p;
  }
  p.header = std::move(*h);
  // The bound turns a reader that keeps succeeding without moving forward into a test failure:
  // after 100000 rounds error is still empty, and the checks on it fail instead of the test
  // hanging.
  for (int guard = 0; guard < 100000; ++guard) {
    auto r = read_asf_packet(p.header, cur);
    if (!r) {
      p.error = r.error();
      break;
    }
    for (auto& pl : *r) p.payloads.push_back(std::move(pl));
  }
  return p;
}

// Makes a payload that carries a complete object: its replicated data announces data.size() as the
// object size, and offset keeps its default. pts is the raw file value, with the preroll still in
// it.
AsfPayloadSpec whole(uint8_t stream, uint32_t obj, uint32_t pts, std::vector<uint8_t> data, bool key = true) {
  AsfPayloadSpec s;
  s.stream = stream;
  s.key = key;
  s.object_number = obj;
  // The size has to be taken before data is moved from on the next line.
  s.replicated = AsfWriter::replicated(uint32_t(data.size()), pts);
  s.data = std::move(data);
  return s;
}

// Gives a ramp that wraps after 255, so bytes(3, 254) is 254, 255, 0. Fragments joined in the
// wrong order or place then differ from the expected ramp.
std::vector<uint8_t> bytes(size_t n, uint8_t start = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(start + i);
  return v;
}

TEST(AsfHeaderTest, StreamsAndFileProperties) {
  AsfWriter w;
  w.preroll_ms = 3100;
  w.play_duration_100ns = 100000000;  // 10 s
  // The height is written as -240 and must come back as 240: the sign is dropped from the reported
  // size.
  w.add_video_stream(1, fourcc("WMV3"), 320, -240, {0x4F, 0xF1, 0x08, 0x01});
  w.add_audio_stream(2, 0x0161, 2, 44100, 16000, 2973, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Parsed p = parse_all(w.finish());
  ASSERT_TRUE(p.error && p.error->is_end_of_stream());
  const AsfHeader& h = p.header;
  ASSERT_EQ(h.video_streams.size(), 1u);
  // The tag is read as a little-endian number: 'W' is 0x57, 'M' 0x4D, 'V' 0x56 and '3' 0x33, which
  // gives 0x33564D57.
  EXPECT_EQ(h.video_streams[0].fourcc, 0x33564D57u);
  EXPECT_EQ(h.video_streams[0].width, 320);
  EXPECT_EQ(h.video_streams[0].height, 240u);
  EXPECT_EQ(h.video_streams[0].stream_number, 1);
  EXPECT_EQ(h.video_streams[0].extradata, (std::vector<uint8_t>{0x4F, 0xF1, 0x08, 0x01}));
  ASSERT_EQ(h.audio_streams.size(), 1u);
  const AsfAudioStream& a = h.audio_streams[0];
  EXPECT_EQ(a.format_tag, 0x0161);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.sample_rate, 44100u);
  // The stream was written with 16000 bytes per second; the header reports bits, 16000 * 8 =
  // 128000.
  EXPECT_EQ(a.bit_rate, 128000u);
  EXPECT_EQ(a.block_align, 2973);
  EXPECT_EQ(a.extradata.size(), 10u);
  EXPECT_EQ(a.spread_span, 0);
  // is_audio is indexed by the stream number from the file, not by the position in audio_streams.
  EXPECT_TRUE(h.is_audio[2]);
  EXPECT_FALSE(h.is_audio[1]);
  EXPECT_EQ(h.preroll_ms, 3100u);
  // The play duration counts units of 100 ns and includes the preroll: 100000000 units are 10000
  // ms, less 3100 ms leaves 6900 ms.
  EXPECT_EQ(h.duration_ms, std::optional<uint64_t>(10000 - 3100));
  EXPECT_EQ(h.max_packet_size, 256u);
}

TEST(AsfHeaderTest, DurationEdges) {
  AsfWriter w;
  // A play duration of 0 means unknown, so duration_ms is empty rather than 0.
  w.play_duration_100ns = 0;
  EXPECT_FALSE(parse_all(w.finish()).header.duration_ms.has_value());
  w.play_duration_100ns = 10000 * 50;  // 50 ms
  // The preroll is longer than the 50 ms of play time. The unsigned difference must stop at 0,
  // since wrapping would give a huge duration.
  w.preroll_ms = 100;
  EXPECT_EQ(parse_all(w.finish()).header.duration_ms, std::optional<uint64_t>(0));
}

TEST(AsfHeaderTest, AudioSpreadValidity) {
  // The span survives when the packet length is a multiple of the chunk length and holds more than
  // one chunk: 256 / 128 = 2 is kept, 256 / 96 leaves a remainder and 128 / 128 is just 1, so both
  // give 0. A chunk length of 0 must be refused without dividing by it.
  struct Case {
    uint8_t span;
    uint16_t packet_len, chunk_len;
    uint8_t expected;
  } cases[] = {{8, 256, 128, 8}, {8, 256, 96, 0}, {1, 256, 128, 1}, {2, 128, 128, 0}, {3, 100, 0, 0}, {0, 4, 2, 0}};
  for (const Case& c : cases) {
    AsfWriter w;
    w.add_audio_stream(1, 0x0161, 1, 22050, 2000, 512, 16, {}, AsfWriter::Spread{c.span, c.packet_len, c.chunk_len});
    Parsed p = parse_all(w.finish());
    ASSERT_EQ(p.header.audio_streams.size(), 1u);
    EXPECT_EQ(p.header.audio_streams[0].spread_span, c.expected) << int(c.span) << " " << c.chunk_len;
    // The header holds the span twice, in the audio stream and in spread[], which is indexed by
    // stream number and is what descramble_spread_audio gets with the header. The two must agree.
    EXPECT_EQ(p.header.spread[1].span, c.expected);
    // A refused spread clears the span but leaves the packet length as written.
    EXPECT_EQ(p.header.audio_streams[0].spread_packet_len, c.packet_len);
  }
}

TEST(AsfHeaderTest, ErrorTexts) {
  AsfWriter w;
  // Each damaged case starts from a copy of this minimal file. Its header object takes 30 bytes
  // (16 GUID, 8 size, 6 more), so the first child starts at 30 and has its size at 46 to 53.
  const std::vector<uint8_t> good = w.finish();
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    WmvError expected;
  };
  std::vector<Case> cases;
  {
    auto d = good;
    d[0] ^= 0xFF;
    cases.push_back({"wrong guid", d, WmvError::invalid_data("Not an ASF file")});
    // The size is the 64-bit little-endian number at 16 to 23. The GUID is still wrong here, so
    // this pins the order of the checks: size first, then GUID.
    d[16] = 10;
    for (int i = 17; i < 24; ++i) d[i] = 0;
    cases.push_back({"small size beats guid", d, WmvError::invalid_data("ASF object size < 24")});
  }
  {
    auto d = good;
    d[30 + 16] = 5;  // first child's size
    for (int i = 30 + 17; i < 30 + 24; ++i) d[i] = 0;
    cases.push_back({"child size", d, WmvError::invalid_data("ASF object size < 24")});
  }
  {
    AsfWriter nofp;
    // Without File Properties the maximum packet size stays 0, and the header parser itself must
    // refuse that before a packet is read.
    nofp.write_file_properties = false;
    cases.push_back({"no file properties", nofp.finish(), WmvError::invalid_data("ASF max packet size is 0")});
  }
  {
    auto d = good;
    // The Data Object's GUID follows the header.
    const size_t hsize = d[16] | d[17] << 8;
    // hsize is built from the two low bytes of the size field, which is enough for a header under
    // 64 KiB. It indexes the first byte after the header object.
    d[hsize] ^= 0xFF;
    cases.push_back({"no data object", d, WmvError::invalid_data("Expected ASF Data Object after header")});
  }
  // Twenty bytes cannot hold the 24 bytes of GUID and size.
  cases.push_back({"short", std::vector<uint8_t>(good.begin(), good.begin() + 20), WmvError::io("failed to fill whole buffer")});
  {
    auto d = good;
    // The size fields still announce the full object, so the failure comes from reading its fields
    // and not from a size check.
    d.resize(30 + 60);  // inside the File Properties object
    cases.push_back({"cut file properties", d, WmvError::io("failed to fill whole buffer")});
  }
  {
    auto d = good;
    // The child claims 2^64 - 1 bytes. Its end cannot be expressed as a position, and the reader
    // must say so instead of wrapping round to an earlier place in the file.
    for (int i = 30 + 16; i < 30 + 24; ++i) d[i] = 0xFF;
    cases.push_back({"overflowing child", d, WmvError::io("invalid seek to a negative or overflowing position")});
  }
  for (const Case& c : cases) {
    Parsed p = parse_all(c.data);
    ASSERT_TRUE(p.error) << c.name;
    EXPECT_EQ(*p.error, c.expected) << c.name << ": " << p.error->display();
  }
}

TEST(AsfPacketTest, SingleMultipleAndFragments) {
  AsfWriter w;
  // Raw times have the preroll taken off: 1040 becomes 40 and 1080 becomes 80. add_media_object
  // below gets 120 and 120 comes back, so that helper adds the preroll itself.
  w.preroll_ms = 1000;
  w.add_video_stream(1, fourcc("WMV3"), 16, 16, {});
  AsfPacketSpec multi;
  multi.payloads.push_back(whole(1, 0, 1040, bytes(10)));
  multi.payloads.push_back(whole(1, 1, 1080, bytes(20, 50), false));
  w.add_packet(multi);
  w.add_media_object(1, true, 2, 120, bytes(600, 7));  // three fragments
  Parsed p = parse_all(w.finish());
  ASSERT_TRUE(p.error && p.error->is_end_of_stream());
  // Three fragments are joined inside the packet reader and come out as one payload, hence 2 + 1
  // and not 2 + 3.
  ASSERT_EQ(p.payloads.size(), 3u);
  EXPECT_EQ(p.payloads[0].data, bytes(10));
  EXPECT_EQ(p.payloads[0].pts, 40u);
  EXPECT_TRUE(p.payloads[0].key);
  EXPECT_EQ(p.payloads[1].data, bytes(20, 50));
  EXPECT_EQ(p.payloads[1].pts, 80u);
  EXPECT_FALSE(p.payloads[1].key);
  EXPECT_EQ(p.payloads[2].data, bytes(600, 7));
  EXPECT_EQ(p.payloads[2].pts, 120u);
  EXPECT_EQ(p.payloads[2].object_number, 2u);
  for (const auto& pl : p.payloads) {
    // What the reader hands out here is complete objects, so a joined payload also has offset 0
    // and an object size equal to its data.
    EXPECT_EQ(pl.offset, 0u);
    EXPECT_EQ(pl.object_size, pl.data.size());
  }
}

TEST(AsfPacketTest, ReplicatedDataLengths) {
  // 0: object size 0 (handed out as is) with the pts of the previous payload; 2..7 end the packet.
  for (size_t rep : {0, 1, 2, 5, 7, 8, 12}) {
    AsfWriter w;
    AsfPacketSpec desc;
    desc.payloads.push_back(whole(1, 0, 77, bytes(8)));
    AsfPayloadSpec pl;
    pl.stream = 1;
    pl.object_number = 1;
    pl.replicated = AsfWriter::replicated(6, 99);
    // Cuts the replicated data to rep bytes or pads it with zeros. Object size and pts need eight
    // bytes, so they are complete from rep 8 on.
    pl.replicated.resize(rep, 0);
    pl.data = bytes(6, 30);
    if (rep == 1) {
      pl.offset = 500;  // the pts
      // One replicated byte marks a compressed payload, where the offset field holds the pts and
      // the data is a run of length-prefixed objects. The leading 6 is the length of the single
      // object here.
      pl.data = {6, 1, 2, 3, 4, 5, 6};
    }
    desc.payloads.push_back(pl);
    w.add_packet(desc);
    Parsed p = parse_all(w.finish());
    // For 2 to 7 the first payload is kept and the packet ends there; for the other lengths both
    // payloads arrive.
    const size_t expected = (rep >= 2 && rep < 8) ? 1 : 2;
    ASSERT_EQ(p.payloads.size(), expected) << rep;
    if (rep == 0) {
      EXPECT_EQ(p.payloads[1].pts, 77u);
    }
    if (rep == 1) {
      EXPECT_EQ(p.payloads[1].pts, 500u);
    }
    if (rep >= 8) {
      EXPECT_EQ(p.payloads[1].pts, 99u);
      EXPECT_EQ(p.payloads[1].data, bytes(6, 30));
    }
  }
}

TEST(AsfPacketTest, CompressedPayloads) {
  AsfWriter w;
  w.add_audio_stream(3, 0x0161, 1, 8000, 1000, 10, 16, {});
  AsfPacketSpec desc;
  AsfPayloadSpec c;
  c.stream = 3;
  c.object_number = 4;
  c.offset = 200;
  c.replicated = {10};  // pts delta
  // Three objects, each after its length byte: 3 then 1 2 3, 2 then 4 5, 4 then 6 7 8 9. Their
  // times start at the offset field and grow by the delta: 200, 210, 220.
  c.data = {3, 1, 2, 3, 2, 4, 5, 4, 6, 7, 8, 9};
  desc.payloads.push_back(c);
  // An ordinary payload follows in the same packet. It is read correctly just when the compressed
  // one took up exactly its twelve bytes.
  desc.payloads.push_back(whole(3, 5, 400, bytes(5, 90)));
  w.add_packet(desc);
  Parsed p = parse_all(w.finish());
  ASSERT_EQ(p.payloads.size(), 4u);
  EXPECT_EQ(p.payloads[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(p.payloads[1].data, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(p.payloads[2].data, (std::vector<uint8_t>{6, 7, 8, 9}));
  EXPECT_EQ(p.payloads[0].pts, 200u);
  EXPECT_EQ(p.payloads[1].pts, 210u);
  EXPECT_EQ(p.payloads[2].pts, 220u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(p.payloads[i].key);
  EXPECT_EQ(p.payloads[3].data, bytes(5, 90));
  EXPECT_EQ(p.payloads[3].pts, 400u);
}

TEST(AsfPacketTest, FragmentsAndSlots) {
  AsfWriter w;
  // A fragment with a non-zero offset for an empty slot is dropped, and so is the rest of that
  // object; the next object starting at 0 joins again.
  auto frag = [](uint32_t obj, uint32_t size, uint32_t off, std::vector<uint8_t> d) {
    // size is that of the whole object while d is just a piece of it, so a test can leave gaps or
    // go past the end.
    AsfPayloadSpec s;
    s.stream = 1;
    s.object_number = obj;
    s.offset = off;
    s.replicated = AsfWriter::replicated(size, 5);
    s.data = std::move(d);
    return s;
  };
  AsfPacketSpec a;
  a.payloads = {frag(0, 20, 10, bytes(10))};
  w.add_packet(a);
  AsfPacketSpec b;
  // The pieces cover 0 to 5 and 6 to 11 with the values 1 to 6 and 7 to 12, so the joined object
  // equals bytes(12).
  b.payloads = {frag(1, 12, 0, bytes(6)), frag(1, 12, 6, bytes(6, 7))};
  w.add_packet(b);
  // A fragment that would overflow its object is dropped after restarting the slot.
  AsfPacketSpec c;
  // The second piece would end at 6 + 4 = 10 in an object of 8 bytes. Object 2 is therefore never
  // completed and adds no payload.
  c.payloads = {frag(2, 8, 0, bytes(4)), frag(2, 8, 6, bytes(4))};
  w.add_packet(c);
  Parsed p = parse_all(w.finish());
  ASSERT_EQ(p.payloads.size(), 1u);
  EXPECT_EQ(p.payloads[0].data, bytes(12));
  EXPECT_EQ(p.payloads[0].object_number, 1u);
}

TEST(AsfPacketTest, ShortPacketLengthUsesPadding) {
  AsfWriter w;
  // Both sizes are set to 100 so that the file's packets are 100 bytes long whatever the packet
  // itself says.
  w.packet_size = 100;
  w.min_packet_size = 100;
  AsfPacketSpec desc;
  desc.payloads = {whole(1, 0, 0, bytes(20)), whole(1, 1, 0, bytes(30, 40))};
  // The packet-length field says 70 bytes: the last payload runs into the allowance.
  desc.packet_length = 70;
  desc.padding = 0;
  w.add_packet(desc);
  Parsed p = parse_all(w.finish());
  ASSERT_EQ(p.payloads.size(), 2u);
  // The second payload must come back whole although it ends beyond the stated 70 bytes, because
  // it still lies inside the 100 bytes of the packet.
  EXPECT_EQ(p.payloads[1].data, bytes(30, 40));
}

TEST(AsfPacketTest, DamageEndsPacketQuietly) {
  // expected counts the payloads that the damaged packet still yields: 0 when its own header is
  // unusable, 1 when the first payload was read before the bad one.
  struct Case {
    std::string name;
    AsfPacketSpec desc;
    size_t expected;
  };
  std::vector<Case> cases;
  AsfPacketSpec base;
  base.payloads = {whole(1, 0, 0, bytes(10)), whole(1, 1, 0, bytes(10))};
  cases.push_back({"intact", base, 2});
  {
    auto s = base;
    s.packet_length = 0;
    cases.push_back({"packet length 0", s, 0});
  }
  {
    auto s = base;
    s.padding = 300;
    cases.push_back({"padding beyond length", s, 0});
  }
  {
    auto s = base;
    s.payload_length_type = 0;
    cases.push_back({"payload length type 0", s, 0});
  }
  {
    auto s = base;
    s.length_override = 0;
    cases.push_back({"zero-length payload", s, 1});
  }
  {
    auto s = base;
    s.length_override = 5000;
    cases.push_back({"payload past packet", s, 1});
  }
  for (const Case& c : cases) {
    AsfWriter w;
    w.add_packet(c.desc);
    // An intact packet follows each damaged one. Its two payloads, the + 2 below, show that the
    // reader went on at the next packet boundary and not where parsing stopped.
    w.add_packet(base);
    Parsed p = parse_all(w.finish());
    EXPECT_EQ(p.payloads.size(), c.expected + 2) << c.name;
    ASSERT_TRUE(p.error) << c.name;
    EXPECT_TRUE(p.error->is_end_of_stream()) << c.name;
  }
}

TEST(AsfPacketTest, ErrorsAndBounds) {
  {
    // A length field past the packet: "ASF packet truncated".
    AsfWriter w;
    w.packet_size = 24;
    std::vector<uint8_t> pkt(24, 0);
    // 0x82 announces two bytes of error-correction data, which puts the length-type flags at byte
    // 3 and the property flags at byte 4.
    pkt[0] = 0x82;
    pkt[3] = 0x61 | 0x40;  // multiple payloads, dword packet length...
    pkt[3] = 0x61;         // packet length dword at 5..8, multiple payloads
    // 0x5D asks for a one-byte object number, a four-byte offset and a one-byte replicated data
    // length in each payload header.
    pkt[4] = 0x5D;
    // Property flags make the payload header fields run past 24 bytes.
    for (int i = 5; i < 24; ++i) pkt[i] = 0;
    pkt[5] = 24;
    pkt[15] = 0x81;  // payload flags: 1 payload, byte lengths
    // After the stream at 16 come the object number at 17, the offset at 18 to 21 and the
    // replicated length at 22. The payload length starting at 23 then runs over the end of the 24
    // bytes.
    pkt[16] = 1;     // stream
    w.add_packet(pkt);
    Parsed p = parse_all(w.finish());
    ASSERT_TRUE(p.error);
    EXPECT_EQ(*p.error, WmvError::invalid_data("ASF packet truncated"));
  }
  {
    // An object size larger than the rest of the file is refused before allocation.
    AsfWriter w;
    AsfPacketSpec s;
    AsfPayloadSpec pl = whole(1, 0, 0, bytes(10));
    // The payload carries 10 bytes but claims 2^31 - 1, so reserving the claimed size would cost 2
    // GiB for a tiny file.
    pl.replicated = AsfWriter::replicated(0x7FFFFFFF, 0);
    s.payloads = {pl};
    w.add_packet(s);
    Parsed p = parse_all(w.finish());
    ASSERT_TRUE(p.error);
    EXPECT_EQ(*p.error, WmvError::invalid_data("ASF object size exceeds file size"));
  }
  {
    // A packet size larger than the file.
    AsfWriter w;
    auto file = w.finish();
    ByteCursor cur(file);
    auto h = parse_asf_header(cur);
    ASSERT_TRUE(h);
    // The field is changed after parsing, since this calls the packet reader with a header that no
    // longer fits the file.
    h->max_packet_size = uint32_t(file.size() + 1);
    auto r = read_asf_packet(*h, cur);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WmvError::invalid_data("ASF packet size exceeds file size"));
    // A packet of 0 bytes would not move the cursor, so a caller's loop could go on without
    // progress. It has to be an error.
    h->max_packet_size = 0;
    auto z = read_asf_packet(*h, cur);
    ASSERT_FALSE(z);
    EXPECT_EQ(z.error(), WmvError::invalid_data("ASF packet size is 0"));
  }
  {
    // A truncated last packet ends with EndOfStream and delivers nothing from it.
    AsfWriter w;
    AsfPacketSpec s;
    s.payloads = {whole(1, 0, 0, bytes(10))};
    w.add_packet(s);
    w.add_packet(s);
    auto file = w.finish();
    // The cut takes its bytes from the second packet alone; the first is untouched and still gives
    // its one payload.
    file.resize(file.size() - 10);
    Parsed p = parse_all(file);
    EXPECT_EQ(p.payloads.size(), 1u);
    ASSERT_TRUE(p.error);
    EXPECT_TRUE(p.error->is_end_of_stream());
  }
}

TEST(AsfSpreadTest, Descramble) {
  AsfHeader h;
  h.spread[4] = {4, 2, 2};
  // Four chunks of two bytes, with each pair sharing a letter so that a chunk torn apart would
  // show. Descrambling swaps the two middle chunks.
  std::vector<uint8_t> d = {'A', 'a', 'B', 'b', 'C', 'c', 'D', 'd'};
  EXPECT_EQ(descramble_spread_audio(h, 4, d), (std::vector<uint8_t>{'A', 'a', 'C', 'c', 'B', 'b', 'D', 'd'}));
  // Wrong length: unchanged.
  d.push_back('x');
  EXPECT_EQ(descramble_spread_audio(h, 4, d), d);
  // With a span of 1 there is nothing to reorder. The extra byte is removed so that the length
  // fits again and the span alone decides.
  h.spread[4].span = 1;
  d.pop_back();
  EXPECT_EQ(descramble_spread_audio(h, 4, d), d);
}

TEST(AsfSpreadTest, AppliedToAudioObjects) {
  AsfWriter w;
  // Span 2, packet length 4 and chunk length 2 lay the 8 bytes out as two rows, Aa Bb and Cc Dd.
  // Reading by columns gives Aa Cc Bb Dd, and the packet reader does this by itself.
  w.add_audio_stream(2, 0x0161, 1, 8000, 1000, 8, 16, {}, AsfWriter::Spread{2, 4, 2});
  AsfPacketSpec s;
  s.payloads = {whole(2, 0, 0, {'A', 'a', 'B', 'b', 'C', 'c', 'D', 'd'}, false)};
  w.add_packet(s);
  Parsed p = parse_all(w.finish());
  ASSERT_EQ(p.payloads.size(), 1u);
  EXPECT_EQ(p.payloads[0].data, (std::vector<uint8_t>{'A', 'a', 'C', 'c', 'B', 'b', 'D', 'd'}));
  EXPECT_TRUE(p.payloads[0].key);  // audio objects are always key
}

TEST(MediaObjectAssemblerTest, JoinsRanges) {
  MediaObjectAssembler a;
  AsfPayload p1;
  p1.data = std::vector<uint8_t>(10, 1);
  p1.object_size = 20;
  p1.pts = 7;
  p1.stream_number = 1;
  p1.object_number = 3;
  EXPECT_FALSE(a.push_payload(p1));
  // The copy keeps stream and object number, so both pieces belong to the same object.
  AsfPayload p2 = p1;
  p2.data = std::vector<uint8_t>(12, 2);
  // This piece covers 8 to 19 and overlaps the first at 8 and 9. Covered bytes are counted as
  // ranges, so 10 + 12 = 22 received bytes still make an object of 20.
  p2.offset = 8;
  p2.pts = 9;
  p2.key = true;
  auto m = a.push_payload(p2);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->data.size(), 20u);
  EXPECT_EQ(m->data[7], 1);
  // In the overlap the later payload wins.
  EXPECT_EQ(m->data[8], 2);
  EXPECT_EQ(m->data[9], 2);
  // The time comes from the first piece (7, not 9), while the key flag set on the second one
  // reaches the object.
  EXPECT_EQ(m->pts, 7u);
  EXPECT_TRUE(m->key);
  // A finished object leaves no slot behind.
  EXPECT_EQ(a.pending(), 0u);
  AsfPayload empty;
  EXPECT_FALSE(a.push_payload(empty));
  AsfPayload whole_obj;
  whole_obj.data = {1, 2, 3};
  whole_obj.object_size = 3;
  // A payload that already covers its object comes straight back, with no second push.
  ASSERT_TRUE(a.push_payload(whole_obj));
}

// ---- Files made by ffmpeg ----

struct ProbePacket {
  int stream_index;
  int64_t pts;
  size_t size;
  bool key;
};

// Returns the packets in the order ffprobe prints them. A line that lacks one of the four values,
// such as a pts of N/A, stops sscanf early and is left out.
std::vector<ProbePacket> probe_packets(const std::string& file) {
  std::vector<ProbePacket> out;
  std::istringstream in(test::run_capture("ffprobe -v error -show_entries packet=stream_index,pts,size,flags -of csv=p=0 '" +
                                    file + "'"));
  std::string line;
  while (std::getline(in, line)) {
    ProbePacket p{};
    char flags[16] = {};
    long long pts = 0;
    // %15s leaves room for the terminating zero in the 16 bytes of flags.
    if (std::sscanf(line.c_str(), "%d,%lld,%zu,%15s", &p.stream_index, &pts, &p.size, flags) == 4) {
      p.pts = pts;
      p.key = flags[0] == 'K';
      out.push_back(p);
    }
  }
  return out;
}

// Collects the hex digits from ffprobe's dump, whose lines look like "00000000: 4ff1 0801  O...",
// with an offset of eight digits before the colon.
std::string probe_extradata_hex(const std::string& file) {
  std::string out = test::run_capture("ffprobe -v error -select_streams v:0 -show_entries stream=extradata -show_data -of default=nw=1 '" +
                                file + "'");
  std::string hex;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos || colon != 8) continue;
    // Sixteen bytes print as eight groups of four digits, 40 columns with the spaces. Stopping
    // there keeps letters of the text column, such as 'a' to 'f', from being taken for digits.
    for (size_t i = colon + 2; i < line.size() && i < colon + 2 + 40; ++i) {
      if (std::isxdigit(uint8_t(line[i]))) hex += line[i];
    }
  }
  return hex;
}

using test::have_ffmpeg;
using test::run_capture;

// Uses lowercase digits to match ffprobe's dump: 0x4F gives "4f".
std::string fmt_hex(uint8_t b) {
  static const char* d = "0123456789abcdef";
  return {d[b >> 4], d[b & 15]};
}

class AsfFfmpegTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AsfFfmpegTest, MediaObjectsMatchFfprobe) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed: skipping the ffmpeg ASF comparison";
  const std::string kind = GetParam();
  const auto dir = test::work_dir("asf");
  const std::string file = (dir / (kind + ".asf")).string();
  // The audio kind still gets both inputs from the command below; -vn drops the picture.
  std::string codecs = kind == "wmv1" ? "-c:v wmv1 -c:a wmav1" : kind == "wmv2" ? "-c:v wmv2 -c:a wmav2" : "-vn -c:a wmav2";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i "
                          "sine=frequency=440:sample_rate=44100 -t 2 " + codecs + " -f asf '" + file + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto data = test::read_file(file);
  Parsed p = parse_all(data);
  ASSERT_TRUE(p.error && p.error->is_end_of_stream()) << (p.error ? p.error->display() : "");
  const AsfHeader& h = p.header;
  // These two values are what ffmpeg's ASF muxer writes; they do not hold for ASF files in
  // general.
  EXPECT_EQ(h.preroll_ms, 3100u);
  EXPECT_EQ(h.max_packet_size, 3200u);
  // Video is pushed before audio, so index 0 is the video stream, or the audio stream in the file
  // without video.
  std::vector<uint8_t> stream_numbers;  // in ffprobe's stream index order
  if (kind == "audio") {
    EXPECT_TRUE(h.video_streams.empty());
  } else {
    ASSERT_EQ(h.video_streams.size(), 1u);
    const auto& v = h.video_streams[0];
    EXPECT_EQ(v.fourcc, kind == "wmv1" ? fourcc("WMV1") : fourcc("WMV2"));
    EXPECT_EQ(v.width, 176);
    EXPECT_EQ(v.height, 144u);
    if (kind == "wmv2") {
      std::string hex;
      for (uint8_t b : v.extradata) hex += fmt_hex(b);
      EXPECT_EQ(hex, probe_extradata_hex(file));
      EXPECT_EQ(v.extradata.size(), 4u);
    }
    stream_numbers.push_back(v.stream_number);
  }
  ASSERT_EQ(h.audio_streams.size(), 1u);
  const auto& a = h.audio_streams[0];
  EXPECT_EQ(a.format_tag, kind == "wmv1" ? 0x0160 : 0x0161);
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_GT(a.block_align, 0);
  stream_numbers.push_back(a.stream_number);

  std::map<uint8_t, std::vector<MediaObject>> objects;
  MediaObjectAssembler asm_;
  for (auto& pl : p.payloads) {
    // The number is read before pl is moved into the assembler.
    const uint8_t s = pl.stream_number;
    if (auto m = asm_.push_payload(std::move(pl))) objects[s].push_back(std::move(*m));
  }
  const auto probe = probe_packets(file);
  // With no packets listed the comparison loop would run zero times and prove nothing.
  ASSERT_FALSE(probe.empty());
  // Counts the packets seen so far in each stream, starting from 0, so the nth packet of a stream
  // is compared with its nth media object even though streams are interleaved.
  std::map<int, size_t> next;
  for (const auto& pp : probe) {
    ASSERT_LT(size_t(pp.stream_index), stream_numbers.size());
    const auto& list = objects[stream_numbers[pp.stream_index]];
    const size_t i = next[pp.stream_index]++;
    ASSERT_LT(i, list.size()) << "stream " << pp.stream_index;
    EXPECT_EQ(list[i].data.size(), pp.size) << "stream " << pp.stream_index << " object " << i;
    EXPECT_EQ(int64_t(list[i].pts), pp.pts) << "stream " << pp.stream_index << " object " << i;
    EXPECT_EQ(list[i].key, pp.key) << "stream " << pp.stream_index << " object " << i;
  }
  // The loop above shows that no listed packet lacks an object; this shows that those streams have
  // no extra objects either.
  for (const auto& [idx, n] : next) EXPECT_EQ(objects[stream_numbers[idx]].size(), n);
}

INSTANTIATE_TEST_SUITE_P(Files, AsfFfmpegTest, ::testing::Values("wmv1", "wmv2", "audio"));

}  // namespace
}  // namespace quibrel::wmv
