// MpegDemuxer, PES headers and MPEG audio frame headers on hand-made bytes.
#include <gtest/gtest.h>

#include <vector>

#include "kd_mpeg2_decoder/audio.h"
#include "kd_mpeg2_decoder/demux.h"

namespace quibrel::mpeg2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put_pts(Bytes& b, std::uint8_t prefix, std::uint64_t pts) {
  b.push_back(static_cast<std::uint8_t>(prefix | ((pts >> 29) & 0x0E) | 1));
  b.push_back(static_cast<std::uint8_t>(pts >> 22));
  b.push_back(static_cast<std::uint8_t>(((pts >> 14) & 0xFE) | 1));
  b.push_back(static_cast<std::uint8_t>(pts >> 7));
  b.push_back(static_cast<std::uint8_t>(((pts << 1) & 0xFE) | 1));
}

// An MPEG-2 PES packet with an optional PTS; length 0 when `unbounded`.
Bytes pes(std::uint8_t id, const Bytes& payload, std::optional<std::uint64_t> pts, bool unbounded = false) {
  Bytes h = {0x80, static_cast<std::uint8_t>(pts ? 0x80 : 0x00), static_cast<std::uint8_t>(pts ? 5 : 0)};
  if (pts) put_pts(h, 0x20, *pts);
  const std::size_t len = unbounded ? 0 : h.size() + payload.size();
  Bytes b = {0, 0, 1, id, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes pack_header() {
  return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
}

Bytes ts_packet(std::uint16_t pid, bool unit_start, const Bytes& payload, int adaptation_length = -1,
                std::uint8_t afc = 0) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<std::uint8_t>(pid);
  std::size_t off = 4;
  if (adaptation_length >= 0) {
    p[3] = afc ? afc : 0x30;
    p[4] = static_cast<std::uint8_t>(adaptation_length);
    off = 5 + static_cast<std::size_t>(adaptation_length);
  } else {
    p[3] = afc ? afc : 0x10;
  }
  // The payload fills the rest; stuffing goes into the adaptation field of real streams, here
  // the payload is padded with 0xFF.
  for (std::size_t i = 0; i < payload.size() && off + i < 188; ++i) p[off + i] = payload[i];
  return p;
}

std::vector<DemuxPacket> push_all(MpegDemuxer& d, const Bytes& b) {
  std::vector<DemuxPacket> out;
  d.push(b, std::nullopt, out);
  return out;
}

TEST(MpegPes, TimestampAndHeaderForms) {
  const std::uint8_t ts[5] = {0x21, 0x00, 0x05, 0xBF, 0x21};
  EXPECT_EQ(read_pes_timestamp(ts), (0u << 30) | (0x0005u >> 1 << 15) | (0xBF21u >> 1));
  Bytes p = pes(0xE0, {1, 2, 3}, 0x1ABCDEF01ull);
  auto h = parse_pes_header(p);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pts, std::optional<std::uint64_t>(0x1ABCDEF01ull));
  EXPECT_EQ(h->payload_offset, 14u);
  // MPEG-2 form with flags '10' but a header too short for the PTS: no PTS.
  Bytes q = {0, 0, 1, 0xE0, 0, 7, 0x80, 0x80, 4, 0, 0, 0, 0, 9};
  h = parse_pes_header(q);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->pts);
  EXPECT_EQ(h->payload_offset, 13u);
  // Failures: too short, no start code, header length beyond the packet.
  EXPECT_FALSE(parse_pes_header(Bytes{0, 0, 1, 0xE0, 0, 0, 0x80, 0}));
  EXPECT_FALSE(parse_pes_header(Bytes{0, 1, 1, 0xE0, 0, 0, 0x80, 0, 0}));
  EXPECT_FALSE(parse_pes_header(Bytes{0, 0, 1, 0xE0, 0, 0, 0x80, 0, 1}));
  // MPEG-1 forms: stuffing, STD buffer, PTS only, PTS and DTS, 0x0F.
  Bytes m1 = {0, 0, 1, 0xC0, 0, 0, 0xFF, 0xFF, 0x40, 0x20};
  put_pts(m1, 0x20, 90000);
  m1.push_back(0xAA);
  h = parse_pes_header(m1);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pts, std::optional<std::uint64_t>(90000));
  EXPECT_EQ(h->payload_offset, 15u);
  Bytes m2 = {0, 0, 1, 0xC0, 0, 0};
  put_pts(m2, 0x30, 1234);
  put_pts(m2, 0x10, 1000);
  m2.push_back(0xAA);
  h = parse_pes_header(m2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pts, std::optional<std::uint64_t>(1234));
  EXPECT_EQ(h->payload_offset, 16u);
  Bytes m3 = {0, 0, 1, 0xE0, 0, 0, 0x0F, 0xAA, 0xBB};
  h = parse_pes_header(m3);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->payload_offset, 7u);
  Bytes m4 = {0, 0, 1, 0xE0, 0, 0, 0x21, 0xAA, 0xBB};  // PTS cut short
  h = parse_pes_header(m4);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->pts);
  EXPECT_EQ(h->payload_offset, 6u);
  EXPECT_FALSE(parse_pes_header(Bytes{0, 0, 1, 0xE0, 0, 0, 0xFF, 0xFF, 0xFF}));  // stuffing only
}

