// The decoder and demuxer against ffmpeg on small files made by ffmpeg at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "kd_mpeg2_decoder/demux.h"
#include "kd_mpeg2_decoder/log_capture.h"
#include "kd_mpeg2_decoder/video/decoder.h"
#include "quibrel-test/ffmpeg_run.h"

namespace quibrel::mpeg2 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Checks the demuxer and video decoder against ffmpeg on one-second clips that ffmpeg encodes from
// the rows of a table. A clip is decoded twice, by ffmpeg to raw planes and by decode_file to the
// same packed Y, Cb, Cr layout, so the two buffers can be compared by byte offset. A second test
// feeds the clip in random pieces and wants the same bytes as from one single push. The last test
// leaves the decoder out and compares the demuxed video payloads with ffmpeg's stream copy. Clips
// and reference output are written to one fixture directory, under names taken from the row, and
// are made again by each test that needs them.
struct Fixture {
  const char* name;
  const char* encode;  // ffmpeg arguments after the inputs
  bool with_audio;
  bool yuv422;
};

// The name is both the file name and, with dots replaced, the test name, so it must be unique. The
// yuv422 flag must agree with -pix_fmt in the arguments: it selects the reference pixel format and
// the chroma plane height. Only rows with audio take part in the demuxer test at the end.
const Fixture kFixtures[] = {
    {"mpeg1.mpg", "-c:v mpeg1video -c:a mp2 -f mpeg", true, false},
    {"mpeg2.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f vob", true, false},
    {"mpeg2.ts", "-c:v mpeg2video -bf 2 -c:a libmp3lame -f mpegts", true, false},
    {"mpeg1.m1v", "-c:v mpeg1video -f mpeg1video", false, false},
    {"mpeg2.m2v", "-c:v mpeg2video -f mpeg2video", false, false},
    {"mpeg2_422.m2v", "-c:v mpeg2video -pix_fmt yuv422p -f mpeg2video", false, true},
    {"mpeg2_interlaced.m2v",
     "-c:v mpeg2video -flags +ildct+ilme -alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 -qmax 28 -dc 10 "
     "-f mpeg2video",
     false, false},
    {"mpeg2_422_interlaced.m2v", "-c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -f mpeg2video", false, true},
    {"mpeg2_lowdelay.m2v", "-c:v mpeg2video -bf 0 -flags +low_delay -f mpeg2video", false, false},
};

// Must match the size written in the testsrc argument of make_fixture, because the frame and plane
// offsets of the comparison are computed from these two values.
constexpr unsigned kWidth = 176;
constexpr unsigned kHeight = 144;

fs::path fixture_dir() {
  fs::path d = fs::path(KD_MPEG_FIXTURE_DIR);
  fs::create_directories(d);
  return d;
}

using quibrel::test::have_ffmpeg;
using quibrel::test::read_file;
using quibrel::test::run_ffmpeg;

fs::path make_fixture(const Fixture& f) {
  const fs::path out = fixture_dir() / f.name;
  // The inputs have to come first: options placed after them, such as -t 1, apply to the output.
  // One second at rate 25 makes 25 frames.
  std::string args = "-f lavfi -i testsrc=size=176x144:rate=25";
  if (f.with_audio) args += " -f lavfi -i sine=frequency=440:sample_rate=44100";
  args += " -t 1 -threads 1 ";
  if (!f.with_audio) args += "-an ";
  args += f.encode;
  EXPECT_TRUE(run_ffmpeg(args, out)) << f.name;
  return out;
}

Bytes reference_yuv(const Fixture& f, const fs::path& file) {
  const fs::path out = fixture_dir() / (std::string(f.name) + ".ref.yuv");
  // The map drops the audio, and passthrough stops ffmpeg from repeating or dropping frames to
  // suit the timestamps, which would shift every later frame of the comparison. The pixel format
  // is the coded one, so no chroma conversion blurs the result.
  const std::string args = std::string("-i \"") + file.string() +
                           "\" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " +
                           (f.yuv422 ? "yuv422p" : "yuv420p");
  EXPECT_TRUE(run_ffmpeg(args, out));
  return read_file(out);
}

