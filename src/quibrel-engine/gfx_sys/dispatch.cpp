// The graphics syscall groups. Group 0x03 goes to the sprite calls; the screen effects (0x10), the
// raster effects (0x13) and the run (0x16) are served here. What each call stores is advanced
// frame by frame by GfxState::update_effects.
#include "quibrel-engine/gfx_sys/dispatch.h"

#include <algorithm>

#include "quibrel-core/random.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using sprite_detail::abs_sat;
using sprite_detail::file_name;
using sprite_detail::find_layer;
using sprite_detail::sprite_of;

constexpr std::uint32_t kEndlessShakeMs = 10000;
constexpr std::int32_t kMaxParticles = 256;

C wait_transition() noexcept { return C::rewind_and_yield(WaitKind::transition()); }

// A shake that is no longer active still counts as running while its base offset is not back at
// zero.
bool shake_running(const gfx::CameraShake& s) noexcept { return s.active || s.base_x != 0 || s.base_y != 0; }

void stop_shake(GfxState& gfx) {
  gfx.compositor.touch();
  // Cleared together with the shake, so the next shake call is taken as a new one and not as the
  // repeat of a waiting one.
  gfx.shake_wait = false;
  gfx.compositor.shake = gfx::CameraShake{};
}

void remove_fade(GfxState& gfx) {
  // The compositor is touched only when a fade was really there.
  if (!gfx.compositor.fade) return;
  gfx.compositor.fade.reset();
  gfx.compositor.touch();
}

void clear_frame_fx(GfxState& gfx) {
  if (gfx.compositor.frame_fx.empty()) return;
  gfx.compositor.frame_fx.clear();
  gfx.compositor.touch();
}

void remove_particles(GfxState& gfx, bool sakura) {
  std::erase_if(gfx.particles, [&](const ParticleSystem& p) { return p.sakura == sakura; });
}

// An amplitude in pixels as a fraction of the screen width, at most a quarter either way.
float raster_amplitude(const GfxState& gfx, std::int32_t pixels) noexcept {
  // On a screen 1280 wide, 128 pixels give 0.1, while 400 pixels give 0.3125 and are cut to 0.25.
  // The width is raised to at least 1 to avoid dividing by zero.
  const float a = static_cast<float>(pixels) / static_cast<float>(std::max<std::uint32_t>(gfx.screen_width, 1));
  return std::clamp(a, -0.25f, 0.25f);
}

// Values below 1 count as 1, so the frequency is at least 0.1; 25 gives 2.5. The speed below has
// no such floor and keeps its sign.
float raster_frequency(std::int32_t v) noexcept { return static_cast<float>(std::max(v, 1)) * 0.1f; }
float raster_speed(std::int32_t v) noexcept { return static_cast<float>(v) * 0.05f; }

// ---- group 0x10 ----

C effect_stop(GfxState& gfx, const VmContext& vm) {
  switch (vm.arg(0)) {
    case 1: stop_shake(gfx); break;
    case 2:
      // The record and the compositor's fade belong to the same flash, so both are dropped
      // together.
      gfx.flush = FlushState{};
      remove_fade(gfx);
      break;
    case 3: remove_particles(gfx, false); break;
    case 4: remove_particles(gfx, true); break;
    case 5:
      // State 0 runs without end, 1 fades out over duration_ms and 2 is stopped. A stopped raster
      // is left alone, because state 1 would start it fading again.
      if (gfx.screen_raster.state != 2) {
        gfx.screen_raster.state = 1;
        gfx.screen_raster.duration_ms = static_cast<std::uint32_t>(std::max(vm.arg(1), 0));
        gfx.screen_raster.elapsed_ms = 0;
      }
      break;
    default:
      // Everything but the layers' own rasters.
      stop_shake(gfx);
      gfx.flush = FlushState{};
      remove_fade(gfx);
      gfx.particles.clear();
      gfx.screen_raster = ScreenRaster{};
      clear_frame_fx(gfx);
      break;
  }
  return C::continue_void();
}