TEST(MpegAudioHeader, FrameLengths) {
  struct Case {
    Bytes header;
    std::size_t length;
    std::uint32_t codec;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, 417, 0x1003},  // MPEG-1 Layer III 128 kbit/s 44100 Hz
      {{0xFF, 0xFB, 0x92, 0x64}, 418, 0x1003},  // with padding
      {{0xFF, 0xFD, 0xC4, 0x04}, 768, 0x1002},  // MPEG-1 Layer II 192 kbit/s 48000 Hz
      {{0xFF, 0xFF, 0x90, 0x04}, 4 * (12000 * 288 / 44100), 0x1001},  // Layer I 288 kbit/s
      {{0xFF, 0xF3, 0x90, 0x04}, 72000 * 80 / 22050, 0x1003},  // MPEG-2 Layer III 80 kbit/s
      {{0xFF, 0xE3, 0x90, 0x04}, 72000 * 80 / 11025, 0x1003},  // MPEG-2.5
  };
  for (const Case& c : cases) {
    auto h = parse_mpa_header(c.header);
    ASSERT_TRUE(h) << int(c.header[1]);
    EXPECT_EQ(h->frame_length, c.length) << int(c.header[1]);
    EXPECT_EQ(h->codec, c.codec);
  }
  const Bytes bad[] = {
      {0xFF, 0xFB, 0x90},        // short
      {0xFE, 0xFB, 0x90, 0x64},  // sync
      {0xFF, 0xEB, 0x90, 0x64},  // reserved version
      {0xFF, 0xF9, 0x90, 0x64},  // reserved layer
      {0xFF, 0xFB, 0x00, 0x64},  // free format
      {0xFF, 0xFB, 0xF0, 0x64},  // bitrate 15
      {0xFF, 0xFB, 0x9C, 0x64},  // sampling frequency 3
  };
  for (const Bytes& b : bad) EXPECT_FALSE(parse_mpa_header(b));
}

TEST(MpegDemux, KindDetection) {
  {
    MpegDemuxer d;
    auto out = push_all(d, Bytes{1, 2, 3});
    EXPECT_EQ(d.kind(), MpegStreamKind::Elementary);
    ASSERT_EQ(out.size(), 1u);
    // Later pushes go out at once, even a pack header.
    out = push_all(d, pack_header());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, pack_header());
    EXPECT_FALSE(out[0].is_audio);
  }
  {
    MpegDemuxer d;
    std::vector<DemuxPacket> out;
    d.push(Bytes{}, std::nullopt, out);
    EXPECT_EQ(d.kind(), MpegStreamKind::Undetected);
  }
  {
    Bytes ts;
    for (int i = 0; i < 3; ++i) {
      Bytes p = ts_packet(0x100, false, {});
      ts.insert(ts.end(), p.begin(), p.end());
    }
    MpegDemuxer aligned;
    push_all(aligned, ts);
    EXPECT_EQ(aligned.kind(), MpegStreamKind::TransportStream);
    Bytes shifted = {0};
    shifted.insert(shifted.end(), ts.begin(), ts.end());
    MpegDemuxer unaligned;
    push_all(unaligned, shifted);
    EXPECT_EQ(unaligned.kind(), MpegStreamKind::Elementary);
  }
  for (const std::size_t at : {std::size_t{4095}, std::size_t{4096}}) {
    Bytes b(at, 0x11);
    Bytes ph = pack_header();
    b.insert(b.end(), ph.begin(), ph.end());
    MpegDemuxer d;
    push_all(d, b);
    EXPECT_EQ(d.kind(), at == 4095 ? MpegStreamKind::ProgramStream : MpegStreamKind::Elementary) << at;
  }
}

