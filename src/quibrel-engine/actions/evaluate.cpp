// The timing of one action entry: when a step starts and how long it lasts, how its progress is
// eased, what it produces each frame, and when the entry moves on, loops, jumps or stops. The
// arithmetic is single precision except the elapsed time and its ratio, which are double.
#include <algorithm>
#include <cmath>

#include "quibrel-core/random.h"
#include "quibrel-core/rounding.h"
#include "quibrel-engine/actions/actions.h"

namespace quibrel {
namespace {

namespace st = action_step;
namespace cmd = action_command;

// Passes through the step loop per call: bounds a frame's work even for programs made only of
// instant steps.
constexpr int kMaxPasses = 120;

float clamp01(float v) noexcept { return std::min(1.0f, std::max(0.0f, v)); }

// The duration a step gets when it becomes current. A random Wait lies in [min, max - 1].
std::uint32_t initial_duration(const ActionStep& s, std::uint64_t& rng) {
  return std::visit(
      [&](const auto& p) -> std::uint32_t {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, st::Wait>) {
          if (p.max_ms <= p.min_ms) return p.min_ms;
          return p.min_ms + next_u32(rng) % (p.max_ms - p.min_ms);
        } else if constexpr (std::is_same_v<P, st::PlaySe> || std::is_same_v<P, st::SelectCell> ||
                             std::is_same_v<P, st::SetClip> || std::is_same_v<P, st::Jump>) {
          return 0;
        } else {
          return p.duration;
        }
      },
      s.params);
}

// The next step becomes current. False when the entry reached its end: it then stops unless it
// loops.
bool advance(ActionEntry& e, std::uint64_t& rng) {
  ++e.step_index;
  e.elapsed_ms = 0;
  e.duration_ms = 0;
  e.prev_eased = 0;
  if (e.step_index < e.steps.size()) {
    e.duration_ms = initial_duration(e.steps[e.step_index], rng);
    return true;
  }
  if (!e.looping) {
    e.running = false;
    e.sync = false;
  }
  return false;
}

void stop(ActionEntry& e) noexcept {
  e.running = false;
  e.sync = false;
}

// r mod (2 a + 1) - a from one draw, or 0 without a draw for a <= 0.
float jitter(std::int32_t amplitude, std::uint64_t& rng) {
  if (amplitude <= 0) return 0.0f;
  const std::int64_t span = 2 * std::int64_t{amplitude} + 1;
  return static_cast<float>(static_cast<std::int64_t>(next_u32(rng) % static_cast<std::uint64_t>(span)) - amplitude);
}

std::uint8_t trunc_u8(float v) noexcept { return static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, v))); }

ActionCommand command(ActionCommand::Params params, std::uint32_t target) {
  ActionCommand c;
  c.params = params;
  c.target = target;
  return c;
}

float wave_sin(std::int32_t i) noexcept { return std::sin(static_cast<float>(i) * 6.2831855f * 0.001953125f); }

}  // namespace

float ease(Easing easing, float x) noexcept {
  switch (easing) {
    case Easing::Linear: return x;
    case Easing::LogOut: return clamp01(1.0f - clamp01(-0.8f * std::log10(x)));
    case Easing::LogIn: return clamp01(-0.55f * std::log10(std::max(1.0f - x, 0.000001f)));
    case Easing::SineOut: return clamp01(std::sin(x * 1.5707964f));
    case Easing::CosineInOut: return clamp01((1.0f - std::cos(x * 3.1415927f)) * 0.5f);
  }
  return x;  // numbers above 4 are linear
}

