/*
 * Finds the movie a script names, opens it as a video player and steps the open players frame by
 * frame. The main movie and the sprites share one way in: resolve_movie_path looks the name up,
 * and open turns the result into a player, with an empty optional for a name that leads nowhere.
 * update then advances the players but draws only the main movie; sprite pictures are handed out
 * through visible_sprites.
 */
#include "quibrel-engine/movie_sys/movie_state.h"

#include <array>
#include <system_error>

#include "quibrel-audio/metadata.h"

namespace quibrel {
namespace {

// The prefix is the outer loop, so "op" is tried as "op", "op.mpg", "op.wmv", "op.mpeg", then
// "movie/op" and so on: up to 16 candidates, and the first hit wins.
constexpr std::array<std::string_view, 4> kMoviePrefixes = {"", "movie/", "em/", "battle/"};
constexpr std::array<std::string_view, 4> kMovieSuffixes = {"", ".mpg", ".wmv", ".mpeg"};

// symlink_status does not follow links, so a symbolic link is not taken as a regular file. The
// error_code overload keeps a missing path from throwing.
bool names_regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::regular;
}

// "movie/op.MPG" gives "mpg"; a candidate without a dot gives no extension at all.
std::optional<std::string> candidate_extension(std::string_view candidate) {
  const std::size_t dot = candidate.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(candidate.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

MovieSource resolve_movie_path(const Vfs* files, std::string_view name) {
  MovieSource found;
  const std::string_view trimmed = trim_unicode_space(name);
  // A blank name would otherwise be looked up as "movie/" or ".mpg".
  if (!files || trimmed.empty()) return found;
  const bool has_dot = trimmed.find('.') != std::string_view::npos;
  for (std::string_view prefix : kMoviePrefixes) {
    for (std::string_view suffix : kMovieSuffixes) {
      // A name with a dot gets one candidate per prefix: "op.mpg", "movie/op.mpg", "em/op.mpg",
      // "battle/op.mpg".
      if (has_dot && !suffix.empty()) continue;
      std::string candidate;
      candidate.reserve(prefix.size() + trimmed.size() + suffix.size());
      candidate.append(prefix).append(trimmed).append(suffix);
      if (auto path = files->real_path(candidate); path && names_regular_file(*path)) {
        found.kind = MovieSource::Kind::File;
        found.path = std::move(*path);
        return found;
      }
      auto bytes = files->read(candidate);
      // A failed read only moves the search on; its error is not kept.
      if (!bytes) continue;
      found.kind = MovieSource::Kind::Bytes;
      found.bytes = std::move(bytes).value();
      found.extension = candidate_extension(candidate);
      return found;
    }
  }
  return found;
}

Result<std::optional<VideoPlayer>> MovieState::open(const Vfs* files, std::string_view name,
                                                    std::optional<Mixer> mixer) {
  MovieSource source = resolve_movie_path(files, name);
  switch (source.kind) {
    case MovieSource::Kind::NotFound:
      return std::optional<VideoPlayer>();
    case MovieSource::Kind::File: {
      QBR_ASSIGN(VideoPlayer player, open_video_file(source.path, std::move(mixer), factory_));
      return std::optional<VideoPlayer>(std::move(player));
    }
    case MovieSource::Kind::Bytes: {
      QBR_ASSIGN(VideoPlayer player, open_video_bytes(std::move(source.bytes), std::move(source.extension),
                                                      std::move(mixer), factory_));
      return std::optional<VideoPlayer>(std::move(player));
    }
  }
  return std::optional<VideoPlayer>();
}

// Stopping comes before the reset because dropping the player alone would let its queued sound
// play out, as update does on purpose for an ended movie.
void MovieState::drop_main() noexcept {
  if (!main_) return;
  main_->stop();
  main_.reset();
}

Result<bool> MovieState::play(const Vfs* files, std::string_view name, bool skippable_flag) {
  drop_main();
  // The muted flag counts at opening: a muted main movie gets no mixer. When nothing opens,
  // skippable keeps its earlier value.
  QBR_ASSIGN(std::optional<VideoPlayer> player, open(files, name, muted ? std::nullopt : std::optional<Mixer>(mixer_)));
  if (!player) return false;
  main_ = std::move(player);
  skippable = skippable_flag;
  return true;
}

Result<bool> MovieState::set_sprite(const Vfs* files, std::int32_t id, std::string_view name, std::int32_t x,
                                    std::int32_t y, std::int32_t z, bool loop, std::uint64_t start_ms,
                                    std::uint64_t end_ms) {
  // Opened before the map is touched, so a failure leaves the old sprite in place. Sprites get the
  // mixer whatever the muted flag says.
  QBR_ASSIGN(std::optional<VideoPlayer> player, open(files, name, mixer_));
  if (!player) return false;
  // A valid segment wins over the loop flag: 500 to 2000 loops even when loop is false, while 0 to
  // 0 falls back to the flag.
  if (start_ms < end_ms) {
    player->loop_start = start_ms;
    player->loop_end = end_ms;
    player->looping = true;
  } else {
    player->looping = loop;
    player->loop_end.reset();
    player->loop_start = 0;
  }
  // A sprite of the same id is dropped as it is: its sound already queued plays out.
  sprites_.insert_or_assign(id, MovieSprite{std::move(*player), std::string(name), id, x, y, z, volume, false});
  return true;
}

void MovieState::clear_sprite(std::int32_t id) {
  if (id >= 0) {
    if (auto it = sprites_.find(id); it != sprites_.end()) {
      it->second.player.stop();
      sprites_.erase(it);
    }
    return;
  }
  // erase returns the next position, so the iterator is stepped by hand only past locked sprites.
  for (auto it = sprites_.begin(); it != sprites_.end();) {
    if (it->second.locked) {
      ++it;
      continue;
    }
    it->second.player.stop();
    it = sprites_.erase(it);
  }
}

bool MovieState::sprite_playing(std::int32_t id) const {
  if (id >= 0) {
    const auto it = sprites_.find(id);
    return it != sprites_.end() && it->second.player.playing;
  }
  for (const auto& [key, s] : sprites_) {
    if (s.player.playing) return true;
  }
  return false;
}

std::vector<VisibleMovieSprite> MovieState::visible_sprites() const {
  std::vector<VisibleMovieSprite> out;
  for (const auto& [id, s] : sprites_) {
    if (const VideoFrame* f = s.player.current_frame()) out.push_back({id, s.x, s.y, s.z, f});
  }
  return out;
}

// Map nodes do not move, so the pointer survives changes to other ids but not the removal of this
// one.
MovieSprite* MovieState::sprite(std::int32_t id) {
  const auto it = sprites_.find(id);
  return it == sprites_.end() ? nullptr : &it->second;
}

Result<bool> MovieState::update(Framebuffer& target, double dt) {
  bool had_main = false;
  if (main_) {
    had_main = true;
    QBR_ASSIGN(const bool still, main_->advance(dt));
    // The frame belongs to the player, so it is drawn before an ended movie is dropped.
    if (const VideoFrame* f = main_->current_frame()) blit_video_frame(f->rgba, f->width, f->height, target);
    // An ended main movie is dropped as it is: its sound plays out.
    if (!still) main_.reset();
  }
  for (auto& [id, s] : sprites_) QBR_TRY(s.player.advance(dt));
  return had_main;
}

// Locked sprites go too; volume, aux_value, skippable and muted keep their values.
void MovieState::reset() {
  drop_main();
  for (auto& [id, s] : sprites_) s.player.stop();
  sprites_.clear();
}

}  // namespace quibrel