TEST(MpegDemux, ProgramStreamPackets) {
  Bytes s = pack_header();
  Bytes v1 = pes(0xE0, {0, 0, 1, 0xB3, 9, 9}, 3003);
  Bytes a1 = pes(0xC0, {0xFF, 0xFB, 0x90, 0x64}, 900);
  Bytes pad = {0, 0, 1, 0xBE, 0, 3, 0xFF, 0xFF, 0xFF};  // padding, passed over
  s.insert(s.end(), v1.begin(), v1.end());
  s.insert(s.end(), a1.begin(), a1.end());
  s.insert(s.end(), pad.begin(), pad.end());
  Bytes unbounded = pes(0xE0, {0x42, 0, 0, 1, 0x00, 0x10, 0x20}, 6006, true);  // a picture start code inside
  s.insert(s.end(), unbounded.begin(), unbounded.end());
  Bytes tail = pack_header();
  s.insert(s.end(), tail.begin(), tail.end());
  // Fed byte by byte after a first piece that decides the kind, the result is the same.
  for (int mode = 0; mode < 2; ++mode) {
    MpegDemuxer d;
    std::vector<DemuxPacket> out;
    if (mode == 0) {
      d.push(s, std::nullopt, out);
    } else {
      d.push(Bytes(s.begin(), s.begin() + 16), std::nullopt, out);
      for (std::size_t i = 16; i < s.size(); ++i) d.push(Bytes{s[i]}, std::nullopt, out);
    }
    EXPECT_EQ(d.kind(), MpegStreamKind::ProgramStream);
    ASSERT_EQ(out.size(), 3u) << mode;
    EXPECT_EQ(out[0].data, (Bytes{0, 0, 1, 0xB3, 9, 9}));
    EXPECT_EQ(out[0].pts, std::optional<std::uint64_t>(3003));
    EXPECT_FALSE(out[0].is_audio);
    EXPECT_TRUE(out[1].is_audio);
    EXPECT_EQ(out[1].pts, std::optional<std::uint64_t>(900));
    // The unbounded packet runs past its picture start code up to the pack header.
    EXPECT_EQ(out[2].data, (Bytes{0x42, 0, 0, 1, 0x00, 0x10, 0x20}));
    EXPECT_EQ(out[2].pts, std::optional<std::uint64_t>(6006));
  }
}

