// The WMV movie player on files made by ffmpeg at test time, on writer-made VC-1 movies and on
// writer-made ASF cases; the ASF branch of the backend, sharing the bytes and the whole-file read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kd_wma/wma_fixtures.h"
#include "kd_wmv_player/color.h"
#include "kd_wmv_player/vc1_reference.h"
#include "kd_wmv_player/wma/audio_decoder.h"
#include "quibrel-audio/mixer_helpers.h"
#include "quibrel-test/ffmpeg_run.h"
#include "quibrel-video/asf_movie.h"
#include "quibrel-video/wmv_player.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::AsfMovie;
using test::AsfMovieObject;

SharedBytes share(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

// Returns null when the open fails, so callers assert on the pointer before they use it. The file
// is copied into a fresh shared buffer, which leaves the caller's bytes free for comparison.
std::unique_ptr<WmvPlayer> open_player(const Bytes& file) {
  auto p = WmvPlayer::open(share(file));
  EXPECT_TRUE(p) << (p ? "" : p.error().fmt());
  return p ? std::move(p).value() : nullptr;
}

// On a clean run samples_per_call has one entry more than frames, because the call that reports
// the end is counted too. After an error the other fields keep what was delivered before it.
struct Played {
  std::vector<VideoFrame> frames;
  std::vector<AudioChunk> audio;
  std::vector<std::size_t> samples_per_call;  // sound handed out by each call
  std::string error;                          // the call that failed, if one did
};

// Every output up to the end of the movie, and one call after it.
Played play_all(const std::function<Result<PlayerOutput>()>& next) {
  Played r;
  // The bound turns a player that never reports its end into a finite test.
  for (int guard = 0; guard < 100000; ++guard) {
    auto out = next();
    if (!out) {
      r.error = out.error().fmt();
      return r;
    }
    std::size_t samples = 0;
    // Sound is collected before the frame check because the output that ends the movie may still
    // carry some.
    for (AudioChunk& c : out->audio) {
      samples += c.samples.size();
      r.audio.push_back(std::move(c));
    }
    r.samples_per_call.push_back(samples);
    if (!out->frame) break;
    r.frames.push_back(std::move(*out->frame));
  }
  // Asking again after the end must give another empty output, neither an error nor a new start.
  auto after = next();
  EXPECT_TRUE(after && !after->frame && after->audio.empty()) << "the end is answered again";
  return r;
}
Played play_all(WmvPlayer& p) {
  return play_all([&] { return p.next_output(); });
}

// Joining the chunks makes comparisons independent of how the sound was divided among calls.
std::vector<std::int16_t> all_samples(const Played& p) {
  std::vector<std::int16_t> out;
  for (const AudioChunk& c : p.audio) out.insert(out.end(), c.samples.begin(), c.samples.end());
  return out;
}

// Equal neighbours are allowed, since several chunks can share a time, such as early sound moved
// up to 0.
void expect_ascending_sound(const Played& p) {
  for (std::size_t i = 1; i < p.audio.size(); ++i) {
    EXPECT_LE(p.audio[i - 1].time_ms, p.audio[i].time_ms) << "chunk " << i;
  }
}

// The sound of the file's first WMA stream decoded object by object with the flush at the end,
// in the mixer's form: what the player delivers when it decodes the whole track.
std::vector<std::int16_t> direct_sound(const Bytes& file) {
  std::vector<std::int16_t> out;
  auto track = wma::test::read_asf_sound(file, {0x0160, 0x0161, 0x0162});
  // A missing track or decoder yields an empty result and no test failure, so a caller that
  // compares against this should first check that it is not empty.
  if (!track) return out;
  auto decoder = wma::WmaAudioDecoder::create(track->stream);
  if (!decoder) return out;
  auto add = [&](const wma::WmaResult<std::optional<wma::WmaAudioBlock>>& r) {
    // Failed packets and packets that produce no block yet are both passed over.
    if (!r || !*r) return;
    const auto s = pcm_f32_to_stereo_i16((*r)->samples, (*r)->channels);
    out.insert(out.end(), s.begin(), s.end());
  };
  std::uint32_t last = 0;
  for (const wmv::MediaObject& o : track->objects) {
    last = o.pts;
    add(decoder->decode_packet(o.data, o.pts));
  }
  // An empty packet asks the decoder for the samples it still holds; without it the end of the
  // track would be missing.
  add(decoder->decode_packet({}, last));
  return out;
}

// ---- files made by ffmpeg ----

struct FfmpegMovie {
  // Serves as the output file name and, up to the dot, as the test name, so it has to be unique.
  const char* name;
  std::string args;  // ffmpeg arguments before the output
};

// Must stay above kFfmpegMovies: globals of one source file are initialised from top to bottom,
// and the table appends this string.
const std::string kWmv2Audio = " -ac 2 -c:a wmav2 -b:a 128k -f asf";
// With -g 1 each picture is a key picture, while -g 12 puts predicted ones between them.
// PlaysThroughTheVideoPlayerIntoTheMixer takes entry 1 by index and relies on its 25 pictures, so
// keep that position when adding movies.
const FfmpegMovie kFfmpegMovies[] = {
    {"wmv2_intra_176.wmv", "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                           "-t 1 -c:v wmv2 -g 1" + kWmv2Audio},
    {"wmv2_p_176.wmv", "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                       "-t 1 -c:v wmv2 -g 12" + kWmv2Audio},
    {"wmv2_p_640.wmv", "-f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i sine=frequency=660:sample_rate=44100 "
                       "-t 1 -c:v wmv2 -g 12" + kWmv2Audio},
    {"wmv2_intra_640.wmv", "-f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i sine=frequency=660:sample_rate=44100 "
                           "-t 0.5 -c:v wmv2 -g 1" + kWmv2Audio},
    // The sound ends half-way: the decoder's flush comes before the last picture.
    {"wmv2_short_sound.wmv", "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -f lavfi -i "
                             "sine=frequency=440:sample_rate=44100:duration=0.5 -c:v wmv2 -g 12" + kWmv2Audio},
};

fs::path ffmpeg_movie(const FfmpegMovie& m) {
  const fs::path out = fs::path(wma::test::scratch_dir()) / m.name;
  EXPECT_TRUE(test::run_ffmpeg(m.args, out)) << m.name;
  return out;
}

// ffprobe's packet times of the first video stream, in ms.
std::vector<std::int64_t> ffprobe_video_times(const fs::path& f) {
  std::istringstream in(test::command_output("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of "
                                             "csv=p=0 \"" + f.string() + "\""));
  std::vector<std::int64_t> out;
  for (std::string line; std::getline(in, line);) {
    // ffprobe prints seconds. Rounding matters: 0.28 * 1000 in floating point may land just off
    // 280, and truncation could lose a millisecond.
    if (!line.empty()) out.push_back(std::llround(std::stod(line) * 1000.0));
  }
  // Packets are listed in file order, whereas the player hands out frames in display order.
  std::sort(out.begin(), out.end());
  return out;
}

class WmvFfmpegMovie : public ::testing::TestWithParam<FfmpegMovie> {};

TEST_P(WmvFfmpegMovie, FramesTimesAndSoundMatchFfmpeg) {
  if (!wma::test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed: skipping the ffmpeg movie comparison";
  const FfmpegMovie& m = GetParam();
  const fs::path path = ffmpeg_movie(m);
  const Bytes file = test::read_file(path);
  // Through the backend the movie player opens for ASF bytes.
  auto backend = VideoBackend::open(VideoContainer::Asf, VideoSource::bytes(share(file)));
  ASSERT_TRUE(backend) << backend.error().fmt();
  const Played played = play_all([&] { return backend->next_output(); });
  ASSERT_TRUE(played.error.empty()) << played.error;

  // One frame per video object, at ffprobe's times counted from the first.
  const auto times = ffprobe_video_times(path);
  // Protects the times[0] below.
  ASSERT_FALSE(times.empty());
  ASSERT_EQ(played.frames.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    // The player counts from its first picture, so the file's own starting offset is subtracted.
    EXPECT_EQ(static_cast<std::int64_t>(played.frames[i].time_ms), times[i] - times[0]) << "frame " << i;
    EXPECT_EQ(played.frames[i].rgba.size(), std::size_t{played.frames[i].width} * played.frames[i].height * 4);
  }
  const std::string size = test::command_output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                                "-of csv=p=0 \"" + path.string() + "\"");
  // ffprobe answers in the form "176,144" and a line break, which is rebuilt here from the first
  // frame.
  EXPECT_EQ(size, std::to_string(played.frames[0].width) + "," + std::to_string(played.frames[0].height) + "\n");

  // The sound against ffmpeg's decode of the same span.
  expect_ascending_sound(played);
  for (const AudioChunk& c : played.audio) EXPECT_EQ(c.sample_rate, 44100u);
  const auto ref = wma::test::ffmpeg_reference(path.string());
  ASSERT_TRUE(ref);
  std::vector<float> ours;
  // Brings the 16-bit samples back to the float range for the comparison with the reference.
  for (std::int16_t s : all_samples(played)) ours.push_back(static_cast<float>(s) / 32767.0f);
  const auto rep = wma::test::compare_to_reference(ours, *ref, 2, 4096);
  EXPECT_GE(rep.share_within_1, 0.999) << wma::test::describe(rep);
  // At least 17640 must have been compared; otherwise a tiny overlap could reach the 99.9 % share
  // and pass.
  EXPECT_GE(rep.compared, std::size_t{44100} * 4 / 10) << wma::test::describe(rep);
  // Here the track runs out while pictures remain, so the player has to deliver it whole, and the
  // lengths and samples can be checked exactly.
  if (std::string(m.name) == "wmv2_short_sound.wmv") {
    // All of the sound, the flushed end included, came before the last picture.
    EXPECT_EQ(rep.ours_frames, rep.ref_frames) << wma::test::describe(rep);
    EXPECT_EQ(all_samples(played), direct_sound(file));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, WmvFfmpegMovie, ::testing::ValuesIn(kFfmpegMovies),
                         [](const ::testing::TestParamInfo<FfmpegMovie>& param_info) {
                           std::string n = param_info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "wmv2_p_176.wmv" becomes "wmv2_p_176".
                           n = n.substr(0, n.find('.'));
                           return n;
                         });

TEST(WmvPlayerFiles, PlaysThroughTheVideoPlayerIntoTheMixer) {
  if (!wma::test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed: skipping the ffmpeg movie";
  const fs::path path = ffmpeg_movie(kFfmpegMovies[1]);
  Mixer mixer(44100);
  auto player = open_video_bytes(test::read_file(path), std::string("wmv"), mixer);
  ASSERT_TRUE(player) << player.error().fmt();
  EXPECT_EQ(player->container(), VideoContainer::Asf);
  EXPECT_TRUE(player->playing);
  int steps = 0;
  std::uint64_t last_time = 0;
  bool sound = false;
  // The step limit, 8 s of playing time for a one second movie, keeps a player that never stops
  // from hanging the test.
  while (player->playing && steps < 200) {
    auto r = player->advance(0.04);
    ASSERT_TRUE(r) << r.error().fmt();
    ASSERT_NE(player->current_frame(), nullptr);
    EXPECT_GE(player->current_frame()->time_ms, last_time);
    last_time = player->current_frame()->time_ms;
    // 1764 is 44100 * 0.04, the sound of one step, so the mixer is drained at the pace the movie
    // plays. One nonzero sample anywhere is enough.
    for (std::int16_t s : test::pull(mixer, 1764)) sound = sound || s != 0;
    ++steps;
  }
  EXPECT_FALSE(player->playing);
  EXPECT_TRUE(player->ended());
  // 25 pictures at 40 ms each: the last one starts at 24 * 40 = 960.
  EXPECT_EQ(last_time, 960u);
  EXPECT_TRUE(sound);
}

// ---- writer-made VC-1 movies ----

wmv::test::Vc1PictureParams picture(wmv::PictureType type, std::uint8_t pqindex) {
  wmv::test::Vc1PictureParams p;
  p.type = type;
  p.pqindex = pqindex;
  p.mvmode = 1;
  return p;
}

// Stream 1 of a writer-made WVC1 case, at its coded size.
wmv::AsfVideoStream wvc1_stream(const wmv::test::Wvc1Case& k) {
  wmv::AsfVideoStream v;
  v.stream_number = 1;
  v.fourcc = wmv::fourcc("WVC1");
  v.width = static_cast<std::int32_t>(k.seq.coded_width);
  v.height = k.seq.coded_height;
  // Built from the same case as the pictures, because the decoder reads them according to the
  // headers stored here.
  v.extradata = wmv::test::wvc1_extradata(k);
  return v;
}

// Video objects from coded pictures, in decode order.
std::vector<AsfMovieObject> video_objects(const std::vector<wmv::test::CodedPicture>& pics) {
  std::vector<AsfMovieObject> out;
  // The objects are always put on stream 1, so the movie's video stream must carry that number.
  // The pts values need not ascend, as B pictures follow the later anchor they refer to.
  for (const auto& p : pics) out.push_back({1, p.key, p.pts, p.data});
  return out;
}

// Expects the frames to equal ffmpeg's decode of the file, converted by yuv420_to_rgba_scaled.
void expect_frames_match_ffmpeg(const Played& played, const Bytes& file, const std::string& name, std::uint32_t w,
                                std::uint32_t h) {
  // The name becomes the file name, so each test needs its own to keep from overwriting another's
  // movie.
  const std::string path = (wmv::test::work_dir("player") / (name + ".asf")).string();
  wmv::test::write_file(path, file);
  const auto ref = wmv::test::decode_ffmpeg(path, w, h);
  ASSERT_TRUE(ref.error.empty()) << ref.error;
  // Must hold before the loop, which indexes both lists with the same i.
  ASSERT_EQ(ref.frames.size(), played.frames.size());
  for (std::size_t i = 0; i < ref.frames.size(); ++i) {
    wmv::YuvFrame f;
    f.width = ref.width;
    f.height = ref.height;
    // ffmpeg's planar picture is Y at full size, then U and V at a quarter each. For 176x144 that
    // is 25344, 6336 and 6336 bytes.
    const std::size_t ys = std::size_t{f.width} * f.height;
    const auto& planar = ref.frames[i];
    f.y.assign(planar.begin(), planar.begin() + static_cast<std::ptrdiff_t>(ys));
    f.u.assign(planar.begin() + static_cast<std::ptrdiff_t>(ys), planar.begin() + static_cast<std::ptrdiff_t>(ys + ys / 4));
    f.v.assign(planar.begin() + static_cast<std::ptrdiff_t>(ys + ys / 4), planar.end());
    EXPECT_EQ(played.frames[i].width, f.width);
    EXPECT_EQ(played.frames[i].height, f.height);
    // Both sides go through the same colour conversion, so a difference points to the decoded
    // planes. EXPECT_TRUE on the comparison keeps a mismatch from printing whole pictures.
    EXPECT_TRUE(played.frames[i].rgba == wmv::yuv420_to_rgba_scaled(f, f.width, f.height)) << name << " frame " << i;
  }
}

// Pictures in display order at the times written, the last anchor through the flush, one frame a
// picture; the sound goes along.
void expect_display_order(const Played& played, const std::vector<wmv::test::CodedPicture>& pics) {
  ASSERT_TRUE(played.error.empty()) << played.error;
  std::vector<std::uint64_t> written;
  for (const auto& p : pics) written.push_back(p.pts);
  // The pictures come in decode order; sorting their times gives the order in which they must be
  // shown.
  std::sort(written.begin(), written.end());
  ASSERT_EQ(played.frames.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(played.frames[i].time_ms, written[i]) << "frame " << i;
  EXPECT_FALSE(played.audio.empty());
  expect_ascending_sound(played);
}

TEST(WmvPlayerVc1, Wmv3WithBPicturesInDisplayOrder) {
  wmv::test::Wmv3Case k;
  k.name = "player_wmv3_ipbb";
  k.width = 176;
  k.height = 144;
  // Announces B pictures in the stream header, which makes the decoder hold an anchor back until
  // it is known that no B picture comes before it.
  k.c.maxbframes = 2;
  using wmv::PictureType;
  // In decode order: I P B B P B P is shown as I B B P B P P, so a player that handed frames out
  // as decoded would fail the time check.
  k.pictures = {picture(PictureType::I, 8), picture(PictureType::P, 8), picture(PictureType::B, 9),
                picture(PictureType::B, 7), picture(PictureType::P, 10), picture(PictureType::B, 8),
                picture(PictureType::P, 6)};
  const auto pics = wmv::test::encode_wmv3(k, 71);
  const auto sound = test::wma_sound(2, 8);
  AsfMovie m;
  // Asked for zero pictures, the helper supplies only a stream description; its extradata is then
  // replaced by the one that matches this case.
  m.video = {test::wmv3_intra_video(1, k.width, k.height, 0).stream};
  m.video[0].extradata = wmv::test::write_struct_c(k.c);
  m.audio = {sound.stream};
  m.objects = AsfMovie::interleave(video_objects(pics), sound.objects);
  const Bytes file = m.write();
  auto p = open_player(file);
  ASSERT_TRUE(p);
  const Played played = play_all(*p);
  expect_display_order(played, pics);
  // Order, times and sound are checked before this point, so they are covered on machines without
  // ffmpeg too.
  if (!wma::test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed: skipping the picture comparison";
  expect_frames_match_ffmpeg(played, file, k.name, k.width, k.height);
}

TEST(WmvPlayerVc1, Wvc1InDisplayOrder) {
  wmv::test::Wvc1Case k;
  k.name = "player_wvc1_ipbb";
  k.seq.coded_width = 176;
  k.seq.coded_height = 144;
  k.ep.loopfilter = true;
  using wmv::PictureType;
  k.pictures = {picture(PictureType::I, 8), picture(PictureType::P, 8), picture(PictureType::B, 8),
                picture(PictureType::B, 10), picture(PictureType::P, 12), picture(PictureType::B, 6)};
  for (auto& pic : k.pictures) pic.rndctrl = pic.type == PictureType::P ? 1 : 0;
  const auto pics = wmv::test::encode_wvc1(k, 72);
  const auto sound = test::wma_sound(2, 8);
  AsfMovie m;
  m.video = {wvc1_stream(k)};
  m.audio = {sound.stream};
  m.objects = AsfMovie::interleave(video_objects(pics), sound.objects);
  const Bytes file = m.write();
  auto p = open_player(file);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->video_fourcc(), wmv::fourcc("WVC1"));
  const Played played = play_all(*p);
  expect_display_order(played, pics);
  if (!wma::test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed: skipping the picture comparison";
  expect_frames_match_ffmpeg(played, file, k.name, 176, 144);
}

// The whole sound track, the flush included, when it ends before the last picture.
TEST(WmvPlayerVc1, SoundTracksOfBothWmaKinds) {
  for (const bool pro : {false, true}) {
    SCOPED_TRACE(pro ? "WMA Pro" : "WMA v2");
    const auto video = test::wmv3_intra_video(1, 32, 32, 20);
    // The track has to end before the 20 pictures do. For WMA v2, 10 * 2048 / 44100 is about 0.46
    // s against 0.8 s of video.
    const auto sound = test::wma_sound(2, pro ? 6 : 10, pro);
    AsfMovie m;
    m.video = {video.stream};
    m.audio = {sound.stream};
    m.objects = AsfMovie::interleave(video.objects, sound.objects);
    const Bytes file = m.write();
    auto p = open_player(file);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->has_sound());
    const Played played = play_all(*p);
    ASSERT_TRUE(played.error.empty()) << played.error;
    EXPECT_EQ(played.frames.size(), 20u);
    const auto expected = direct_sound(file);
    // direct_sound returns nothing when it cannot decode, and two empty tracks would compare
    // equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(all_samples(played), expected);
    expect_ascending_sound(played);
  }
}

// ---- writer-made ASF cases ----

struct Built {
  Bytes file;
  // The number of pictures asked for, not a count taken after the edit.
  std::size_t pictures = 0;
};

// 32 x 32 intra WMV3 pictures every 40 ms with WMA v2 sound, changed by `edit` before writing.
Built movie(int pictures, const std::function<void(AsfMovie&)>& edit = {}) {
  const auto video = test::wmv3_intra_video(1, 32, 32, pictures);
  // Enough blocks of 2048 samples to outlast the pictures: 20 pictures give 17 + 2 = 19 blocks,
  // about 882 ms against 800. The product is an int and would overflow above 1217 pictures.
  const auto sound = test::wma_sound(2, pictures * 40 * 44100 / 2048 / 1000 + 2);
  AsfMovie m;
  m.video = {video.stream};
  m.audio = {sound.stream};
  m.objects = AsfMovie::interleave(video.objects, sound.objects);
  // Runs after the interleaving, so an edit sees the final object list. Objects it appends stay at
  // the end unless it interleaves again.
  if (edit) edit(m);
  return {m.write(), static_cast<std::size_t>(pictures)};
}

// n counts from 0 within one stream: it drops only when the stream matches, because && skips the
// decrement otherwise. Returns null when there are too few. The pointer goes into m.objects, so
// adding or erasing objects can invalidate it.
AsfMovieObject* nth_object(AsfMovie& m, std::uint8_t stream, int n) {
  for (AsfMovieObject& o : m.objects) {
    if (o.stream == stream && n-- == 0) return &o;
  }
  return nullptr;
}

TEST(WmvPlayerCases, SecondVideoStreamPlaysWhenTheFirstIsUnsupported) {
  const Built b = movie(5, [](AsfMovie& m) {
    // A copy of the playable stream under another number and codec, inserted in front so that
    // simply taking the first stream would pick it.
    wmv::AsfVideoStream mp43 = m.video[0];
    mp43.stream_number = 3;
    mp43.fourcc = wmv::fourcc("MP43");
    m.video.insert(m.video.begin(), mp43);
    // Filler objects for stream 3; stream 1 still has to give its five frames with these in the
    // file.
    for (int i = 0; i < 5; ++i) m.objects.push_back({3, true, static_cast<std::uint32_t>(i) * 40, Bytes(50, 0xEE)});
  });
  auto p = open_player(b.file);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->video_fourcc(), wmv::fourcc("WMV3"));
  EXPECT_EQ(play_all(*p).frames.size(), 5u);
}

TEST(WmvPlayerCases, WithoutAPlayableVideoStreamTheOpenFails) {
  const Built b = movie(2, [](AsfMovie& m) { m.video[0].fourcc = wmv::fourcc("MP43"); });
  auto p = WmvPlayer::open(share(b.file));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().fmt(),
            "invalid video format (asf/wmv open): Unsupported feature: No supported WMV1/WMV2/WMV3/WVC1 video stream "
            "found");
  // Only the prefix is compared for bytes that are no ASF file, leaving the parser's own wording
  // free to change.
  auto junk = WmvPlayer::open(share(Bytes(100, 7)));
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().fmt().starts_with("invalid video format (asf/wmv open): ")) << junk.error().fmt();
  // A null buffer must come back as an error, not be dereferenced.
  auto none = WmvPlayer::open(nullptr);
  EXPECT_FALSE(none);
}

TEST(WmvPlayerCases, Wmv12StreamAboveTheSizeLimitFailsTheOpen) {
  for (const char* cc : {"WMV1", "WMV2"}) {
    const Built b = movie(1, [&](AsfMovie& m) {
      m.video[0].fourcc = wmv::fourcc(cc[3] == '1' ? "WMV1" : "WMV2");
      // Only the width is changed, so the message names 5000x32. One side above 4096 is enough to
      // fail, and it happens at the open, before any picture is decoded.
      m.video[0].width = 5000;
      m.video[0].extradata = {0, 0, 0, 0};
    });
    auto p = WmvPlayer::open(share(b.file));
    ASSERT_FALSE(p) << cc;
    EXPECT_EQ(p.error().fmt(),
              "invalid video format (asf/wmv open): Invalid data: video size 5000x32 exceeds the 4096x4096 limit");
  }
}

// Movies whose sound is off from the start, or never reaches the mixer.
TEST(WmvPlayerCases, SilentMovies) {
  struct Case {
    const char* name;
    std::function<void(AsfMovie&)> edit;
  };
  // Each edit spoils the sound in a different way while the pictures stay intact. A movie with
  // unusable sound must still open and play as a silent one.
  const Case cases[] = {
      {"no audio stream", [](AsfMovie& m) { m.audio.clear(); }},
      {"no WMA stream", [](AsfMovie& m) { m.audio[0].format_tag = 0x0055; }},
      {"block align 0", [](AsfMovie& m) { m.audio[0].block_align = 0; }},
      {"1 Hz", [](AsfMovie& m) { m.audio[0].sample_rate = 1; }},
      {"400,000 Hz WMA Pro",
       [](AsfMovie& m) {
         const auto pro = test::wma_sound(2, 4, true);
         m.audio = {pro.stream};
         m.audio[0].sample_rate = 400000;
         // The WMA v2 objects also sit on stream 2 and must go first, or they would be mixed with
         // the WMA Pro ones.
         std::erase_if(m.objects, [](const AsfMovieObject& o) { return o.stream == 2; });
         m.objects = AsfMovie::interleave(m.objects, pro.objects);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = movie(6, c.edit);
    auto p = open_player(b.file);
    ASSERT_TRUE(p);
    // Already false before the first output is requested, so the sound is ruled out during the
    // open.
    EXPECT_FALSE(p->has_sound());
    const Played played = play_all(*p);
    EXPECT_EQ(played.frames.size(), 6u);
    EXPECT_TRUE(played.audio.empty());
    // Nothing reaches the movie stream.
    Mixer mixer(44100);
    // No type name is given here, so the container has to be recognised from the bytes.
    auto vp = open_video_bytes(b.file, std::nullopt, mixer);
    ASSERT_TRUE(vp) << vp.error().fmt();
    while (vp->playing) ASSERT_TRUE(vp->advance(0.1));
    EXPECT_TRUE(test::stream_runs(mixer, 4410).empty());
  }
}

TEST(WmvPlayerCases, CorruptSoundObjectSilencesTheRest) {
  const Built b = movie(20, [](AsfMovie& m) {
    // Index 4 is the fifth sound object, beginning about 4 * 2048 / 44100 = 186 ms into the track,
    // so some good sound comes before it.
    AsfMovieObject* o = nth_object(m, 2, 4);
    ASSERT_NE(o, nullptr);
    std::fill(o->data.begin(), o->data.end(), 0xFF);
  });
  auto p = open_player(b.file);
  ASSERT_TRUE(p);
  const Played played = play_all(*p);
  ASSERT_TRUE(played.error.empty()) << played.error;
  EXPECT_EQ(played.frames.size(), 20u);
  // A sound error only switches the sound off: all 20 pictures are delivered and no call fails. A
  // corrupt video object, by contrast, ends the playing with an error.
  EXPECT_FALSE(p->has_sound());
  // Sound in the first calls, pictures only afterwards.
  ASSERT_FALSE(played.audio.empty());
  EXPECT_GT(played.samples_per_call.front(), 0u);
  const auto last_with_sound = std::find_if(played.samples_per_call.rbegin(), played.samples_per_call.rend(),
                                            [](std::size_t n) { return n != 0; });
  // Subtracting the reverse iterator from rend gives the call's position counted from 1. Below 6
  // means the last sound came in the fifth call at the latest, the one for the picture at 160 ms.
  EXPECT_LT(played.samples_per_call.rend() - last_with_sound, 6);
}

TEST(WmvPlayerCases, ObjectsWithoutAPictureAreSkippedInTheSameCall) {
  // WVC1: an access unit of only a frame start code has no picture; the next unit is decoded in
  // the same call.
  wmv::test::Wvc1Case k;
  k.seq.coded_width = 32;
  k.seq.coded_height = 32;
  k.pictures = {picture(wmv::PictureType::I, 8), picture(wmv::PictureType::I, 9)};
  const auto pics = wmv::test::encode_wvc1(k, 5);
  AsfMovie m;
  m.video = {wvc1_stream(k)};
  // The middle object holds a bare four-byte start code. It must neither produce a frame nor end
  // the movie, although it lies between two real pictures.
  m.objects = {{1, true, 0, pics[0].data}, {1, false, 40, {0, 0, 1, 0x0D}}, {1, true, 80, pics[1].data}};
  auto p = open_player(m.write());
  ASSERT_TRUE(p);
  const Played played = play_all(*p);
  ASSERT_TRUE(played.error.empty()) << played.error;
  ASSERT_EQ(played.frames.size(), 2u);
  // The skipped object does not shift the times: the second frame keeps its own 80 ms.
  EXPECT_EQ(played.frames[1].time_ms, 80u);
  EXPECT_EQ(played.samples_per_call.size(), 3u);  // two pictures and the end

  // WMV3 with B pictures allowed: the first anchor is held back, so the first call decodes two
  // objects.
  const auto video = test::wmv3_intra_video(1, 32, 32, 3, 40, 0, 1, 1);
  AsfMovie held;
  held.video = {video.stream};
  held.objects = video.objects;
  auto q = open_player(held.write());
  ASSERT_TRUE(q);
  const Played all = play_all(*q);
  ASSERT_TRUE(all.error.empty()) << all.error;
  ASSERT_EQ(all.frames.size(), 3u);
  EXPECT_EQ(all.frames[2].time_ms, 80u);  // the last through the flush
  // Three pictures and the end. The extra object read by the first call is made up for by the
  // flush, so holding back adds no empty call.
  EXPECT_EQ(all.samples_per_call.size(), 4u);
}

TEST(WmvPlayerCases, CorruptVideoObjectFailsTheCall) {
  const Built b = movie(6, [](AsfMovie& m) {
    AsfMovieObject* o = nth_object(m, 1, 3);
    ASSERT_NE(o, nullptr);
    // Three bytes are too few for a picture. The object stays in its place, so the three pictures
    // before it decode normally.
    o->data.resize(3);
  });
  auto p = open_player(b.file);
  ASSERT_TRUE(p);
  const Played played = play_all(*p);
  EXPECT_EQ(played.frames.size(), 3u);
  // The end of the message depends on where the decoder gave up, so only the fixed part is
  // compared.
  EXPECT_TRUE(played.error.starts_with("invalid video format (wmv video decode): Invalid data: ")) << played.error;
}

TEST(WmvPlayerCases, TimesCountFromTheFirstPicture) {
  // Pictures from 500 ms; sound from 0: the first picture is time 0 and the early sound too.
  const auto video = test::wmv3_intra_video(1, 32, 32, 10, 40, 500);
  const auto sound = test::wma_sound(2, 20);
  AsfMovie m;
  m.video = {video.stream};
  m.audio = {sound.stream};
  m.objects = AsfMovie::interleave(video.objects, sound.objects);
  auto p = open_player(m.write());
  ASSERT_TRUE(p);
  const Played played = play_all(*p);
  ASSERT_EQ(played.frames.size(), 10u);
  EXPECT_EQ(played.frames[0].time_ms, 0u);
  // Written at 500 + 9 * 40 = 860 ms, and 860 - 500 = 360.
  EXPECT_EQ(played.frames[9].time_ms, 360u);
  ASSERT_FALSE(played.audio.empty());
  EXPECT_EQ(played.audio.front().time_ms, 0u);
  // The sound stamped 0..~460 ms all lies before the first picture: it comes with it, at time 0.
  EXPECT_GT(played.samples_per_call[0], 0u);
  // Pairs chunk i with sound object i. An object stamped at or before 500 ms would have a negative
  // time after the subtraction and is set to 0 instead.
  for (std::size_t i = 0; i < played.audio.size() && sound.objects[i].pts <= 500; ++i) {
    EXPECT_EQ(played.audio[i].time_ms, 0u) << "chunk " << i;
  }
  expect_ascending_sound(played);
}

TEST(WmvPlayerCases, SoundFarBeforeALatePictureComesWithinTheCap) {
  // About 57 s of sound, all stamped 0, before pictures at 10 s: more than one call may carry.
  const int superframes = 1230;
  const auto sound = test::wma_sound(2, superframes, false, 3);
  const auto video = test::wmv3_intra_video(1, 32, 32, 6, 40, 10000);
  AsfMovie m;
  m.packet_size = 8192;
  m.video = {video.stream};
  m.audio = {sound.stream};
  std::vector<AsfMovieObject> early = sound.objects;
  // With all times at 0, the whole track is due before the first picture, so only the cap can
  // split it over several calls.
  for (AsfMovieObject& o : early) o.pts = 0;
  m.objects = early;
  // Appended without interleaving: the file holds all of the sound ahead of the first picture.
  m.objects.insert(m.objects.end(), video.objects.begin(), video.objects.end());
  const Bytes file = m.write();
  auto p = open_player(file);
  ASSERT_TRUE(p);
  const Played played = play_all(*p);
  ASSERT_TRUE(played.error.empty()) << played.error;
  ASSERT_EQ(played.frames.size(), 6u);
  for (std::size_t n : played.samples_per_call) EXPECT_LE(n, kMaxMovieCallSamples);
  EXPECT_GT(played.samples_per_call[1], 0u);  // the rest comes with the next picture
  // Sound above the cap has to be kept for later calls; dropping it would satisfy the size check
  // above but fail here.
  EXPECT_EQ(all_samples(played), direct_sound(file));  // and nothing is lost
}

TEST(WmvPlayerCases, TruncatedLastPacketEndsTheMovie) {
  // The last packet holds the last picture.
  Built b = movie(6, [](AsfMovie& m) {
    m.audio.clear();
    // Without sound objects, what the cut damages can only be a picture.
    std::erase_if(m.objects, [](const AsfMovieObject& o) { return o.stream == 2; });
  });
  // Leaves the last packet incomplete. The player treats this as the end of the movie: five of the
  // six pictures and no error.
  b.file.resize(b.file.size() - 100);
  auto p = open_player(b.file);
  ASSERT_TRUE(p);
  const Played played = play_all(*p);
  EXPECT_TRUE(played.error.empty()) << played.error;
  EXPECT_EQ(played.frames.size(), 5u);
}

// ---- the backend: sharing and the whole-file read ----

TEST(WmvBackend, SharedBytesAreNotCopied) {
  const SharedBytes bytes = share(test::small_wmv3_movie(5));
  auto p = WmvPlayer::open(bytes);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->bytes().get(), bytes.get());
  // A second reference kept anywhere inside the player would raise this count, so the check also
  // limits how the player stores the buffer.
  EXPECT_EQ(bytes.use_count(), 2);  // this one and the player's

  // A looping movie reopens over the same buffer.
  std::vector<const Bytes*> opened;
  VideoBackendFactory factory = [&](VideoContainer c, const VideoSource& s) -> Result<VideoBackend> {
    EXPECT_EQ(c, VideoContainer::Asf);
    QBR_ASSIGN(auto player, WmvPlayer::open(*s.shared_bytes()));
    opened.push_back(player->bytes().get());
    return VideoBackend(std::move(player));
  };
  auto vp = VideoPlayer::open(VideoContainer::Asf, VideoSource::bytes(bytes), std::nullopt, factory);
  ASSERT_TRUE(vp) << vp.error().fmt();
  vp->looping = true;
  // 1.2 s of playing over a movie of five pictures, which forces the loop to reopen several times.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(vp->advance(0.1));
  EXPECT_TRUE(vp->playing);
  ASSERT_GE(opened.size(), 3u);
  for (const Bytes* b : opened) EXPECT_EQ(b, bytes.get());
}

// Frame bytes handed back (scribbled over, or cut to another size) are converted into again: the
// frames stay those of a player that allocates each one.
TEST(WmvBackend, RecycledFrameBytesGiveTheSameFrames) {
  const Bytes file = test::small_wmv3_movie(8);
  auto plain = open_player(file);
  auto recycling = open_player(file);
  ASSERT_TRUE(plain && recycling);
  const Played a = play_all(*plain);
  ASSERT_EQ(a.frames.size(), 8u);
  // The loop has no condition of its own; it ends at the output without a frame, or at the
  // ASSERT_LT if the player delivers too many.
  for (std::size_t i = 0;; ++i) {
    auto out = recycling->next_output();
    ASSERT_TRUE(out) << out.error().fmt();
    if (!out->frame) {
      EXPECT_EQ(i, a.frames.size());
      break;
    }
    ASSERT_LT(i, a.frames.size());
    // Compared before the bytes are moved out below, since rgba is unspecified after the move.
    EXPECT_TRUE(out->frame->rgba == a.frames[i].rgba) << i;
    Bytes back = std::move(out->frame->rgba);
    // Even frames come back at full size with stale contents, so a pixel left unwritten would
    // show. Odd ones come back at half size, so the player has to enlarge the buffer before
    // converting into it.
    if (i % 2 == 0) {
      std::fill(back.begin(), back.end(), std::uint8_t{0xAB});
    } else {
      back.resize(back.size() / 2);
    }
    recycling->recycle_frame(std::move(back));
  }
}

// Two backends over the same movie must agree on times, pixels and sound, whichever way the bytes
// arrive.
TEST(WmvBackend, FileAndBytesGiveTheSameOutputs) {
  const Bytes file = test::small_wmv3_movie(8);
  const fs::path path = fs::path(wma::test::scratch_dir()) / "backend_same.wmv";
  wma::test::write_file(path.string(), file);
  auto from_path = VideoBackend::open(VideoContainer::Asf, VideoSource::file(path));
  auto from_bytes = VideoBackend::open(VideoContainer::Asf, VideoSource::bytes(share(file)));
  ASSERT_TRUE(from_path && from_bytes);
  const Played a = play_all([&] { return from_path->next_output(); });
  const Played b = play_all([&] { return from_bytes->next_output(); });
  ASSERT_EQ(a.frames.size(), 8u);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    EXPECT_EQ(a.frames[i].time_ms, b.frames[i].time_ms);
    EXPECT_TRUE(a.frames[i].rgba == b.frames[i].rgba);
  }
  EXPECT_EQ(all_samples(a), all_samples(b));
  // Keeps the equality above from passing on two silent movies.
  EXPECT_FALSE(all_samples(a).empty());

  // open_video_file reads an ASF movie whole once: a loop needs no file.
  auto vp = open_video_file(path, std::nullopt);
  ASSERT_TRUE(vp) << vp.error().fmt();
  // A null pointer would mean that the player still refers to the path.
  ASSERT_NE(vp->source().shared_bytes(), nullptr);
  EXPECT_EQ(**vp->source().shared_bytes(), file);
  // Removed before the looping starts, so a reopen that went back to the disk would fail one of
  // the advances below.
  fs::remove(path);
  vp->looping = true;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(vp->advance(0.1));
  EXPECT_TRUE(vp->playing);
}

TEST(WmvBackend, WholeFileReadErrors) {
  const fs::path dir = fs::path(wma::test::scratch_dir()) / "read_errors";
  fs::create_directories(dir);
  auto missing = read_movie_file(dir / "missing.wmv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  auto backend = VideoBackend::open(VideoContainer::Asf, VideoSource::file(dir / "missing.wmv"));
  ASSERT_FALSE(backend);
  // The backend passes the file error on as Io and does not report it as a bad video format.
  EXPECT_EQ(backend.error().kind(), CoreError::Kind::Io);

  // A sparse file one byte above 1 GiB, with the ASF header GUID in front.
  const fs::path big = dir / "big.wmv";
  {
    std::ofstream out(big, std::ios::binary | std::ios::trunc);
    const Bytes head = test::small_wmv3_movie(1);
    // Sixteen bytes are the length of a GUID, which is enough for open_video_file to take this for
    // an ASF movie and reach the size check.
    out.write(reinterpret_cast<const char*>(head.data()), 16);
  }
  // One byte over the limit tests the boundary itself. The resize extends the file without writing
  // out a gigabyte.
  fs::resize_file(big, kMaxWholeMovieBytes + 1);
  auto too_large = read_movie_file(big);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().fmt(), CoreError::io(big.string() + ": movie file too large to read whole (limit 1 GiB)").fmt());
  auto vp = open_video_file(big, std::nullopt);
  ASSERT_FALSE(vp);
  // open_video_file must hand the read error back unchanged.
  EXPECT_EQ(vp.error(), too_large.error());
  // Deleted at once so that a file of this apparent size does not stay in the scratch folder.
  fs::remove(big);

  // The read itself: a folder cannot be read.
  auto folder = read_movie_file(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), CoreError::Kind::Io);

  // A file exactly read.
  const Bytes small = test::small_wmv3_movie(2);
  wma::test::write_file((dir / "small.wmv").string(), small);
  auto ok = read_movie_file(dir / "small.wmv");
  ASSERT_TRUE(ok);
  // The first star opens the result and the second follows the shared pointer to the bytes.
  EXPECT_EQ(**ok, small);
}

}  // namespace
}  // namespace quibrel
