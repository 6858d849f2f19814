/*
 * Plays back a fixed list of outputs through the container player interface, so that callers can
 * be tested without decoding a movie. The factory makes a new player at each successful opening,
 * and all of them share one ScriptedMovie with its counters. The place in the list belongs to the
 * player, so each one starts from the first output.
 */
#include "quibrel-video/scripted_backend.h"

namespace quibrel::test {
namespace {

class ScriptedPlayer final : public ContainerPlayer {
 public:
  explicit ScriptedPlayer(std::shared_ptr<ScriptedMovie> movie) : movie_(std::move(movie)) {}

  // A failing call does not advance next_, so a further call goes on with the output that the
  // failed one held back.
  Result<PlayerOutput> next_output() override {
    const std::size_t call = calls_++;
    ++movie_->calls;
    if (movie_->fail_at && *movie_->fail_at == call) return movie_->error;
    if (next_ >= movie_->outputs.size()) return PlayerOutput{};
    return movie_->outputs[next_++];
  }

 private:
  std::shared_ptr<ScriptedMovie> movie_;
  std::size_t next_ = 0;
  std::size_t calls_ = 0;
};

}  // namespace

VideoFrame scripted_frame(std::uint64_t time_ms, std::uint32_t w, std::uint32_t h, std::uint8_t fill) {
  VideoFrame f;
  f.rgba.assign(std::size_t{w} * h * 4, fill);
  f.time_ms = time_ms;
  f.width = w;
  f.height = h;
  return f;
}

AudioChunk scripted_chunk(std::uint64_t time_ms, std::size_t frames, std::int16_t value, std::uint32_t rate) {
  AudioChunk c;
  c.samples.assign(frames * 2, value);
  c.time_ms = time_ms;
  c.sample_rate = rate;
  return c;
}

std::vector<PlayerOutput> scripted_frames(std::size_t count, std::uint64_t step_ms, std::size_t sound_frames) {
  std::vector<PlayerOutput> outs;
  for (std::size_t i = 0; i < count; ++i) {
    PlayerOutput o;
    o.frame = scripted_frame(i * step_ms, 4, 2, static_cast<std::uint8_t>(i));
    if (sound_frames) o.audio.push_back(scripted_chunk(i * step_ms, sound_frames, static_cast<std::int16_t>(100 + i)));
    outs.push_back(std::move(o));
  }
  return outs;
}

VideoBackendFactory scripted_factory(std::shared_ptr<ScriptedMovie> movie) {
  return [movie](VideoContainer, const VideoSource&) -> Result<VideoBackend> {
    ++movie->opens;
    // The opening is counted before this check, so failed openings show in opens too.
    if (movie->open_error) return *movie->open_error;
    return VideoBackend(std::make_unique<ScriptedPlayer>(movie));
  };
}

}  // namespace quibrel::test
