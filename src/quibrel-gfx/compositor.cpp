/*
 * Keeps the scene's sprites by id and moves their timed state forward: cell animations, animation
 * programs, cross-fades, camera shake and the running transition. The owner adds sprites, starts
 * fades and calls update_animations with the elapsed time; that pass writes its results into the
 * sprites' src_clip and alpha and erases sprites that have faded out. Filters and channel copies
 * go to a sprite's separate `filtered` picture, so `source` stays as given. Scene changes move the
 * generation counter through touch(), but end_transition and the Sprite methods leave that to
 * their caller.
 */
#include "quibrel-gfx/compositor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quibrel-core/rounding.h"
#include "quibrel-gfx/ani.h"

namespace quibrel::gfx {

namespace {

// Stops at the 32-bit maximum: a wrapped clock would turn small again and make a finished fade or
// shake look newly started.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

std::uint8_t round_alpha(float v) { return round_clamp_u8f(v); }

}  // namespace

std::string_view render_mode_name(RenderMode m) noexcept {
  return m == RenderMode::Legacy2D ? "Legacy2D" : "Modern3D";
}

// ---- CellAnimation ----

std::optional<ClipRect> CellAnimation::tick(std::uint32_t dt_ms) {
  if (auto* s = std::get_if<CellStrip>(&form)) {
    if (!s->running) return std::nullopt;
    // A strip with no frame time never advances (and never loops).
    if (s->frame_ms != 0) {
      s->elapsed_ms = sat_add(s->elapsed_ms, dt_ms);
      // The frame-by-frame advance (frame + 1, back to 0 with `looped` at frame_count), in closed
      // form so that a long step with a short frame time costs no more than a short one.
      const std::uint32_t n = s->elapsed_ms / s->frame_ms;
      // Keeps the remainder for the next tick. With frame_ms 100, elapsed 50 and dt 320, the sum
      // 370 gives n = 3 and leaves 70; from frame 2 of 4 that goes 3, 0, 1 and sets `looped`.
      s->elapsed_ms -= n * s->frame_ms;
      if (n > 0) {
        std::uint32_t f = s->frame + 1u;
        // The first step is taken apart from the modulo below, so a stored frame past the end
        // restarts at 0: frame 9 of 4 gives 0, not 10 % 4 = 2.
        if (f >= s->frame_count) {
          f = 0;
          s->looped = true;
        }
        // With no frames, f is already 0 here; this branch keeps the modulo from dividing by zero.
        if (s->frame_count == 0) {
          if (n > 1) s->looped = true;
        } else {
          const std::uint64_t total = std::uint64_t{f} + (n - 1);
          if (total >= s->frame_count) s->looped = true;
          f = static_cast<std::uint32_t>(total % s->frame_count);
        }
        s->frame = static_cast<std::uint16_t>(f);
      }
    }
    if (s->horizontal) {
      return ClipRect{static_cast<std::int32_t>(std::uint32_t{s->frame} * s->cell_width), 0, s->cell_width,
                      s->cell_height};
    }
    return ClipRect{0, static_cast<std::int32_t>(std::uint32_t{s->frame} * s->cell_height), s->cell_width,
                    s->cell_height};
  }
  auto& q = std::get<CellSequence>(form);
  if (!q.running || q.index < 0) return std::nullopt;
  q.elapsed_ms = sat_add(q.elapsed_ms, dt_ms);
  // One long tick may pass several frames, the time left over counting towards the next. Each
  // round takes off a non-zero duration, so a cycle of frames still ends; a frame of duration 0 is
  // held for good.
  while (q.index >= 0 && static_cast<std::size_t>(q.index) < q.frames.size()) {
    const CellFrame& f = q.frames[static_cast<std::size_t>(q.index)];
    if (f.duration_ms == 0 || q.elapsed_ms < f.duration_ms) return ClipRect{f.x, f.y, f.width, f.height};
    q.elapsed_ms -= f.duration_ms;
    q.index = f.next;
    // A `next` outside the list ends the sequence. The empty result leaves the sprite's src_clip
    // on the last rectangle shown.
    if (q.index < 0 || static_cast<std::size_t>(q.index) >= q.frames.size()) {
      q.running = false;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// ---- Sprite ----

Sprite::Sprite() = default;
// The destructor and moves are defined here because the header only forward-declares AniInstance,
// and unique_ptr needs the complete type to delete it.
Sprite::~Sprite() = default;
Sprite::Sprite(Sprite&&) noexcept = default;
Sprite& Sprite::operator=(Sprite&&) noexcept = default;

Sprite::Sprite(std::uint32_t sprite_id, SharedSurface image, std::int32_t prio, std::uint64_t sequence)
    : source(std::move(image)), seq(sequence), id(sprite_id), priority(prio) {
  // Reads `source`, since `image` has been moved from by now.
  if (source) {
    origin_x = static_cast<float>(source->offset_x);
    origin_y = static_cast<float>(source->offset_y);
  }
}

// Starts from `source` each time, so filters don't stack, and any earlier copy_channel_from result
// is discarded.
void Sprite::set_filter(std::uint8_t mode, std::uint8_t param) {
  filter_mode = mode;
  filter_param = param;
  if (mode == 0 || !source) {
    filtered.reset();
    return;
  }
  ImageSurface copy = *source;
  apply_filter_mode(copy, mode, param);
  filtered = share(std::move(copy));
}

void Sprite::copy_channel_from(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width, std::int32_t height,
                               const ImageSurface& mask, std::int32_t src_x, std::int32_t src_y) {
  // Starts from the picture now drawn, so repeated calls build on each other and on the filter.
  // `cur` may refer to `filtered` itself, hence the copy before that is replaced.
  const SharedSurface& cur = image();
  if (!cur) return;
  ImageSurface copy = *cur;
  gfx::copy_channel(copy, dst_x, dst_y, width, height, mask, src_x, src_y);
  filtered = share(std::move(copy));
}

void Sprite::set_animation(std::shared_ptr<const AniProgram> program, std::uint64_t seed) {
  animation = std::make_unique<AniInstance>(std::move(program), seed);
}

// ---- Compositor ----

Compositor::Compositor(std::uint32_t width, std::uint32_t height)
    : frame(std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)) {}

std::uint32_t Compositor::add_sprite(SharedSurface image, std::int32_t priority) {
  const std::uint32_t id = next_id;
  // Wraps to 1, so 0 is not handed out. After a wrap, an id still in use would have its sprite
  // replaced below.
  next_id = id == 0xFFFFFFFFu ? 1 : id + 1;
  sprites.insert_or_assign(id, Sprite(id, std::move(image), priority, next_seq++));
  has_content = true;
  touch();
  return id;
}

Sprite& Compositor::insert_sprite(std::uint32_t id, SharedSurface image, std::int32_t priority) {
  const std::uint32_t after = id == 0xFFFFFFFFu ? 0xFFFFFFFFu : id + 1;
  // Keeps automatic ids above explicit ones: from next_id 5, inserting 9 gives 10, and inserting 3
  // afterwards leaves 10.
  next_id = std::max(next_id, after);
  auto [it, inserted] = sprites.insert_or_assign(id, Sprite(id, std::move(image), priority, next_seq++));
  (void)inserted;
  has_content = true;
  touch();
  return it->second;
}

const Sprite* Compositor::sprite(std::uint32_t id) const {
  const auto it = sprites.find(id);
  return it == sprites.end() ? nullptr : &it->second;
}

// Counts as a change up front, even for an unknown id, because writes through the pointer can't be
// seen here. Use sprite() for reading; writes through a pointer kept for later don't move the
// counter.
Sprite* Compositor::sprite_mut(std::uint32_t id) {
  touch();
  const auto it = sprites.find(id);
  return it == sprites.end() ? nullptr : &it->second;
}

std::optional<Sprite> Compositor::remove_sprite(std::uint32_t id) {
  auto it = sprites.find(id);
  if (it == sprites.end()) return std::nullopt;
  std::optional<Sprite> out(std::move(it->second));
  sprites.erase(it);
  touch();
  return out;
}

void Compositor::shrink_to_fit() {
  sprites.rehash(0);
  overlays.shrink_to_fit();
  frame_fx.shrink_to_fit();
  spare_frame_pixels = {};
}

void Compositor::end_transition() noexcept {
  if (!transition) return;
  // The pixels must be moved out before reset() destroys the transition.
  spare_frame_pixels = std::move(transition->old.pixels);
  transition.reset();
}

bool Compositor::copy_channel(std::uint32_t id, std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                              std::int32_t height, const ImageSurface& mask, std::int32_t src_x, std::int32_t src_y) {
  const auto it = sprites.find(id);
  if (it == sprites.end()) return false;
  it->second.copy_channel_from(dst_x, dst_y, width, height, mask, src_x, src_y);
  touch();
  return true;
}

// Sets the starting alphas at once, so a frame drawn before the next update is right: with target
// 200 the outgoing sprite gets 200 and the incoming 0. A duration of 0 gives the end values now,
// but the outgoing sprite is erased only by the next update_animations.
void Compositor::set_crossfade(std::optional<std::uint32_t> outgoing, std::optional<std::uint32_t> incoming,
                               std::uint8_t target_alpha, std::uint32_t duration_ms) {
  const float p = duration_ms == 0 ? 1.0f : 0.0f;
  if (outgoing) {
    if (auto it = sprites.find(*outgoing); it != sprites.end()) it->second.color.a = round_alpha((1 - p) * target_alpha);
  }
  if (incoming) {
    if (auto it = sprites.find(*incoming); it != sprites.end()) it->second.color.a = round_alpha(p * target_alpha);
  }
  crossfades.push_back(Crossfade{outgoing, incoming, duration_ms, 0, target_alpha});
  touch();
}

void Compositor::reset_frame(std::uint32_t width, std::uint32_t height) {
  frame = Framebuffer(std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1));
  touch();
}

void Compositor::update_animations(std::uint32_t dt_ms) {
  bool changed = false;
  // 1. Camera shake.
  if (shake.active) {
    shake.elapsed_ms = sat_add(shake.elapsed_ms, dt_ms);
    if (shake.elapsed_ms >= shake.duration_ms) {
      shake.active = false;
      shake.elapsed_ms = shake.duration_ms;
    }
    changed = true;
  } else {
    // A resting offset other than 0 counts as a change on each call, even with no shake running.
    changed = shake.base_x != 0 || shake.base_y != 0;
  }
  // 2. Sprites: animation program, then cell strip (the strip's rectangle wins).
  for (auto& [id, s] : sprites) {
    if (s.animation && s.animation->alive()) {
      s.animation->step(dt_ms);
      // The warning is taken even when the list is full, and is then dropped.
      if (auto warning = s.animation->take_warning(); warning && animation_warnings.size() < kMaxAnimationWarnings) {
        animation_warnings.push_back(std::move(*warning));
      }
      // The pick is a column and row in units of the cell size: cell_size if set, else the current
      // clip's size, else the whole source. With 32 x 48 cells, (3, 1) gives x 96, y 48.
      if (auto cell = s.animation->take_cell_pick()) {
        std::uint32_t w, h;
        if (s.cell_size) {
          w = s.cell_size->first, h = s.cell_size->second;
        } else if (s.src_clip) {
          w = s.src_clip->width, h = s.src_clip->height;
        } else {
          w = s.source ? s.source->width : 0, h = s.source ? s.source->height : 0;
        }
        s.src_clip = ClipRect{static_cast<std::int32_t>(cell->first * w), static_cast<std::int32_t>(cell->second * h),
                              w, h};
      }
      // Comes after the cell pick, so an explicit rectangle overrides it.
      if (auto clip = s.animation->take_clip_pick()) {
        s.src_clip = ClipRect{clip->x, clip->y, static_cast<std::uint32_t>(clip->width),
                              static_cast<std::uint32_t>(clip->height)};
      }
      changed = true;
    }
    if (s.cells) {
      if (auto r = s.cells->tick(dt_ms)) {
        s.src_clip = *r;
        changed = true;
      }
    }
  }
  // 3. Cross-fades.
  const bool had_crossfades = !crossfades.empty();
  if (had_crossfades) {
    std::vector<Crossfade> kept;
    for (Crossfade& c : crossfades) {
      const std::uint32_t elapsed = sat_add(c.elapsed_ms, dt_ms);
      // With target 200 and 250 of 1000 ms gone, p is 0.25: outgoing 150, incoming 50.
      const float p = c.duration_ms == 0
                          ? 1.0f
                          : std::min(1.0f, static_cast<float>(std::min(elapsed, c.duration_ms)) /
                                               static_cast<float>(c.duration_ms));
      if (c.outgoing) {
        if (elapsed >= c.duration_ms) {
          // Erasing is possible here because the loop over `sprites` has ended; an id already
          // removed is simply not found.
          sprites.erase(*c.outgoing);
        } else if (auto it = sprites.find(*c.outgoing); it != sprites.end()) {
          it->second.color.a = round_alpha((1 - p) * c.target_alpha);
        }
      }
      if (c.incoming) {
        if (auto it = sprites.find(*c.incoming); it != sprites.end()) {
          it->second.color.a = round_alpha(p * c.target_alpha);
        }
      }
      if (elapsed < c.duration_ms) {
        c.elapsed_ms = std::min(elapsed, c.duration_ms);
        kept.push_back(c);
      }
    }
    crossfades = std::move(kept);
  }
  // 4. Transition time.
  const bool had_transition = transition.has_value();
  if (transition) {
    const std::uint32_t sum = sat_add(transition->elapsed_ms, dt_ms);
    transition->elapsed_ms = std::min(transition->duration_ms, sum);
    // Counts updates with time in them, not milliseconds.
    if (dt_ms > 0 && transition->kind == static_cast<std::uint8_t>(TransitionKind::Blur)) {
      transition->blur_pending = sat_add(transition->blur_pending, 1);
    }
    // Must stay last in this block, as it empties `transition`.
    if (sum >= transition->duration_ms) end_transition();
  }
  // 5.
  if (changed || had_crossfades || had_transition) touch();
}

std::vector<std::uint8_t> make_thumbnail(std::span<const std::uint8_t> pixels, std::uint32_t src_w,
                                         std::uint32_t src_h, std::uint32_t width, std::uint32_t height,
                                         bool use_mosaic, std::uint32_t block) {
  std::vector<std::uint8_t> out = resize_rgba(pixels, src_w, src_h, width, height);
  // Runs on the resized picture, so `block` is in thumbnail pixels; edge blocks are cut short, a
  // width of 10 with block 4 giving 4, 4 and 2. If the source is too small for its stated size,
  // the result is all zero bytes.
  if (use_mosaic && block > 1) mosaic(out, width, height, block);
  return out;
}

}  // namespace quibrel::gfx