C shake(GfxState& gfx, const VmContext& vm, const GfxEnv& env) {
  const std::int32_t ax = abs_sat(vm.arg(0)), ay = abs_sat(vm.arg(1));
  const auto ms = static_cast<std::uint32_t>(std::max(vm.arg(2), 0));
  // A call with only three arguments does not wait.
  const bool no_wait = vm.argc() < 4 || vm.arg(3) == 0;
  gfx::CameraShake& s = gfx.compositor.shake;
  // The VM runs a waiting call again with the same arguments, and this flag tells that repeat from
  // a new shake. The first run starts the shake and sets the flag, repeats only poll, and the last
  // one clears it through stop_shake. Testing it later would restart the shake every frame.
  if (gfx.shake_wait) {
    // The same call again: wait until the shake has ended, unless it is cut or skipped.
    if (!env.skipping && !env.cut && shake_running(s)) return wait_transition();
    stop_shake(gfx);
    return C::continue_void();
  }
  // Two zero amplitudes stop the shake. This comes before the skip and effects tests, so stopping
  // works in those modes too.
  if (ax == 0 && ay == 0) {
    gfx.compositor.touch();
    s = gfx::CameraShake{};
    return C::continue_void();
  }
  // The new shake is not started, but one that is already running is left as it is.
  if (env.skipping || !env.effects_on) return C::continue_void();
  gfx.compositor.touch();
  s.active = true;
  s.amplitude_x = static_cast<float>(ax);
  s.amplitude_y = static_cast<float>(ay);
  s.frequency_x = 12.0f;
  s.frequency_y = 9.0f;
  // A duration of 0 takes the long fixed length with decay off, and the test below keeps such a
  // call from waiting.
  s.duration_ms = ms == 0 ? kEndlessShakeMs : ms;
  s.elapsed_ms = 0;
  s.decay = ms != 0;
  if (no_wait || ms == 0) return C::yield_frame();
  gfx.shake_wait = true;
  return wait_transition();
}

C flush(GfxState& gfx, const VmContext& vm, const GfxEnv& env) {
  const auto colour = static_cast<std::uint32_t>(vm.arg(0));
  // The top byte of the colour is ignored; the opacity comes from the third argument.
  const auto r = static_cast<std::uint8_t>(colour >> 16), g = static_cast<std::uint8_t>(colour >> 8),
             b = static_cast<std::uint8_t>(colour);
  const auto ms = static_cast<std::uint32_t>(std::max(vm.arg(1), 0));
  const std::int32_t a2 = vm.arg(2);
  // Only 1 to 254 are taken as given: 128 stays 128, while 0, -5 and 300 all become 255.
  const auto alpha = static_cast<std::uint8_t>(a2 >= 1 && a2 <= 254 ? a2 : 255);
  const bool wait = vm.argc() >= 4 && vm.arg(3) != 0;
  // State 1 marks a flush that its call is waiting for. One started without waiting has state 0,
  // so a later flush call replaces it instead of being taken for a repeat.
  if (gfx.flush.state == 1) {
    // The same call again: wait until the flush has faded out, unless it is cut or skipped.
    if (!env.cut && !env.skipping && gfx.flush.elapsed_ms < gfx.flush.duration_ms) return wait_transition();
    gfx.flush.state = 2;
    remove_fade(gfx);
    return C::continue_void();
  }
  if (env.skipping || ms == 0 || !env.effects_on) return C::continue_void();
  gfx.flush = FlushState{ms, 0, r, g, b, alpha, static_cast<std::uint8_t>(wait ? 1 : 0)};
  gfx.compositor.has_content = true;
  const gfx::Rgba8 fade{r, g, b, alpha};
  // Starting the same colour and opacity again does not touch the compositor, since the picture
  // would not change.
  if (!gfx.compositor.fade || *gfx.compositor.fade != fade) {
    gfx.compositor.fade = fade;
    gfx.compositor.touch();
  }
  return wait ? wait_transition() : C::yield_frame();
}

