// MPEG movies made by ffmpeg at test time into the build folder (QUIBREL_VIDEO_FIXTURE_DIR): a
// 176 x 144 test picture at 25 fps with a 440 Hz tone at 44.1 kHz, in the containers and codecs the
// player meets, and the ffprobe and ffmpeg figures to compare with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quibrel-test/ffmpeg_run.h"

namespace quibrel::test {

struct MovieFixture {
  const char* name;
  std::string args;  // ffmpeg arguments before the output
};

inline const std::string kFixturePicture = "-f lavfi -i testsrc=size=176x144:rate=25";
inline const std::string kFixtureTone = "-f lavfi -i sine=frequency=440:sample_rate=44100";

inline const MovieFixture kMpeg1Mp2{"mpeg1.mpg",
                                    kFixturePicture + " " + kFixtureTone + " -t 1 -c:v mpeg1video -c:a mp2 -f mpeg"};
inline const MovieFixture kMpeg1Mp3{"mp3.mpg", kFixturePicture + " " + kFixtureTone +
                                                   " -t 1 -c:v mpeg1video -c:a libmp3lame -f mpeg"};
inline const MovieFixture kMpeg2Ts{"mpeg2.ts", kFixturePicture + " " + kFixtureTone +
                                                   " -t 2 -c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f mpegts"};
inline const MovieFixture kDelayedVideo{"delayed.mpg", kFixturePicture + " " + kFixtureTone +
                                                           " -t 1 -vf setpts=PTS+0.2/TB -c:v mpeg1video -c:a mp2 -f mpeg"};
inline const MovieFixture kElementaryVideo{"video.m1v", kFixturePicture + " -t 1 -c:v mpeg1video -f mpeg1video"};
inline const MovieFixture kAudioOnly{"audio_only.mpg", kFixtureTone + " -t 1 -c:a mp2 -f mpeg"};
// A low rate with the encoder's large picture buffer: the stream carries its video well ahead of
// its sound (half a second here), as the demo's movie does.
inline const MovieFixture kVideoAhead{"video_ahead.mpg",
                                      "-f lavfi -t 2 -i testsrc2=size=160x120:rate=25 -f lavfi -t 2 -i "
                                      "sine=frequency=440:sample_rate=44100 -c:v mpeg1video -b:v 120k -c:a mp2 "
                                      "-b:a 64k -f mpeg"};
inline const MovieFixture kLongAudio{"long_audio.mpg", kFixtureTone + " -t 60 -c:a mp2 -b:a 32k -f mpeg"};

inline std::filesystem::path movie_fixture(const MovieFixture& m) {
  const std::filesystem::path dir = QUIBREL_VIDEO_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  const std::filesystem::path out = dir / m.name;
  EXPECT_TRUE(run_ffmpeg(m.args, out)) << m.name;
  return out;
}

// One entry of the first line of `ffprobe -select_streams STREAM -show_entries stream=ENTRY`.
inline std::string ffprobe_entry(const std::filesystem::path& f, const std::string& stream, const std::string& entry,
                                 bool count = false) {
  std::string out = command_output("ffprobe -v error " + std::string(count ? "-count_frames " : "") +
                                   "-select_streams " + stream + " -show_entries stream=" + entry +
                                   " -of csv=p=0 \"" + f.string() + "\"");
  out = out.substr(0, out.find('\n'));  // a transport stream lists its program's streams too
  while (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

// Samples per channel of ffmpeg's own decode of the first sound stream.
inline std::size_t ffmpeg_sound_frames(const std::filesystem::path& f, unsigned channels) {
  const std::filesystem::path raw = f.string() + ".f32";
  EXPECT_TRUE(run_ffmpeg("-i \"" + f.string() + "\" -map 0:a:0 -f f32le", raw));
  return static_cast<std::size_t>(std::filesystem::file_size(raw) / 4 / channels);
}

}  // namespace quibrel::test
