// The video player: one playing movie with its clock. Each engine frame it is advanced by the
// elapsed time, decodes ahead until it holds a picture whose time lies after the clock, sends the
// sound decoded on the way to the mixer's movie stream and keeps the latest due picture as its
// current frame. It loops the whole movie or a segment by reopening the movie from its source.
//
// Also here: container detection, opening a movie from a file or from bytes, and drawing a frame
// into a frame buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quibrel-audio/mixer.h"
#include "quibrel-core/framebuffer.h"
#include "quibrel-core/result.h"
#include "quibrel-video/movie_frame.h"

namespace quibrel {

enum class VideoContainer : std::uint8_t {
  MpegStream = 0,  // MPEG program stream, transport stream or bare video elementary stream
  Asf = 1,         // ASF with WMV or VC-1 video and WMA sound
};

// Detection reads at most this many bytes of a movie.
inline constexpr std::size_t kVideoDetectBytes = 4096;

// The container of a movie from its first bytes and its extension (leading dots ignored, any
// case); nullopt when neither tells.
std::optional<VideoContainer> detect_video_format(std::span<const std::uint8_t> head,
                                                  std::optional<std::string_view> extension);

// The extension of a file path's last component (as written): none when the component has
// no '.', starts with its only '.', or is "..".
std::optional<std::string> movie_path_extension(const std::filesystem::path& path);

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Where a movie comes from, kept so that a loop can reopen it: a file path, or bytes shared by
// reference count (reopening does not copy them).
class VideoSource {
 public:
  static VideoSource file(std::filesystem::path path) { return VideoSource(std::move(path)); }
  static VideoSource bytes(SharedBytes bytes) { return VideoSource(std::move(bytes)); }

  const std::filesystem::path* path() const noexcept { return std::get_if<std::filesystem::path>(&where_); }
  const SharedBytes* shared_bytes() const noexcept { return std::get_if<SharedBytes>(&where_); }

 private:
  explicit VideoSource(std::variant<std::filesystem::path, SharedBytes> w) : where_(std::move(w)) {}
  std::variant<std::filesystem::path, SharedBytes> where_;
};

// A container player: hands out the movie one picture at a time with the sound decoded so far.
class ContainerPlayer {
 public:
  virtual ~ContainerPlayer() = default;
  virtual Result<PlayerOutput> next_output() = 0;
  // Takes back the pixel bytes of a frame the caller is done with, for a later frame to be
  // converted into without a fresh allocation and clearing; a player may drop them.
  virtual void recycle_frame(std::vector<std::uint8_t> rgba) { (void)rgba; }
};

// The container player of one movie, in its own heap allocation.
class VideoBackend {
 public:
  explicit VideoBackend(std::unique_ptr<ContainerPlayer> player) noexcept : player_(std::move(player)) {}

  // The player of the container over the source.
  static Result<VideoBackend> open(VideoContainer container, const VideoSource& source);

  Result<PlayerOutput> next_output() { return player_->next_output(); }
  void recycle_frame(std::vector<std::uint8_t> rgba) { player_->recycle_frame(std::move(rgba)); }

 private:
  std::unique_ptr<ContainerPlayer> player_;
};

// How a player makes its backend (when it opens and whenever it loops). Empty: VideoBackend::open.
// Tests hand in players of their own here.
using VideoBackendFactory = std::function<Result<VideoBackend>(VideoContainer, const VideoSource&)>;

class VideoPlayer {
 public:
  // Opens the backend and decodes the first output; its sound goes to the mixer (when given).
  // The player is playing when that output had a frame, else it is ended.
  static Result<VideoPlayer> open(VideoContainer container, VideoSource source, std::optional<Mixer> mixer,
                                  VideoBackendFactory factory = {});

  // Advances the clock by dt seconds (negative counts as 0) and decodes what fell due. Answers
  // whether the movie still plays; a paused player answers true and stands still.
  Result<bool> advance(double dt_seconds);
  // Reopens the movie and decodes, dropping the sound, up to the first frame at or after
  // start_ms; the clock becomes start_ms. The movie stream is emptied first.
  Status restart(std::uint64_t start_ms);
  // Clears playing and paused and empties the movie stream when the player has a mixer.
  void stop() noexcept;

  // The picture shown now.
  const VideoFrame* current_frame() const noexcept { return current_ ? &*current_ : nullptr; }
  const VideoFrame* pending_frame() const noexcept { return pending_ ? &*pending_ : nullptr; }
  double clock_ms() const noexcept { return clock_ms_; }
  VideoContainer container() const noexcept { return container_; }
  const VideoSource& source() const noexcept { return source_; }
  bool has_mixer() const noexcept { return mixer_.has_value(); }

  // The flags and the loop fields, which the movie state sets directly.
  bool playing = false;
  bool paused = false;
  bool looping = false;
  std::optional<std::uint64_t> loop_end;
  std::uint64_t loop_start = 0;
  // The backend has reported the end of the movie.
  bool ended() const noexcept { return ended_; }

 private:
  VideoPlayer(VideoBackend backend, VideoContainer container, VideoSource source, std::optional<Mixer> mixer,
              VideoBackendFactory factory)
      : backend_(std::move(backend)),
        source_(std::move(source)),
        mixer_(std::move(mixer)),
        factory_(std::move(factory)),
        container_(container) {}
  void push_audio(const std::vector<AudioChunk>& chunks);
  Result<VideoBackend> open_backend() const;
  // restart, or the reopen's error; answers playing.
  Result<bool> loop_again();

  VideoBackend backend_;
  VideoSource source_;
  std::optional<VideoFrame> current_;
  std::optional<VideoFrame> pending_;
  std::optional<Mixer> mixer_;
  VideoBackendFactory factory_;
  double clock_ms_ = 0.0;
  VideoContainer container_;
  bool ended_ = false;
};

// The largest movie file read whole into memory (ASF movies are played from memory).
inline constexpr std::uint64_t kMaxWholeMovieBytes = std::uint64_t{1} << 30;
// The whole file as shared bytes. Errors: Io, also for a file above kMaxWholeMovieBytes.
Result<SharedBytes> read_movie_file(const std::filesystem::path& path);

// Opens a movie file: detection on its first 4096 bytes and its extension, then the player: over
// the path for MPEG (the backend opens the file again and streams it), over the whole file read
// once into shared bytes for ASF. Errors: Io; InvalidVideo ("detect_video_format") for data
// that is neither MPEG nor ASF; those of the container player.
Result<VideoPlayer> open_video_file(const std::filesystem::path& path, std::optional<Mixer> mixer,
                                    VideoBackendFactory factory = {});
// The same over a movie held in memory, with the extension of its name (without the dot).
Result<VideoPlayer> open_video_bytes(std::vector<std::uint8_t> bytes, std::optional<std::string> extension,
                                     std::optional<Mixer> mixer, VideoBackendFactory factory = {});

// Draws a w x h RGBA frame into the target: a copy with opaque alpha when the sizes agree;
// otherwise an opaque black target with the frame scaled into its middle, aspect kept, nearest
// neighbour. Nothing is drawn when a size is 0 or the bytes do not fill w x h.
void blit_video_frame(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                      Framebuffer& target);

}  // namespace quibrel
