// Animation programs (.ani byte code) and the interpreter that runs them on a sprite.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-gfx/compositor.h"

namespace quibrel::gfx {

struct AniInstruction {
  std::uint8_t kind = 0;  // 0..22
  std::array<std::uint32_t, 9> ops{};
  std::uint32_t next = 0;
};

// The little-endian u32 at `offset`, or InvalidScript ("ani") past the end.
Result<std::uint32_t> read_ani_u32(std::span<const std::uint8_t> bytes, std::uint64_t offset);

class AniProgram {
 public:
  static Result<AniProgram> parse(std::span<const std::uint8_t> bytes, RenderMode mode);

  Result<AniInstruction> decode_at(std::uint32_t pc) const;
  Result<std::uint32_t> resolve_label(std::uint32_t label) const;

  std::uint32_t entry() const noexcept { return entry_; }
  RenderMode render_mode() const noexcept { return mode_; }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t entry_ = 0;
  RenderMode mode_ = RenderMode::Modern3D;
};

// Easing curves of the move effects (0 linear, 1 and 2 logarithmic, 3 sine) at x in 0..1.
float ani_ease(std::uint8_t easing, float x) noexcept;

struct AniEffect {
  enum Type : std::uint8_t { Move = 0, Scale = 1, Alpha = 2, Colour = 3, Stepping = 4, Oscillation = 5, Wait = 6 };
  Type type = Wait;
  std::uint8_t easing = 0;
  bool commit = false;
  // move: dx, dy, dz; scale / alpha: amount; colour: dr, dg, db; stepping: final dx, dy;
  // oscillation: a0, a1, r0, r1, da0, da1, dr0, dr1.
  std::array<std::int32_t, 8> v{};
  // stepping: travelled x, y and the step vector.
  float travelled_x = 0, travelled_y = 0, step_x = 0, step_y = 0;
  std::uint32_t step_time = 0;
  std::uint32_t steps_left = 0;
  std::uint32_t elapsed = 0;
  std::uint32_t duration = 1;
};

struct AniThread {
  enum State : std::uint8_t { Idle = 0, Running = 1, Waiting = 2, Finished = 3 };
  std::vector<AniEffect> effects;
  std::uint32_t id = 0;
  std::uint32_t pc = 0;
  bool flag = true;
  State state = Running;
};

struct AniRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const AniRect&) const = default;
};

class AniInstance {
 public:
  static constexpr unsigned kInstructionsPerStep = 256;
  // Live effects a thread and the whole instance may hold: a program that keeps starting
  // effects which never end would otherwise grow without bound and slow every step. Further
  // moves, fades, tints, scales and oscillations are dropped (with one warning for the
  // instance); waits and stepping are always kept, since a thread holds at most one of them.
  static constexpr std::size_t kMaxEffectsPerThread = 256;
  static constexpr std::size_t kMaxEffectsPerInstance = 4096;

  AniInstance(std::shared_ptr<const AniProgram> program, std::uint64_t seed);

  void step(std::uint32_t dt_ms);
  // Worth stepping: a thread is not finished or still has effects.
  bool alive() const noexcept;

  std::optional<std::pair<std::uint32_t, std::uint32_t>> take_cell_pick() { return std::exchange(cell_pick, {}); }
  std::optional<AniRect> take_clip_pick() { return std::exchange(clip_pick, {}); }
  // Once per instance, the first time an effect was dropped at the limits.
  std::optional<std::string> take_warning() { return std::exchange(warning_, {}); }

  // What the compositor draws.
  std::int32_t offset_x() const noexcept;
  std::int32_t offset_y() const noexcept;
  float scale() const noexcept;
  std::uint8_t alpha() const noexcept;
  Rgba8 colour() const noexcept;  // r, g, b and the alpha
  std::uint32_t rotation() const noexcept { return rot_z; }

  std::vector<AniThread> threads;
  std::shared_ptr<const AniProgram> program;
  std::uint64_t rng = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> cell_pick;
  std::optional<AniRect> clip_pick;
  std::int32_t base_x = 0, base_y = 0, base_z = 0;
  std::int32_t move_x = 0, move_y = 0, move_z = 0;
  float base_scale = 1.0f;
  float move_scale = 0.0f;
  std::int32_t base_alpha = 255;
  std::int32_t move_alpha = 0;
  std::int32_t base_r = 255, base_g = 255, base_b = 255;
  std::int32_t move_r = 0, move_g = 0, move_b = 0;
  std::uint32_t rot_x = 0, rot_y = 0, rot_z = 0;

 private:
  void run_effects(std::uint32_t dt_ms);
  void run_thread(AniThread& t, std::vector<std::pair<std::uint32_t, std::uint32_t>>& starts);
  // Appends `e` to the thread's list unless a limit is reached (see kMaxEffectsPerThread).
  void add_effect(AniThread& t, const AniEffect& e);

  std::size_t live_effects_ = 0;  // over all threads, counted at the start of each step
  bool warned_ = false;
  std::optional<std::string> warning_;
};

}  // namespace quibrel::gfx