// 0x10:3 snow and 0x10:4 sakura: a0 picture, a1 count, a2 speed, a3 sway.
C particles(GfxState& gfx, const VmContext& vm, const GfxEnv& env) {
  // effects_group sends only numbers 3 and 4 here, so anything but 3 is sakura.
  const bool sakura = vm.number() != 3;
  const std::int32_t count = std::clamp(vm.arg(1), 0, kMaxParticles);
  const float speed = static_cast<float>(std::max(vm.arg(2), 10));
  const float sway = static_cast<float>(std::max(vm.arg(3), 0));
  // The old system of this kind goes before the tests below, so a count of 0, or effects being
  // off, removes it without a replacement. The other kind keeps running.
  remove_particles(gfx, sakura);
  if (!env.effects_on || count == 0) return C::continue_void();
  ParticleSystem system;
  // With no name, or a picture that cannot be loaded, the image stays null and the particles are
  // still made.
  if (const std::string name = file_name(vm, vm.arg(0)); !name.empty()) {
    system.image = gfx.load_layer_image(env.files, name);
  }
  // Both are used as divisors below, so neither may be 0.
  const std::uint32_t w = std::max<std::uint32_t>(gfx.screen_width, 1), h = std::max<std::uint32_t>(gfx.screen_height, 1);
  system.particles.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    // Six draws per particle, in this order.
    Particle p;
    // The random state is shared with the rest of the engine, so adding, dropping or moving a draw
    // changes every random value that comes after it.
    p.x = static_cast<float>(next_u32(env.rng) % w);
    p.y = static_cast<float>(next_u32(env.rng) % h);
    // 0 to 6.27, just short of a full turn in radians.
    p.phase = static_cast<float>(next_u32(env.rng) % 628) * 0.01f;
    // The factor runs from 0.70 to 1.29, so a speed of 100 gives about 70 to 129.
    p.vy = (static_cast<float>(next_u32(env.rng) % 60) * 0.01f + 0.7f) * speed;
    p.radius = static_cast<std::int32_t>(next_u32(env.rng) % 5) + 3;
    // 160 to 255, the most a byte can hold; the radius above runs from 3 to 7.
    p.alpha = static_cast<std::uint8_t>(next_u32(env.rng) % 96 + 160);
    p.vx = sakura ? -0.25f * speed : 0.0f;
    system.particles.push_back(p);
  }
  system.sway = sway;
  system.sakura = sakura;
  gfx.particles.push_back(std::move(system));
  return C::continue_void();
}

C screen_raster(GfxState& gfx, const VmContext& vm, const GfxEnv& env) {
  // An amplitude of 0 is the off switch and is tested first, so it also works while skipping or
  // with effects off.
  if (vm.arg(0) == 0) {
    gfx.screen_raster = ScreenRaster{};
    clear_frame_fx(gfx);
    return C::continue_void();
  }
  if (env.skipping || !env.effects_on) return C::continue_void();
  ScreenRaster r;
  r.amplitude = raster_amplitude(gfx, vm.arg(0));
  r.frequency = raster_frequency(vm.arg(1));
  r.speed = raster_speed(vm.arg(2));
  r.state = 0;
  gfx.screen_raster = r;
  return C::yield_frame();
}

C effects_group(GfxState& gfx, const VmContext& vm, const GfxEnv& env) {
  switch (vm.number()) {
    case 0: return effect_stop(gfx, vm);
    case 1: return shake(gfx, vm, env);
    case 2: return flush(gfx, vm, env);
    case 3:
    case 4: return particles(gfx, vm, env);
    case 5: return screen_raster(gfx, vm, env);
    default: return C::continue_with(0);
  }
}

// ---- group 0x13 ----

// The screen raster for a negative layer, else the layer's own; null for a missing layer.
LayerRaster* raster_of(GfxState& gfx, std::int32_t layer) {
  if (layer < 0) return &gfx.screen_raster;
  Layer* l = find_layer(gfx, layer);
  return l ? &l->raster : nullptr;
}

// A negative number clears the screen raster and those of all layers, any other number just that
// layer's.
C fx_effect_cls(GfxState& gfx, std::int32_t layer) {
  if (layer < 0) {
    gfx.screen_raster = ScreenRaster{};
    clear_frame_fx(gfx);
    for (auto& [number, l] : gfx.layers) {
      l.raster.state = 2;
      gfx.compositor.touch();
      if (const auto it = gfx.compositor.sprites.find(l.sprite_id); it != gfx.compositor.sprites.end()) {
        // Only the kind is reset; the other effect parameters keep their values.
        it->second.fx.kind = static_cast<std::uint32_t>(gfx::FxKind::None);
      }
    }
  } else if (Layer* l = find_layer(gfx, layer)) {
    l->raster.state = 2;
    if (gfx::Sprite* s = sprite_of(gfx, *l)) s->fx.kind = static_cast<std::uint32_t>(gfx::FxKind::None);
  }
  return C::continue_void();
}