TEST(MpegDemux, ProgramStreamEdgeCases) {
  // MPEG-1 header of stuffing only: the packet minus its start code, without PTS.
  Bytes s = pack_header();
  Bytes stuffing = {0, 0, 1, 0xE0, 0, 3, 0xFF, 0xFF, 0xFF};
  s.insert(s.end(), stuffing.begin(), stuffing.end());
  MpegDemuxer d;
  auto out = push_all(d, s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, (Bytes{0, 3, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(out[0].pts);
  // A header that fills the packet yields nothing.
  out = push_all(d, pes(0xE0, {}, 10));
  EXPECT_TRUE(out.empty());
  // Garbage without start codes leaves only three bytes pending.
  out = push_all(d, Bytes(5000, 0x33));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(d.pending_bytes(), 3u);
  // An incomplete packet waits.
  Bytes v = pes(0xE0, {1, 2, 3, 4}, std::nullopt);
  out = push_all(d, Bytes(v.begin(), v.begin() + 8));
  EXPECT_TRUE(out.empty());
  out = push_all(d, Bytes(v.begin() + 8, v.end()));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, (Bytes{1, 2, 3, 4}));
}

TEST(MpegDemux, TransportStreamRules) {
  const Bytes video_pes = pes(0xE0, {0xA1, 0xA2}, 1800);
  const Bytes audio_pes = pes(0xC0, {0xB1}, 900);
  Bytes s;
  auto add = [&](const Bytes& p) { s.insert(s.end(), p.begin(), p.end()); };
  add(ts_packet(0x31, false, {0xEE}));             // before discovery: skipped
  add(ts_packet(0x31, true, video_pes));           // video discovered on 0x31
  add(ts_packet(0x31, false, {0xC1, 0xC2}));       // continuation: whole payload, no PTS
  add(ts_packet(0x32, true, audio_pes, 10));       // audio on 0x32 behind an adaptation field
  add(ts_packet(0x31, false, {0xD1}, 183));        // adaptation length 183: skipped
  add(ts_packet(0x31, false, {0xD2}, 5, 0x20));    // adaptation without payload: skipped
  add(ts_packet(0x40, true, video_pes));           // a second video PID: skipped
  Bytes garbage = {0x12, 0x34};                    // resynchronisation to the next 0x47
  s.insert(s.end(), garbage.begin(), garbage.end());
  add(ts_packet(0x31, false, {0xE1}));
  MpegDemuxer d;
  auto out = push_all(d, s);
  EXPECT_EQ(d.kind(), MpegStreamKind::TransportStream);
  EXPECT_EQ(d.video_pid(), std::optional<std::uint16_t>(0x31));
  EXPECT_EQ(d.audio_pid(), std::optional<std::uint16_t>(0x32));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].pts, std::optional<std::uint64_t>(1800));
  EXPECT_EQ(out[0].data[0], 0xA1);
  EXPECT_EQ(out[0].data.size(), 188u - 4 - 14);
  EXPECT_FALSE(out[1].pts);
  EXPECT_EQ(out[1].data.size(), 184u);
  EXPECT_EQ(out[1].data[0], 0xC1);
  EXPECT_TRUE(out[2].is_audio);
  EXPECT_EQ(out[2].pts, std::optional<std::uint64_t>(900));
  EXPECT_EQ(out[2].data[0], 0xB1);
  EXPECT_EQ(out[3].data[0], 0xE1);
  EXPECT_EQ(d.pending_bytes(), 0u);
}

TEST(MpegDemux, SharedPidIsAudio) {
  Bytes s;
  auto add = [&](const Bytes& p) { s.insert(s.end(), p.begin(), p.end()); };
  add(ts_packet(0x50, true, pes(0xE0, {1}, std::nullopt)));
  add(ts_packet(0x50, true, pes(0xC0, {2}, std::nullopt)));
  add(ts_packet(0x50, false, {3}));
  MpegDemuxer d;
  auto out = push_all(d, s);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0].is_audio);  // before the audio stream was found on the same PID
  EXPECT_TRUE(out[1].is_audio);
  EXPECT_TRUE(out[2].is_audio);
}

}  // namespace
}  // namespace quibrel::mpeg2

#include "kd_mpeg2_decoder/log_capture.h"

namespace quibrel::mpeg2 {
namespace {

TEST(MpegDemux, OverlongUnboundedPacketIsDropped) {
  test::LogCapture log;
  Bytes s = pack_header();
  Bytes head = pes(0xE0, {}, std::nullopt, true);
  s.insert(s.end(), head.begin(), head.end());
  s.resize(s.size() + MpegDemuxer::kMaxPendingPacket + 16, 0x42);
  MpegDemuxer d;
  auto out = push_all(d, s);
  EXPECT_TRUE(out.empty());
  EXPECT_LE(d.pending_bytes(), 3u);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].rfind("kd_mpeg2_decoder::demux|", 0), 0u);
  // The stream goes on normally after it.
  Bytes next = pack_header();
  Bytes v = pes(0xE0, {7, 8}, 5);
  next.insert(next.end(), v.begin(), v.end());
  out = push_all(d, next);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, (Bytes{7, 8}));
}

}  // namespace
}  // namespace quibrel::mpeg2
