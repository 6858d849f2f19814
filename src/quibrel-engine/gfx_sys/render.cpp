// The per-frame advance of the graphics effects, the composition with its particles, the copy
// into the frame the host shows, and the movie frame layers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "quibrel-core/random.h"
#include "quibrel-core/rounding.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"

namespace quibrel {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// The screen raster draws after every sprite (the fade still comes last).
constexpr std::int32_t kScreenRasterPriority = std::numeric_limits<std::int32_t>::max();

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

// (phase + speed * t) mod 2 pi, keeping the sign of the dividend.
float advance_phase(float phase, float speed, float t) noexcept { return std::fmod(phase + speed * t, kTwoPi); }

// 1 - min(1, elapsed / duration), the division in f32.
float remaining(std::uint32_t elapsed, std::uint32_t duration) noexcept {
  return 1.0f - std::min(1.0f, static_cast<float>(elapsed) / static_cast<float>(duration));
}

gfx::FxItem raster_fx(float phase, float amplitude, float frequency) noexcept {
  gfx::FxItem fx;
  fx.kind = static_cast<std::uint32_t>(gfx::FxKind::RasterWave);
  fx.p1 = gfx::FxParam::from_float(phase);
  fx.p2 = gfx::FxParam::from_float(amplitude);
  fx.p3 = gfx::FxParam::from_float(frequency);
  return fx;
}

// (amplitude >= 1): a draw r, then r mod (2 a + 1) - a.
std::int32_t jitter(std::int32_t amplitude, std::uint64_t& rng) noexcept {
  if (amplitude < 1) return 0;
  const std::int64_t span = 2 * std::int64_t{amplitude} + 1;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(next_u32(rng)) % span - amplitude);
}

// Every alpha byte 255; sixteen bytes at a time in the compilers' vector extension.
using U32x4 = std::uint32_t __attribute__((vector_size(16)));

void force_opaque(std::vector<std::uint8_t>& px) noexcept {
  std::uint8_t* p = px.data();
  const std::size_t n = px.size();
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const U32x4 alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    for (; i + 16 <= n; i += 16) {
      U32x4 w;
      std::memcpy(&w, p + i, 16);
      w |= alpha;
      std::memcpy(p + i, &w, 16);
    }
  }
  for (i += 3; i < n; i += 4) p[i] = 255;
}

// t / 255 for t < 65535.
inline unsigned div255(unsigned t) noexcept { return (t + 1 + (t >> 8)) >> 8; }

// One particle pixel: (s * a + d * (255 - a) + 127) / 255 per channel, alpha 255. The formula gives
// the source itself for a = 255 and leaves the destination for a = 0, so no case needs a branch
// (the frame is opaque when particles are drawn).
inline void blend_particle(std::uint8_t* d, unsigned r, unsigned g, unsigned b, unsigned a) noexcept {
  const unsigned ia = 255 - a;
  d[0] = static_cast<std::uint8_t>(div255(r * a + d[0] * ia + 127));
  d[1] = static_cast<std::uint8_t>(div255(g * a + d[1] * ia + 127));
  d[2] = static_cast<std::uint8_t>(div255(b * a + d[2] * ia + 127));
  d[3] = 255;
}

// Sixteen bytes in 16-bit lanes; the helpers stay inside their functions, so g++'s note about
// passing 32-byte vectors does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U16x16 = std::uint16_t __attribute__((vector_size(32)));