C fx_raster_stop(GfxState& gfx, const VmContext& vm) {
  // Stopping a raster that is already fading starts its fade-out again from zero with the new
  // duration.
  if (LayerRaster* r = raster_of(gfx, vm.arg(0)); r && r->state != 2) {
    r->state = 1;
    r->duration_ms = static_cast<std::uint32_t>(std::max(vm.arg(1), 0));
    r->elapsed_ms = 0;
  }
  return C::continue_void();
}

// The raster's own state tells whether to go on waiting, so unlike shake this call needs no flag
// to know its repeats.
C fx_effect_wait(GfxState& gfx, const VmContext& vm, const GfxEnv& env) {
  if (env.skipping) return C::continue_void();
  const LayerRaster* r = raster_of(gfx, vm.arg(0));
  // Only a fade-out with time left waits; endless, stopped or missing rasters do not.
  if (r && r->state == 1 && r->duration_ms != 0 && r->elapsed_ms < r->duration_ms) return wait_transition();
  return C::continue_void();
}

// 0x13:3: a raster on the screen or on one layer; effects switch and skipping do not matter here.
C layer_raster(GfxState& gfx, const VmContext& vm) {
  LayerRaster r;
  r.amplitude = raster_amplitude(gfx, vm.arg(1));
  r.frequency = raster_frequency(vm.arg(2));
  r.speed = vm.argc() >= 4 ? raster_speed(vm.arg(3)) : 0.0f;
  r.state = 0;
  const std::int32_t layer = vm.arg(0);
  if (layer < 0) {
    gfx.screen_raster = r;
  } else if (Layer* l = find_layer(gfx, layer)) {
    l->raster = r;
    if (gfx::Sprite* s = sprite_of(gfx, *l)) {
      s->fx.kind = static_cast<std::uint32_t>(gfx::FxKind::RasterWave);
      // The sprite gets a starting value of 0, then amplitude and frequency; the speed is kept
      // only in the layer's raster.
      s->fx.p1 = gfx::FxParam::from_float(0.0f);
      s->fx.p2 = gfx::FxParam::from_float(r.amplitude);
      s->fx.p3 = gfx::FxParam::from_float(r.frequency);
    }
  }
  return C::continue_void();
}

C raster_group(GfxState& gfx, const VmContext& vm, const GfxEnv& env) {
  switch (vm.number()) {
    case 0: return fx_effect_cls(gfx, vm.arg(0));
    case 1: return fx_raster_stop(gfx, vm);
    case 2: return fx_effect_wait(gfx, vm, env);
    case 3: return layer_raster(gfx, vm);
    default: return C::continue_with(0);  // the radial blur and later numbers
  }
}

// ---- group 0x16 ----

C run_group(GfxState& gfx, const VmContext& vm, const GfxEnv& env) {
  switch (vm.number()) {
    case 0:
      // Negative values in the first two arguments become 0; the third is passed on unchanged.
      return gfx.run_transition(std::max(vm.arg(0), 0), std::max(vm.arg(1), 0), vm.arg(2), env.files, env.effects_on,
                                env.skipping, env.cut);
    case 1:
      gfx.run_no_wait();
      return C::continue_void();
    // The single argument takes the place of number 0's third, with the first two fixed at 0.
    case 2: return gfx.run_transition(0, 0, vm.arg(0), env.files, env.effects_on, env.skipping, env.cut);
    default: return C::continue_with(0);
  }
}

}  // namespace

// The group picks the handler and the number picks the call within it. The sprite calls get a
// narrower environment, without the random state and the cut flag.
SyscallControl gfx_syscall(GfxState& gfx, VmContext& vm, const GfxEnv& env) {
  switch (vm.group()) {
    case 0x03: return sprite_syscall(gfx, vm, env.sprite());
    case 0x10: return effects_group(gfx, vm, env);
    case 0x13: return raster_group(gfx, vm, env);
    case 0x16: return run_group(gfx, vm, env);
    default: return C::continue_with(0);
  }
}

}  // namespace quibrel