// Cropped planar frames of the display size, one after another.
void append_frame(Bytes& to, const MpegPicture& p, unsigned w, unsigned h) {
  // Index 0 halves the chroma in both directions, 1 only horizontally, and higher values not at
  // all. The sizes below round up: a width of 175 with hs = 1 gives (175 + 1) >> 1 = 88 chroma
  // samples.
  const int hs = p.chroma_format_index < 2 ? 1 : 0;
  const int vs = p.chroma_format_index == 0 ? 1 : 0;
  const std::vector<std::uint8_t>* planes[3] = {&p.y, &p.cb, &p.cr};
  const std::size_t strides[3] = {p.luma_stride, p.cb_stride, p.cr_stride};
  for (int i = 0; i < 3; ++i) {
    const unsigned pw = i == 0 ? w : (w + (1u << hs) - 1) >> hs;
    const unsigned ph = i == 0 ? h : (h + (1u << vs) - 1) >> vs;
    for (unsigned y = 0; y < ph; ++y) {
      // Rows are copied one at a time because the stride may be larger than the visible width; the
      // padding must not reach the output.
      const auto* row = planes[i]->data() + y * strides[i];
      to.insert(to.end(), row, row + pw);
    }
  }
}

// An empty error means success. After a failure, yuv and frames still hold the pictures that came
// out before it.
struct Decoded {
  Bytes yuv;
  std::size_t frames = 0;
  std::string error;
};

// Decodes a whole file through the demuxer, in pieces of `chunk` bytes.
Decoded decode_file(const Bytes& file, std::size_t chunk) {
  Decoded r;
  MpegDemuxer demux;
  MpegVideoDecoder dec;
  auto take = [&](const std::vector<PicturePtr>& pics) {
    for (const auto& p : pics) {
      // The crop size comes from the decoder's current sequence, not from the picture, so it can
      // be read only after a decode call has returned pictures, and it assumes that the size stays
      // the same through the file.
      append_frame(r.yuv, *p, dec.sequence().horizontal_size, dec.sequence().vertical_size);
      ++r.frames;
    }
  };
  std::vector<DemuxPacket> packets;
  // The break below leaves only the packet loop; the test of r.error here is what ends the
  // reading. An empty file skips the loop, so a chunk of 0 taken from its size does no harm.
  for (std::size_t off = 0; off < file.size() && r.error.empty(); off += chunk) {
    packets.clear();
    const std::size_t n = std::min(chunk, file.size() - off);
    demux.push(std::span<const std::uint8_t>(file.data() + off, n), std::nullopt, packets);
    for (const auto& pkt : packets) {
      if (pkt.is_audio) continue;
      auto pics = dec.decode(pkt.data, pkt.pts);
      if (!pics) {
        r.error = pics.error().display();
        break;
      }
      take(pics.value());
    }
  }
  // Pictures that the decoder still holds back for output order come out only here; without the
  // flush the last frames would be missing.
  auto rest = dec.flush();
  if (!rest) {
    r.error = rest.error().display();
  } else {
    take(rest.value());
  }
  return r;
}

// Returns decibels for 8-bit samples. If every sample is off by 1, se equals n and the result is
// 10 * log10(65025), about 48.1, which fails the limit of 50 used below; that limit allows a mean
// squared error of about 0.65. Equal buffers return 99, which avoids a division by zero.
double psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double se = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

class MpegReference : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not found: the reference comparisons need it";
  }
};

TEST_P(MpegReference, MatchesTheReferenceDecode) {
  const Fixture& f = GetParam();
  const fs::path file = make_fixture(f);
  const Bytes ref = reference_yuv(f, file);
  const Bytes data = read_file(file);
  ASSERT_FALSE(data.empty());
  test::LogCapture log;
  const Decoded got = decode_file(data, 4096);
  EXPECT_EQ(got.error, "");
  // The message is evaluated only when the check fails, that is when records has an element, so
  // front() is not called on an empty vector.
  EXPECT_TRUE(log.records.empty()) << log.records.front();
  const std::size_t cw = kWidth / 2;
  const std::size_t ch = f.yuv422 ? kHeight : kHeight / 2;
  // For 4:2:0 this is 25344 + 6336 + 6336 = 38016 bytes a frame; for 4:2:2 the chroma planes have
  // 12672 bytes each and the frame has 50688.
  const std::size_t plane[3] = {kWidth * kHeight, cw * ch, cw * ch};
  const std::size_t frame = plane[0] + plane[1] + plane[2];
  ASSERT_EQ(ref.size() % frame, 0u);
  // Has to stop the test on a mismatch, since the loop below reads both buffers at offsets
  // computed from the reference size alone.
  ASSERT_EQ(got.yuv.size(), ref.size()) << "frames: " << got.frames << " vs " << ref.size() / frame;
  double worst = 99;
  for (std::size_t i = 0; i < ref.size() / frame; ++i) {
    std::size_t off = i * frame;
    for (int p = 0; p < 3; ++p) {
      const double v = psnr(got.yuv.data() + off, ref.data() + off, plane[p]);
      worst = std::min(worst, v);
      EXPECT_GE(v, 50.0) << f.name << " frame " << i << " plane " << p;
      off += plane[p];
    }
  }
  RecordProperty("worst_psnr", std::to_string(worst));
}