// A row of a particle's picture over the frame: each pixel with alpha (particle alpha x pixel
// alpha + 127) / 255, as blend_particle, four pixels at a time.
void blend_particle_row(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t n,
                        unsigned particle_alpha) noexcept {
  constexpr U8x16 opaque = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4, s += 16, d += 16) {
    U8x16 sb, db;
    std::memcpy(&sb, s, 16);
    std::memcpy(&db, d, 16);
    const U16x16 sv = __builtin_convertvector(sb, U16x16), dv = __builtin_convertvector(db, U16x16);
    // Each pixel's alpha in its four lanes, then (particle alpha x alpha + 127) / 255.
    U16x16 w = __builtin_shufflevector(sv, sv, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    w = w * static_cast<std::uint16_t>(particle_alpha) + 127;
    w = (w + 1 + (w >> 8)) >> 8;
    // s * w + d * (255 - w) as d * 255 + (s - d) * w: the true value (at most 65279 with the 127)
    // fits in 16 bits, so arithmetic modulo 2^16 is exact.
    U16x16 t = (dv << 8) - dv + (sv - dv) * w + 127;
    t = (t + 1 + (t >> 8)) >> 8;
    const U8x16 out = __builtin_convertvector(t, U8x16) | opaque;
    std::memcpy(d, &out, 16);
  }
  for (; k < n; ++k, s += 4, d += 4) blend_particle(d, s[0], s[1], s[2], div255(particle_alpha * s[3] + 127));
}

}  // namespace

void GfxState::update_effects(std::uint32_t dt_ms, bool skipping, std::uint64_t& rng) {
  const float t = static_cast<float>(dt_ms) * 0.001f;
  gfx::Compositor& c = compositor;
  // 1. Skipping ends what may be skipped.
  if (skipping) end_skippable_effects();
  // 2. Camera shake, animation programs, cells, cross-fades, the transition's time.
  c.update_animations(dt_ms);
  // 3. The layers' own shakes and rasters, in ascending number.
  for (auto& [number, l] : layers) {
    gfx::Sprite* s = find_sprite(l.sprite_id);
    if (l.shake.active == 1) {
      LayerShake& k = l.shake;
      const std::uint32_t e = sat_add(k.elapsed_ms, dt_ms);
      if (skipping || (k.duration_ms != 0 && e >= k.duration_ms)) {
        k.active = 0;
        c.touch();
        if (s) {
          s->origin_x = l.offset_x;
          s->origin_y = l.offset_y;
        }
      } else {
        k.jitter_x = jitter(k.amplitude_x, rng);
        k.jitter_y = jitter(k.amplitude_y, rng);
        k.elapsed_ms = e;
        c.touch();
        if (s) {
          s->origin_x = l.offset_x + static_cast<float>(k.jitter_x);
          s->origin_y = l.offset_y + static_cast<float>(k.jitter_y);
        }
      }
    }
    LayerRaster& r = l.raster;
    if (r.state == 0) {
      const float phase = advance_phase(r.phase, r.speed, t);
      r.phase = phase;
      c.touch();
      if (s) s->fx = raster_fx(phase, r.amplitude, r.frequency);
    } else if (r.state == 1) {
      const float phase = advance_phase(r.phase, r.speed, t);
      const std::uint32_t e = sat_add(r.elapsed_ms, dt_ms);
      if (r.duration_ms != 0 && e < r.duration_ms) {
        r.phase = phase;
        r.elapsed_ms = e;
        c.touch();
        if (s) s->fx = raster_fx(phase, r.amplitude * remaining(e, r.duration_ms), r.frequency);
      } else {
        r.state = 2;
        c.touch();
        if (s) s->fx.kind = static_cast<std::uint32_t>(gfx::FxKind::None);
      }
    }
  }
  // 4. The flush fades out.
  if (flush.state != 2) {
    const std::uint32_t e = sat_add(flush.elapsed_ms, dt_ms);
    if (!skipping && e < flush.duration_ms) {
      flush.elapsed_ms = e;
      c.has_content = true;
      const std::uint8_t a = round_clamp_u8f(static_cast<float>(flush.alpha) * remaining(e, flush.duration_ms));
      const gfx::Rgba8 colour{flush.r, flush.g, flush.b, a};
      if (!c.fade || *c.fade != colour) {
        c.fade = colour;
        c.touch();
      }
    } else {
      if (c.fade) {
        c.fade.reset();
        c.touch();
      }
      flush.elapsed_ms = flush.duration_ms;
      // A waited flush stays for its syscall to see it finished.
      if (flush.state == 0) flush.state = 2;
    }
  }
  // 5. Last frame's effects.
  if (!c.frame_fx.empty()) {
    c.frame_fx.clear();
    c.touch();
  }
  // 6. The screen raster.
  if (screen_raster.state != 2) {
    ScreenRaster& r = screen_raster;
    const float phase = advance_phase(r.phase, r.speed, t);
    std::optional<float> amplitude;
    if (r.state == 1) {
      const std::uint32_t e = sat_add(dt_ms, r.elapsed_ms);
      if (e >= r.duration_ms || r.duration_ms == 0) {
        r.state = 2;
      } else {
        r.phase = phase;
        r.elapsed_ms = e;
        amplitude = r.amplitude * remaining(e, r.duration_ms);
      }
    } else {
      r.phase = phase;
      amplitude = r.amplitude;
    }
    if (amplitude) {
      gfx::FxItem fx = raster_fx(phase, *amplitude, r.frequency);
      fx.priority = kScreenRasterPriority;
      c.frame_fx.push_back(fx);
      c.has_content = true;
      c.touch();
    }
  }
  // 7. Snow and sakura.
  if (!particles.empty()) {
    const float w = static_cast<float>(screen_width), h = static_cast<float>(screen_height);
    for (ParticleSystem& system : particles) {
      for (Particle& p : system.particles) {
        p.phase += 2.5f * t;
        p.x += (std::sin(p.phase) * system.sway + p.vx) * t;
        p.y += p.vy * t;
        bool wrapped_left = false;
        if (p.y > h + 16) {
          // Back in at the top, at a random column.
          p.y = -16;
          p.x = static_cast<float>(next_u32(rng) % std::max<std::uint32_t>(screen_width, 1));
        } else if (p.x < -16) {
          p.x = w + 16;
          wrapped_left = true;
        }
        if (!wrapped_left && p.x > w + 16) p.x = -16;
      }
    }
    ++particle_frames;
  }
  // 8.
  sync_children();
}