void evaluate_action_steps(ActionEntry& e, bool finish, std::uint64_t& rng, std::vector<ActionCommand>& out,
                           double dt_ms) {
  if (!e.running) return;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // The end of the program: stop, or start again next frame when looping.
    if (e.step_index >= e.steps.size()) {
      if (!finish && e.looping) {
        e.step_index = 0;
        e.elapsed_ms = 0;
        e.prev_eased = 0;
        e.duration_ms = e.steps.empty() ? 0 : initial_duration(e.steps[0], rng);
      } else {
        stop(e);
      }
      return;
    }
    const ActionStep& s = e.steps[e.step_index];
    // A step that has not begun (or lasts 0 ms) takes its duration now.
    if (e.elapsed_ms == 0 && e.prev_eased == 0 && e.duration_ms == 0) e.duration_ms = initial_duration(s, rng);

    // Instant steps chain with what follows them in the same frame; a jump ends the frame.
    switch (s.kind()) {
      case ActionStepKind::PlaySe: {
        const auto& p = std::get<st::PlaySe>(s.params);
        ActionCommand c = command(cmd::PlaySe{p.sound_slot, p.fade_in_ms}, s.target);
        c.c1 = s.b1;
        out.push_back(c);
        if (!advance(e, rng) && !e.looping) return;
        continue;
      }
      case ActionStepKind::SelectCell: {
        const auto& p = std::get<st::SelectCell>(s.params);
        out.push_back(command(cmd::SelectCell{p.column, p.row}, s.target));
        if (!advance(e, rng) && !e.looping) return;
        continue;
      }
      case ActionStepKind::SetClip: {
        const auto& p = std::get<st::SetClip>(s.params);
        out.push_back(command(cmd::SetSourceClip{p.x, p.y, p.width, p.height}, s.target));
        if (!advance(e, rng) && !e.looping) return;
        continue;
      }
      case ActionStepKind::Jump: {
        if (finish) {
          stop(e);
          return;
        }
        e.step_index = std::min<std::uint64_t>(std::get<st::Jump>(s.params).to_step, e.steps.size());
        e.elapsed_ms = 0;
        e.prev_eased = 0;
        e.duration_ms = e.step_index < e.steps.size() ? initial_duration(e.steps[e.step_index], rng) : 0;
        return;
      }
      default: break;
    }

    // Timed steps.
    const double d = e.duration_ms;
    if (finish) {
      e.elapsed_ms = d;
    } else if (d != 0) {
      e.elapsed_ms += dt_ms;
    } else {
      e.elapsed_ms = 0;
    }
    const float p = d == 0 ? 1.0f : static_cast<float>(std::min(1.0, std::max(0.0, e.elapsed_ms / d)));
    const float eased = p <= 0 ? 0.0f : p >= 1 ? 1.0f : ease(static_cast<Easing>(s.b1), p);
    const float prev = e.prev_eased;
    const std::uint32_t t = s.target;
    switch (s.kind()) {
      case ActionStepKind::MoveBy: {
        const auto& m = std::get<st::MoveBy>(s.params);
        e.prev_eased = eased;
        const float f = eased - prev;
        out.push_back(command(cmd::MoveBy{m.dx * f, m.dy * f, m.dz * f}, t));
        break;
      }
      case ActionStepKind::MoveTo: {
        const auto& m = std::get<st::MoveTo>(s.params);
        e.prev_eased = eased;
        out.push_back(p < 1 ? command(cmd::SetPosition{m.x * eased, m.y * eased}, t)
                            : command(cmd::SetPosition{m.x, m.y}, t));
        break;
      }
      case ActionStepKind::Shake: {
        const auto& k = std::get<st::Shake>(s.params);
        if (p < 1) {
          const float jx = jitter(k.amplitude_x, rng);
          const float jy = jitter(k.amplitude_y, rng);
          out.push_back(command(cmd::SetOffset{jx, jy}, t));
        } else {
          out.push_back(command(cmd::SetOffset{0, 0}, t));
        }
        break;
      }
      case ActionStepKind::Fade: {
        float v = std::get<st::Fade>(s.params).value * p;
        if (s.b1 == 1) v += 255.0f;
        ActionCommand c = command(cmd::SetAlpha{}, t);
        c.c1 = trunc_u8(v);
        out.push_back(c);
        break;
      }
      case ActionStepKind::Wait: break;
      case ActionStepKind::Rotate: {
        const auto& r = std::get<st::Rotate>(s.params);
        out.push_back(command(cmd::SetRotation{round_sat<std::int32_t>(r.rx * eased), round_sat<std::int32_t>(r.ry * eased),
                                               round_sat<std::int32_t>(r.rz * eased)},
                              t));
        break;
      }
      case ActionStepKind::ZoomBy: {
        const float percent = std::get<st::ZoomBy>(s.params).percent;
        e.prev_eased = eased;
        out.push_back(command(cmd::ZoomBy{percent / 100.0f * (eased - prev)}, t));
        break;
      }
      case ActionStepKind::ScaleTo: {
        const auto& k = std::get<st::ScaleTo>(s.params);
        out.push_back(command(cmd::SetScale{1.0f + (k.x_percent / 100.0f - 1.0f) * eased,
                                            1.0f + (k.y_percent / 100.0f - 1.0f) * eased},
                              t));
        break;
      }
      case ActionStepKind::Wave: {
        const auto& w = std::get<st::Wave>(s.params);
        if (p < 1) {
          const auto k = static_cast<std::uint32_t>(trunc_sat<std::int32_t>(p * static_cast<float>(w.speed)));
          const auto base = k + static_cast<std::uint32_t>(w.phase);
          const auto i1 = static_cast<std::int32_t>(base & 511u);
          const auto i2 = static_cast<std::int32_t>((base + 128u) & 511u);
          out.push_back(command(cmd::SetOffset{wave_sin(i1) * w.amplitude_x, wave_sin(i2) * w.amplitude_y}, t));
        } else {
          out.push_back(command(cmd::SetOffset{0, 0}, t));
        }
        break;
      }
      case ActionStepKind::Tone: {
        auto channel = [&](std::uint8_t c) { return trunc_u8(255.0f + (static_cast<float>(c) - 255.0f) * p); };
        ActionCommand c = command(cmd::SetTone{}, t);
        c.c1 = channel(s.b1);
        c.c2 = channel(s.b2);
        c.c3 = channel(s.b3);
        out.push_back(c);
        break;
      }
      case ActionStepKind::Curve: {
        const auto& k = std::get<st::Curve>(s.params);
        float a = (1.0f - p) + (1.0f - p);
        a = a * p;
        const float b = p * p;
        out.push_back(command(cmd::SetPosition{k.control_x * a + k.end_x * b, k.control_y * a + k.end_y * b}, t));
        break;
      }
      default: break;
    }

    // Completion: the next step begins on the next frame (this frame's leftover time is dropped),
    // or at once while finishing.
    if (p < 1) return;
    if (!advance(e, rng) && !e.looping) return;
    if (!finish) return;
  }
}

}  // namespace quibrel
