// Test helpers of the WMA decoders: ASF sound-track reading, ffmpeg fixtures and reference
// decodes, and the tolerance comparison against a reference decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kd_wmv_player/asf.h"

namespace quibrel::wma::test {

// The first audio stream of an ASF file with one of `tags`, and its media objects in file order.
struct AsfSoundTrack {
  wmv::AsfAudioStream stream;
  std::vector<wmv::MediaObject> objects;
};
std::optional<AsfSoundTrack> read_asf_sound(const std::vector<std::uint8_t>& file,
                                           std::initializer_list<std::uint16_t> tags);
std::vector<std::uint8_t> read_file(const std::string& path);
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

// ffmpeg as a fixture maker and reference decoder.
bool have_ffmpeg();
// Runs a shell command with its output discarded; true on exit status 0.
bool run_quiet(const std::string& command);
// `ffmpeg -threads 1 -i F -map 0:a:0 -f f32le -` (native channel count).
std::optional<std::vector<float>> ffmpeg_reference(const std::string& path);
// A folder inside the build tree for files made at test time.
std::string scratch_dir();

// The mixer's conversion: clamp to -1..1, times 32767, round half away from zero (NaN -> 0).
std::int16_t to_i16(float v);

struct ToleranceReport {
  int lag = 0;                 // best alignment of ours against the reference, in sample instants
  double max_abs = 0.0;        // largest |ours - reference| over the overlap
  double share_within_1 = 0.0; // share of 16-bit samples (first two channels) within +-1
  std::size_t ours_frames = 0;
  std::size_t ref_frames = 0;
  std::size_t compared = 0;
};
// Aligns by a lag search within +-max_lag sample instants, then measures the overlap.
ToleranceReport compare_to_reference(const std::vector<float>& ours, const std::vector<float>& ref, int channels,
                                     int max_lag);
std::string describe(const ToleranceReport& r);

}  // namespace quibrel::wma::test