std::uint64_t GfxState::redraw_key() const noexcept { return std::rotl(particle_frames, 17) + compositor.generation; }

void GfxState::refresh() {
  const std::uint64_t key = redraw_key();
  if (particles.empty() && key == drawn_key) return;
  drawn_key = particles.empty() ? key : ~std::uint64_t{0};
  compose();
}

void GfxState::render(Framebuffer& out) {
  refresh();
  present(out);
}

void GfxState::present(Framebuffer& out) {
  Framebuffer& src = compositor.frame;
  const bool recomposed_anyway = drawn_key == ~std::uint64_t{0} || compositor.transition || !particles.empty();
  if (recomposed_anyway && out.width == src.width && out.height == src.height && out.pixels.size() == src.pixels.size() &&
      src.pixels.size() == std::uint64_t{src.width} * src.height * 4) {
    std::swap(out.pixels, src.pixels);
    drawn_key = ~std::uint64_t{0};
    return;
  }
  copy_to_frame(out);
}

void GfxState::compose(std::span<const gfx::ExtraDraw> extras) {
  if (!extras.empty()) drawn_key = ~std::uint64_t{0};
  compositor.compose(extras);
  if (compositor.transition) compositor.transition->step(compositor);
  // Every sprite, overlay, fade and transition writes alpha 255 or leaves a pixel as it is, so
  // over an opaque background the frame is already opaque; the extras and frame effects may not
  // keep it so.
  const bool opaque = (compositor.background >> 24) == 0xFF && extras.empty() && compositor.frame_fx.empty();
  if (!opaque) force_opaque(compositor.frame.pixels);
  if (!particles.empty()) {
    compositor.touch();
    // Particle pixels are written opaque, so the frame stays opaque.
    draw_particles();
  }
}

