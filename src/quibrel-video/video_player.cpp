/*
 * Plays a movie against a clock in milliseconds: each advance adds the elapsed time and pulls
 * outputs from the backend until one holds a picture later than the clock. That picture waits in
 * pending_ while the latest due one stays in current_. Sound goes to the mixer as soon as its
 * output arrives, without waiting for the picture beside it. Going back in time means replacing
 * the backend with a fresh one and decoding from the beginning. Drawing is a free function that
 * uses none of this state.
 */
#include "quibrel-video/video_player.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "quibrel-core/rounding.h"

namespace quibrel {

Result<VideoPlayer> VideoPlayer::open(VideoContainer container, VideoSource source, std::optional<Mixer> mixer,
                                      VideoBackendFactory factory) {
  // The backend is made from a reference to the source and gives its first output before the
  // player exists, so source and factory may be moved only afterwards. An error up to here leaves
  // no player and no sound in the mixer.
  auto backend = factory ? factory(container, source) : VideoBackend::open(container, source);
  if (!backend) return std::move(backend).error();
  QBR_ASSIGN(PlayerOutput first, backend->next_output());
  VideoPlayer player(std::move(backend).value(), container, std::move(source), std::move(mixer), std::move(factory));
  player.push_audio(first.audio);
  player.playing = first.frame.has_value();
  player.ended_ = !first.frame.has_value();
  player.current_ = std::move(first.frame);
  return player;
}

void VideoPlayer::push_audio(const std::vector<AudioChunk>& chunks) {
  if (!mixer_) return;
  for (const AudioChunk& c : chunks) mixer_->push_stream(c.samples, c.sample_rate);
}

Result<VideoBackend> VideoPlayer::open_backend() const {
  return factory_ ? factory_(container_, source_) : VideoBackend::open(container_, source_);
}

// The backend, the clock and the current picture stay as they are.
void VideoPlayer::stop() noexcept {
  playing = false;
  paused = false;
  if (mixer_) mixer_->clear_stream();
}

Result<bool> VideoPlayer::loop_again() {
  QBR_TRY(restart(loop_start));
  // False when the movie ended before a picture at or after loop_start, so such a loop stops
  // instead of reopening forever.
  return playing;
}

Result<bool> VideoPlayer::advance(double dt_seconds) {
  if (!playing) return false;
  if (paused) return true;
  clock_ms_ += (dt_seconds > 0.0 ? dt_seconds : 0.0) * 1000.0;  // a NaN step counts as 0
  const std::uint64_t now = trunc_sat<std::uint64_t>(clock_ms_);
  // The end of the segment is exclusive, and time beyond it is not carried over: with a segment
  // from 2000 to 5000, a clock of 5016 goes back to 2000, not 2016.
  if (loop_end && now >= *loop_end) {
    if (looping) return loop_again();
    stop();
    return false;
  }
  // The frame shown so far gives its bytes back to the backend once another replaces it.
  auto show = [this](std::optional<VideoFrame>& next) {
    if (current_) backend_.recycle_frame(std::move(current_->rgba));
    current_ = std::move(next);
    // A moved-from optional still counts as holding a value; without the reset, pending_ would be
    // shown again as an empty picture.
    next.reset();
  };
  // Catches up in one call: at clock 100 with pictures at 80, 90 and 120, 80 is replaced by 90 and
  // 120 is left pending.
  for (;;) {
    if (pending_) {
      if (pending_->time_ms > now) return true;
      show(pending_);
    }
    QBR_ASSIGN(PlayerOutput out, backend_.next_output());
    // Comes before the test for a picture, so that sound delivered with the end of the movie is
    // still heard.
    push_audio(out.audio);
    if (!out.frame) {
      ended_ = true;
      if (looping) return loop_again();
      // Unlike stop, this leaves the mixer's stream alone, so sound already queued can play out
      // under the last picture.
      playing = false;
      return false;
    }
    if (out.frame->time_ms > now) {
      pending_ = std::move(out.frame);
      return true;
    }
    show(out.frame);
  }
}

Status VideoPlayer::restart(std::uint64_t start_ms) {
  if (mixer_) mixer_->clear_stream();
  // If reopening fails, the old backend, picture and clock remain, though the movie stream is
  // already empty.
  QBR_ASSIGN(VideoBackend fresh, open_backend());
  backend_ = std::move(fresh);
  current_.reset();
  pending_.reset();
  ended_ = false;
  clock_ms_ = static_cast<double>(start_ms);
  for (;;) {
    QBR_ASSIGN(PlayerOutput out, backend_.next_output());
    if (!out.frame) {
      ended_ = true;
      playing = false;
      return ok();
    }
    const bool due = out.frame->time_ms >= start_ms;
    // Set even for pictures before start_ms, so a movie that ends too early keeps its last one.
    current_ = std::move(out.frame);
    if (due) {
      push_audio(out.audio);
      playing = true;
      return ok();
    }
  }
}

void blit_video_frame(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, Framebuffer& target) {
  const std::uint32_t tw = target.width;
  const std::uint32_t th = target.height;
  if (w == 0 || h == 0 || tw == 0 || th == 0) return;
  const std::size_t frame_bytes = std::size_t{w} * h * 4;
  const std::size_t target_bytes = std::size_t{tw} * th * 4;
  if (rgba.size() < frame_bytes || target.pixels.size() < target_bytes) return;
  std::uint8_t* dst = target.pixels.data();
  // Pixels as 32-bit words (R in the lowest byte on little-endian machines, so alpha is the top
  // byte; on big-endian ones the lowest).
  constexpr std::uint32_t kOpaque = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
  auto opaque_pixel = [&](const std::uint8_t* from, std::uint8_t* to) {
    std::uint32_t px;
    std::memcpy(&px, from, 4);
    px |= kOpaque;
    std::memcpy(to, &px, 4);
  };
  if (w == tw && h == th) {
    for (std::size_t i = 0; i < frame_bytes; i += 4) opaque_pixel(rgba.data() + i, dst + i);
    return;
  }
  // The smaller ratio makes both sides fit: 320x240 into 1920x1080 takes 4.5, giving 1440x1080 at
  // x0 = 240, y0 = 0.
  const double s = std::min(static_cast<double>(th) / h, static_cast<double>(tw) / w);
  // At least 1, so that a very thin picture does not vanish and the divisions by dw and dh below
  // are valid.
  const std::uint32_t dw = std::min(tw, std::max<std::uint32_t>(1, round_sat<std::uint32_t>(w * s)));
  const std::uint32_t dh = std::min(th, std::max<std::uint32_t>(1, round_sat<std::uint32_t>(h * s)));
  const std::uint32_t x0 = (tw - dw) / 2;
  const std::uint32_t y0 = (th - dh) / 2;
  // Opaque black where the picture does not reach.
  auto black = [&](std::size_t from_pixel, std::size_t pixels) {
    for (std::size_t i = from_pixel * 4; i < (from_pixel + pixels) * 4; i += 4) std::memcpy(dst + i, &kOpaque, 4);
  };
  black(0, std::size_t{y0} * tw);
  black(std::size_t{y0 + dh} * tw, std::size_t{th - y0 - dh} * tw);
  for (std::uint32_t r = y0; r < y0 + dh; ++r) {
    black(std::size_t{r} * tw, x0);
    black(std::size_t{r} * tw + x0 + dw, tw - x0 - dw);
  }
  std::vector<std::uint32_t> src_x(dw);
  // Byte offsets of the source columns, worked out once for all rows: with 320 scaled to 1440,
  // column 1439 reads pixel 319, at offset 1276.
  for (std::uint32_t c = 0; c < dw; ++c) {
    src_x[c] = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c} * w / dw, w - 1)) * 4;
  }
  // No row has this number, so the first one is converted, never copied.
  std::uint64_t last_sy = ~std::uint64_t{0};
  const std::uint8_t* last_row = nullptr;
  for (std::uint32_t r = 0; r < dh; ++r) {
    const std::uint64_t sy = std::min<std::uint64_t>(std::uint64_t{r} * h / dh, h - 1);
    std::uint8_t* out = dst + (std::size_t{y0 + r} * tw + x0) * 4;
    if (sy == last_sy) {
      // The same source row as the row above: a copy of it.
      std::memcpy(out, last_row, std::size_t{dw} * 4);
      continue;
    }
    const std::uint8_t* src_row = rgba.data() + sy * w * 4;
    for (std::uint32_t c = 0; c < dw; ++c) opaque_pixel(src_row + src_x[c], out + std::size_t{c} * 4);
    last_sy = sy;
    last_row = out;
  }
}

}  // namespace quibrel