TEST_P(MpegReference, AnySplitGivesTheSamePictures) {
  const Fixture& f = GetParam();
  const Bytes data = read_file(make_fixture(f));
  const Decoded whole = decode_file(data, data.size());
  ASSERT_EQ(whole.error, "");
  // A fixed seed makes the splits the same in each run, so a failure can be repeated.
  std::mt19937 rng(5);
  // Split at random sizes (the first piece stays large enough to decide the kind).
  for (int round = 0; round < 2; ++round) {
    MpegDemuxer demux;
    MpegVideoDecoder dec;
    Bytes yuv;
    std::vector<PicturePtr> held;
    std::vector<DemuxPacket> packets;
    std::size_t off = 0;
    std::size_t first = 4096;
    while (off < data.size()) {
      // After the first piece, round 0 uses sizes from 1 to 3000 and round 1 from 1 to 7, which
      // cuts through headers and start codes in many places.
      const std::size_t n = std::min(data.size() - off, first ? first : 1 + rng() % (round ? 7 : 3000));
      first = 0;
      packets.clear();
      demux.push(std::span<const std::uint8_t>(data.data() + off, n), std::nullopt, packets);
      off += n;
      for (const auto& pkt : packets) {
        if (pkt.is_audio) continue;
        // Elementary input is also split again inside the decoder's own framing.
        auto pics = dec.decode(pkt.data, pkt.pts);
        ASSERT_TRUE(pics) << pics.error().display();
        held.insert(held.end(), pics.value().begin(), pics.value().end());
      }
    }
    auto rest = dec.flush();
    ASSERT_TRUE(rest);
    held.insert(held.end(), rest.value().begin(), rest.value().end());
    // The pictures are read only now: pictures the caller holds never change afterwards.
    for (const auto& p : held) append_frame(yuv, *p, dec.sequence().horizontal_size, dec.sequence().vertical_size);
    EXPECT_TRUE(yuv == whole.yuv) << f.name << " round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MpegReference, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& i) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // mpeg2.ts becomes mpeg2_ts.
                           std::string n = i.param.name;
                           for (char& c : n) {
                             if (c == '.') c = '_';
                           }
                           return n;
                         });

TEST(MpegReferenceDemux, VideoPayloadsEqualTheStreamCopy) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not found: the reference comparisons need it";
  for (const Fixture& f : kFixtures) {
    if (!f.with_audio) continue;
    const fs::path file = make_fixture(f);
    const fs::path copy = fixture_dir() / (std::string(f.name) + ".video.bin");
    // Copying to rawvideo writes the video payloads one after another without a container, which
    // is the form the demuxer's packets have once joined.
    ASSERT_TRUE(run_ffmpeg("-i \"" + file.string() + "\" -map 0:v -c copy -f rawvideo", copy));
    const Bytes expected = read_file(copy);
    const Bytes data = read_file(file);
    MpegDemuxer demux;
    std::vector<DemuxPacket> packets;
    // The packets are not cleared between pushes, so they collect the whole file. A piece of 2048
    // bytes holds ten 188-byte transport packets and 168 bytes of the next, so packets are also
    // cut between pushes.
    for (std::size_t off = 0; off < data.size(); off += 2048) {
      demux.push(std::span<const std::uint8_t>(data.data() + off, std::min<std::size_t>(2048, data.size() - off)),
                 std::nullopt, packets);
    }
    Bytes video;
    std::size_t audio_packets = 0;
    for (const auto& p : packets) {
      if (p.is_audio) {
        ++audio_packets;
      } else {
        video.insert(video.end(), p.data.begin(), p.data.end());
      }
    }
    EXPECT_NE(demux.kind(), MpegStreamKind::Elementary) << f.name;
    EXPECT_GT(audio_packets, 0u) << f.name;
    EXPECT_TRUE(video == expected) << f.name << ": " << video.size() << " vs " << expected.size() << " bytes";
  }
}

}  // namespace
}  // namespace quibrel::mpeg2