void GfxState::draw_particles() {
  Framebuffer& f = compositor.frame;
  const std::int64_t fw = f.width, fh = f.height;
  if (fw == 0 || fh == 0 || f.pixels.size() / 4 / static_cast<std::uint64_t>(fw) < static_cast<std::uint64_t>(fh)) {
    return;
  }
  for (const ParticleSystem& system : particles) {
    const gfx::ImageSurface* img = system.image.get();
    if (img && img->pixels.size() / 4 < std::uint64_t{img->width} * img->height) img = nullptr;
    const unsigned cr = system.sakura ? 255 : 245, cg = system.sakura ? 192 : 248, cb = system.sakura ? 212 : 255;
    for (const Particle& p : system.particles) {
      const std::int64_t cx = round_sat<std::int32_t>(p.x), cy = round_sat<std::int32_t>(p.y);
      if (img) {
        const std::int64_t x0 = cx - img->width / 2, y0 = cy - img->height / 2;
        const std::int64_t ys = std::max<std::int64_t>(0, -y0), ye = std::min<std::int64_t>(img->height, fh - y0);
        const std::int64_t xs = std::max<std::int64_t>(0, -x0), xe = std::min<std::int64_t>(img->width, fw - x0);
        const unsigned pa = p.alpha;
        for (std::int64_t iy = ys; iy < ye; ++iy) {
          const std::uint8_t* s = img->row(static_cast<std::uint32_t>(iy)) + xs * 4;
          std::uint8_t* d = f.row(static_cast<std::uint32_t>(y0 + iy)) + (x0 + xs) * 4;
          blend_particle_row(d, s, static_cast<std::size_t>(xe - xs), pa);
        }
        continue;
      }
      // A disc of radius max(radius, 1): the pixels with dx^2 + dy^2 <= r^2.
      const std::int64_t r = std::max<std::int64_t>(p.radius, 1);
      const std::int64_t y_lo = std::max(cy - r, std::int64_t{0}), y_hi = std::min(cy + r, fh - 1);
      for (std::int64_t y = y_lo; y <= y_hi; ++y) {
        const std::int64_t dy = y - cy;
        // The widest dx with dx^2 <= r^2 - dy^2.
        const std::int64_t room = r * r - dy * dy;
        std::int64_t half = static_cast<std::int64_t>(std::sqrt(static_cast<double>(room)));
        while (half * half > room) --half;
        while ((half + 1) * (half + 1) <= room) ++half;
        const std::int64_t x_lo = std::max(cx - half, std::int64_t{0}), x_hi = std::min(cx + half, fw - 1);
        std::uint8_t* d = f.row(static_cast<std::uint32_t>(y));
        for (std::int64_t x = x_lo; x <= x_hi; ++x) blend_particle(d + x * 4, cr, cg, cb, p.alpha);
      }
    }
  }
}

void GfxState::copy_to_frame(Framebuffer& out) const {
  const Framebuffer& src = compositor.frame;
  if (out.width == 0 || out.height == 0 || src.width == 0 || src.height == 0) return;
  const std::uint64_t out_bytes = std::uint64_t{out.width} * out.height * 4;
  const std::uint64_t src_bytes = std::uint64_t{src.width} * src.height * 4;
  if (out.pixels.size() != out_bytes || src.pixels.size() != src_bytes) return;
  if (out.width == src.width && out.height == src.height) {
    std::memcpy(out.pixels.data(), src.pixels.data(), out_bytes);
    return;
  }
  // Nearest neighbour: output column j takes source column j * sw / ow, row i row sh * i / oh.
  const std::uint64_t ow = out.width, oh = out.height, sw = src.width, sh = src.height;
  std::vector<std::uint32_t> columns(ow);
  for (std::uint64_t j = 0; j < ow; ++j) columns[j] = static_cast<std::uint32_t>(j * sw / ow);
  std::uint64_t last_row = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t i = 0; i < oh; ++i) {
    const std::uint64_t sy = sh * i / oh;
    std::uint8_t* d = out.row(static_cast<std::uint32_t>(i));
    if (sy == last_row) {
      // Repeated rows are copies of the one above.
      std::memcpy(d, d - ow * 4, ow * 4);
      continue;
    }
    last_row = sy;
    const std::uint8_t* s = src.row(static_cast<std::uint32_t>(sy));
    for (std::uint64_t j = 0; j < ow; ++j) {
      std::uint32_t px;
      std::memcpy(&px, s + std::size_t{columns[j]} * 4, 4);
      std::memcpy(d + j * 4, &px, 4);
      d[j * 4 + 3] = 255;
    }
  }
}

