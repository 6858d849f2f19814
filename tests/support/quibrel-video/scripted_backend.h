// A container player that hands out a scripted list of outputs, for the video player and the
// movie state: frame sizes, times and sound chunks as given, an error at a chosen call, and a
// count of how often the movie was opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quibrel-video/video_player.h"

namespace quibrel::test {

struct ScriptedMovie {
  // Handed out in order by every backend opened over this movie; after them, the end.
  std::vector<PlayerOutput> outputs;
  // The next_output call (0-based, counted per backend) that fails with `error`.
  std::optional<std::size_t> fail_at;
  CoreError error = CoreError::invalid_video("mpeg decode", "video decode error: invalid data: scripted");
  // When set, opening fails with this error.
  std::optional<CoreError> open_error;

  // Counted over all backends.
  std::size_t opens = 0;
  std::size_t calls = 0;
};

// A frame of w x h whose every byte is `fill` (alpha included).
VideoFrame scripted_frame(std::uint64_t time_ms, std::uint32_t w = 4, std::uint32_t h = 2, std::uint8_t fill = 0);
// A chunk of `frames` stereo frames whose every sample is `value`.
AudioChunk scripted_chunk(std::uint64_t time_ms, std::size_t frames, std::int16_t value, std::uint32_t rate = 44100);

// `count` outputs with frames at 0, step, 2 step, ...; each carries a chunk of `sound_frames`
// frames (none when 0) whose samples are 100 + the output's index.
std::vector<PlayerOutput> scripted_frames(std::size_t count, std::uint64_t step_ms, std::size_t sound_frames = 0);

// A backend factory over the movie (kept alive by the factory).
VideoBackendFactory scripted_factory(std::shared_ptr<ScriptedMovie> movie);

}  // namespace quibrel::test
