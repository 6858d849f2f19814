// The engine's movies: at most one main movie, shown full-screen over everything while it holds up
// the engine, and any number of movie sprites, placed in the scene as graphics layers 30000 + id
// while the script runs on. Each is a VideoPlayer; all their sound goes to the mixer's one movie
// stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-archive/vfs.h"
#include "quibrel-audio/mixer.h"
#include "quibrel-core/framebuffer.h"
#include "quibrel-core/result.h"
#include "quibrel-video/video_player.h"

namespace quibrel {

// Where a movie name led: a file on disk, the bytes the game files hold (with the candidate's
// extension, ASCII lower-case, without the dot), or nowhere.
struct MovieSource {
  enum class Kind : std::uint8_t { NotFound, File, Bytes };
  Kind kind = Kind::NotFound;
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> extension;
};

// The movie a script names: the trimmed name under the prefixes "", "movie/", "em/", "battle/",
// each with the suffixes "", ".mpg", ".wmv", ".mpeg" (no suffixes for a name holding a '.'). A
// loose regular file is taken from disk, anything else read through the game files; each miss
// lands in the files' ring of missing names.
MovieSource resolve_movie_path(const Vfs* files, std::string_view name);

struct MovieSprite {
  VideoPlayer player;
  std::string name;  // as the script gave it
  std::int32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::int32_t volume = 0;  // stored only: the movie stream's level sets the loudness
  bool locked = false;      // survives msp_cls without an id
};

// A sprite with a picture to show; the frame is borrowed from its player.
struct VisibleMovieSprite {
  std::int32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  const VideoFrame* frame = nullptr;
};

inline constexpr std::int32_t kMovieFullVolume = 10000;

class MovieState {
 public:
  explicit MovieState(Mixer mixer) : mixer_(std::move(mixer)) {}

  // Stops and drops the main movie (even when the new name is not found), then opens the named
  // movie as the new one: true when it started, false when not found, or the open's error.
  Result<bool> play(const Vfs* files, std::string_view name, bool skippable);
  // Opens the named movie into sprite `id`, replacing any sprite of that id: true when opened,
  // false when not found (an existing sprite stays), or the open's error. A loop segment is set
  // when start_ms < end_ms; otherwise the whole movie loops when `loop` is set.
  Result<bool> set_sprite(const Vfs* files, std::int32_t id, std::string_view name, std::int32_t x, std::int32_t y,
                          std::int32_t z, bool loop, std::uint64_t start_ms, std::uint64_t end_ms);
  // Removes sprite `id` (locked or not), or every unlocked sprite for a negative id.
  void clear_sprite(std::int32_t id);
  // Whether sprite `id` plays; for a negative id, whether any sprite plays.
  bool sprite_playing(std::int32_t id) const;
  // Every sprite that holds a picture, in ascending id order.
  std::vector<VisibleMovieSprite> visible_sprites() const;
  // Advances the main movie, then every sprite, by dt seconds and draws the main movie into the
  // target. True when a main movie existed as the call began; the first error of a player ends
  // the call (the failing player stays).
  Result<bool> update(Framebuffer& target, double dt);
  // Stops and drops every movie.
  void reset();

  // The main movie.
  VideoPlayer* main_movie() noexcept { return main_ ? &*main_ : nullptr; }
  bool main_playing() const noexcept { return main_ && main_->playing; }
  // Takes the main movie out: stopped (the movie stream emptied when it has a mixer) and dropped.
  void drop_main() noexcept;

  MovieSprite* sprite(std::int32_t id);
  const std::map<std::int32_t, MovieSprite>& sprites() const noexcept { return sprites_; }
  Mixer& mixer() noexcept { return mixer_; }

  // How players make their container players (tests hand in scripted ones).
  void set_backend_factory(VideoBackendFactory factory) { factory_ = std::move(factory); }

  // The movie volume (0..10000, copied into each new sprite), the value of sys_0b_08, the
  // skippable flag of the main movie, and whether main movies opened from now on are silent.
  std::int32_t volume = kMovieFullVolume;
  std::int32_t aux_value = 0;
  bool skippable = true;
  bool muted = false;

 private:
  Result<std::optional<VideoPlayer>> open(const Vfs* files, std::string_view name, std::optional<Mixer> mixer);

  std::optional<VideoPlayer> main_;
  Mixer mixer_;
  std::map<std::int32_t, MovieSprite> sprites_;
  VideoBackendFactory factory_;
};

}  // namespace quibrel