std::optional<std::int32_t> GfxState::lowest_stepped_priority() const {
  std::optional<std::int32_t> best;
  for (const auto& [number, l] : layers) {
    if (number >= kMovieLayerBase) break;
    if (l.release_at_run) continue;
    const gfx::Sprite* s = compositor.sprite(l.sprite_id);
    if (!s || !s->visible) continue;
    const std::int64_t p = l.priority;
    if (p > 999 || (1000 - p) % 134 != 0) continue;
    if (!best || p < *best) best = l.priority;
  }
  return best;
}

void GfxState::add_raw_sprite(std::int32_t movie, std::int32_t x, std::int32_t y, std::int32_t priority,
                              std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  auto image = gfx::ImageSurface::from_rgba(width, height, std::move(rgba));
  if (!image) return;
  const std::int32_t number = movie_layer_number(movie);
  gfx::SharedSurface shared = gfx::share(std::move(image).value());
  if (const auto it = layers.find(number); it != layers.end()) {
    Layer& l = it->second;
    gfx::Sprite& s = compositor.insert_sprite(l.sprite_id, std::move(shared), priority);
    s.x = static_cast<float>(x);
    s.y = static_cast<float>(y);
    s.visible = true;
    compositor.touch();
    l.x = s.x;
    l.y = s.y;
    l.priority = priority;
    l.visible = true;
    return;
  }
  const std::uint32_t id = compositor.add_sprite(std::move(shared), priority);
  gfx::Sprite& s = *find_sprite(id);
  s.x = static_cast<float>(x);
  s.y = static_cast<float>(y);
  s.visible = true;
  Layer l;
  l.layer = number;
  l.sprite_id = id;
  l.priority = priority;
  l.x = s.x;
  l.y = s.y;
  l.locked = true;
  l.visible = true;
  l.show_at_run = false;
  layers.insert_or_assign(number, std::move(l));
}

void GfxState::release_layer(std::int32_t movie) {
  if (movie >= 0) {
    if (const auto it = layers.find(movie_layer_number(movie)); it != layers.end()) remove_layer(it);
    return;
  }
  for (auto it = layers.lower_bound(kMovieLayerBase); it != layers.end();) remove_layer(it++);
}

bool GfxState::shake_waits() const noexcept {
  const gfx::CameraShake& k = compositor.shake;
  return shake_wait && (k.active || k.base_x != 0 || k.base_y != 0);
}

void GfxState::end_skippable_effects() {
  gfx::Compositor& c = compositor;
  if (c.transition && c.transition->skippable) {
    c.end_transition();
    c.touch();
  }
  if (shake_waits()) {
    c.shake = gfx::CameraShake{};
    c.touch();
  }
  // The waiting flush syscall sees it finished.
  if (flush.state == 1) flush.elapsed_ms = flush.duration_ms;
  if (c.fade) {
    c.fade.reset();
    c.touch();
  }
}

bool GfxState::end_waits_on_click(bool press, bool skipping) {
  const bool transition_waits = compositor.transition && compositor.transition->awaited;
  const bool flush_waits = flush.state == 1 && flush.elapsed_ms < flush.duration_ms;
  if (!(transition_waits || shake_waits() || flush_waits) || !(press || skipping)) return false;
  end_skippable_effects();
  return press;
}

}  // namespace quibrel
