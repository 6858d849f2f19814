/*
 * Decodes and runs small bytecode animation programs. AniProgram::parse checks a buffer up to its
 * first Stop and keeps a copy; an AniInstance then runs one or more threads over it. Each call of
 * step first advances the running effects and then lets the threads execute instructions, which
 * add new effects. Unfinished effects write to the move_ values, rebuilt in each step, and
 * finished ones add their result once to the base_ values; the shown offset, scale and colour are
 * the sums of both.
 */
#include "quibrel-gfx/ani.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quibrel-core/random.h"
#include "quibrel-core/rounding.h"

namespace quibrel::gfx {

namespace {

// Maps an opcode byte to its instruction kind and operand count. The default kind of -1 makes
// entries that the table leaves unset invalid.
struct OpcodeForm {
  std::int8_t kind = -1;     // -1: invalid opcode
  std::uint8_t modern = 0;   // operand words under Modern3D
  std::uint8_t legacy = 0;   // under Legacy2D
};

constexpr std::array<OpcodeForm, 256> make_opcode_table() {
  std::array<OpcodeForm, 256> t{};
  auto set = [&](unsigned op, int kind, unsigned m, unsigned l) {
    t[op] = OpcodeForm{static_cast<std::int8_t>(kind), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(l)};
  };
  set(0x00, 0, 4, 3);
  set(0x01, 1, 1, 1);
  set(0x02, 2, 2, 2);
  set(0x03, 3, 2, 2);
  set(0x04, 4, 4, 4);
  set(0x07, 5, 3, 1);
  set(0x08, 6, 2, 2);
  set(0x0A, 7, 1, 1);
  set(0x0B, 8, 2, 2);
  set(0x0C, 9, 2, 2);
  set(0x0D, 10, 4, 4);
  set(0x0E, 11, 4, 3);
  set(0x0F, 12, 4, 3);
  set(0x11, 13, 5, 4);
  set(0x12, 14, 4, 3);
  set(0x13, 15, 0, 0);
  set(0x14, 16, 3, 3);
  set(0x15, 17, 9, 9);
  set(0x16, 18, 9, 9);
  set(0xFC, 19, 0, 0);
  set(0xFD, 20, 0, 0);
  set(0xFE, 21, 1, 1);
  set(0xFF, 22, 0, 0);
  return t;
}

constexpr std::array<OpcodeForm, 256> kOpcodes = make_opcode_table();

// Adds modulo 2^32 through unsigned values, since signed overflow would be undefined.
std::int32_t wrap_add(std::int32_t a, std::int64_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t trunc_i32(float v) noexcept { return trunc_sat<std::int32_t>(v); }

// Stops at the maximum instead of wrapping, because a wrapped elapsed time would make an old
// effect look new.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

std::uint8_t clamp_byte(std::int64_t v) noexcept { return clamp_u8(v); }

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

}  // namespace

// Reads a little-endian word at any alignment. The offset is 64 bits wide, so adding 4 to a 32-bit
// position cannot wrap past the check.
Result<std::uint32_t> read_ani_u32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  if (offset + 4 > bytes.size()) {
    return CoreError::invalid_script("ani", fmt::format("unexpected EOF reading u32 at offset 0x{:X}", offset));
  }
  const std::uint8_t* p = bytes.data() + offset;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Walks straight from the entry to the first Stop without following jumps. Labels met on the way
// are checked for range only, so code at their targets may still fail to decode when it runs.
Result<AniProgram> AniProgram::parse(std::span<const std::uint8_t> bytes, RenderMode mode) {
  const std::uint64_t size = bytes.size();
  if (size <= 4) return CoreError::invalid_script("AniProgram::parse", fmt::format(".ani buffer too small ({} < 5)", size));
  // The last four bytes hold the entry position, which is why code has to lie below size - 4.
  QBR_ASSIGN(const std::uint32_t entry, read_ani_u32(bytes, size - 4));
  if (entry >= size - 4) {
    return CoreError::invalid_script("AniProgram::parse",
                                     fmt::format("entry_pc 0x{:X} out of bounds for {} bytes", entry, size));
  }
  AniProgram p;
  p.bytes_.assign(bytes.begin(), bytes.end());
  p.entry_ = entry;
  p.mode_ = mode;
  std::uint64_t pc = entry;
  while (pc < size - 4) {
    QBR_ASSIGN(const AniInstruction ins, p.decode_at(static_cast<std::uint32_t>(pc)));
    pc = ins.next;
    if (ins.kind == 7) {
      QBR_TRY(p.resolve_label(ins.ops[0]));
    } else if (ins.kind == 8) {
      QBR_TRY(p.resolve_label(ins.ops[1]));
    } else if (ins.kind == 22) {
      // Bytes between the Stop and the entry word: 40 bytes with pc = 20 after the Stop leave 16.
      const std::int64_t rem = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(pc) - 4;
      // A remainder that is not a multiple of 4 is accepted only if an instruction decodes right
      // after the Stop.
      if (rem > 3 && (rem % 4 == 0 || p.decode_at(static_cast<std::uint32_t>(pc)))) return p;
      return CoreError::invalid_script("AniProgram::parse",
                                       fmt::format("trailer alignment mismatch after Stop at 0x{:X} (rem={}) for {}",
                                                   pc, rem, render_mode_name(mode)));
    }
  }
  return CoreError::invalid_script("AniProgram::parse",
                                   fmt::format("missing 0xFF Stop opcode for {}", render_mode_name(mode)));
}

// Decodes one instruction and brings Legacy2D operands into the Modern3D layout, so run_thread
// needs no knowledge of the mode.
Result<AniInstruction> AniProgram::decode_at(std::uint32_t pc) const {
  const std::uint64_t size = bytes_.size();
  const std::uint64_t limit = size < 4 ? 0 : size - 4;
  if (pc >= limit) return CoreError::invalid_script("AniProgram::decode_at", fmt::format("pc 0x{:X} out of bounds", pc));
  const std::uint8_t op = bytes_[pc];
  const OpcodeForm& f = kOpcodes[op];
  if (f.kind < 0) {
    return CoreError::invalid_script("AniProgram::decode_at",
                                     fmt::format("unknown .ani opcode 0x{:02X} at pc=0x{:X}", op, pc));
  }
  AniInstruction ins;
  ins.kind = static_cast<std::uint8_t>(f.kind);
  const unsigned words = mode_ == RenderMode::Legacy2D ? f.legacy : f.modern;
  std::array<std::uint32_t, 9> raw{};
  for (unsigned i = 0; i < words; ++i) {
    QBR_ASSIGN(raw[i], read_ani_u32(bytes_, std::uint64_t{pc} + 1 + 4 * i));
  }
  // Legacy forms leave out a component, which is 0: dz of the moves, z of the move-to, rx and ry.
  if (mode_ == RenderMode::Legacy2D && words != f.modern) {
    // The cases cover the kinds whose two operand counts differ in the table; a new one of that
    // sort needs its own case here.
    switch (ins.kind) {
      case 0: case 11: case 12: case 14:  // dx, dy, time -> dx, dy, 0, time
        ins.ops = {raw[0], raw[1], 0, raw[2]};
        break;
      case 13:  // flags, x, y, time -> flags, x, y, 0, time
        ins.ops = {raw[0], raw[1], raw[2], 0, raw[3]};
        break;
      case 5:  // rz -> 0, 0, rz
        ins.ops = {0, 0, raw[0]};
        break;
      default:
        ins.ops = raw;
    }
  } else {
    ins.ops = raw;
  }
  // One opcode byte plus the operand words: opcode 0x00 takes 17 bytes under Modern3D and 13 under
  // Legacy2D.
  ins.next = pc + 1 + 4 * words;
  return ins;
}

// Labels are stored backwards from the end: in a 100-byte buffer, label 2 is read at 100 - 12 - 8
// = 80.
Result<std::uint32_t> AniProgram::resolve_label(std::uint32_t label) const {
  const std::uint64_t size = bytes_.size();
  // Checked first because the subtraction below is unsigned and would wrap for a large label.
  if (size < 4 * std::uint64_t{label} + 12) {
    return CoreError::invalid_script("AniProgram::resolve_label",
                                     fmt::format("label_id {} exceeds .ani buffer size {}", label, size));
  }
  QBR_ASSIGN(const std::uint32_t target, read_ani_u32(bytes_, size - 12 - 4 * std::uint64_t{label}));
  if (target >= size - 4) {
    return CoreError::invalid_script("AniProgram::resolve_label",
                                     fmt::format("label {} target pc 0x{:X} out of bounds", label, target));
  }
  return target;
}

// Maps progress 0..1 to eased progress. Easing 1 starts slowly (0.5 gives about 0.17), 2 starts
// fast (0.5 gives about 0.76), 3 is a quarter sine wave, and other values are linear.
float ani_ease(std::uint8_t easing, float x) noexcept {
  switch (easing) {
    case 1:
      if (x >= 1.0f) return 1.0f;
      if (x <= 0.0f) return 0.0f;
      // The floor of 1e-7 keeps the logarithm finite, and the clamp cuts the curve off at 1
      // shortly before x gets there.
      return std::clamp(-0.55f * std::log10(std::max(1.0f - x, 1e-7f)), 0.0f, 1.0f);
    case 2:
      if (x <= 0.0f) return 0.0f;
      if (x >= 1.0f) return 1.0f;
      return 1.0f - std::clamp(-0.8f * std::log10(std::max(x, 1e-7f)), 0.0f, 1.0f);
    case 3:
      return std::clamp(std::sin(x * std::numbers::pi_v<float> / 2.0f), 0.0f, 1.0f);
    default:
      return x;
  }
}

// Creates thread 0 at the entry position. A seed of 0 is replaced by QBR_SEED.
AniInstance::AniInstance(std::shared_ptr<const AniProgram> prog, std::uint64_t seed)
    : program(std::move(prog)), rng(seed == 0 ? QBR_SEED : seed) {
  AniThread t;
  t.id = 0;
  t.pc = program ? program->entry() : 0;
  t.flag = true;
  t.state = AniThread::Running;
  // A program that opens with opcode 0xFC starts Idle. Such a thread still executes, but pauses
  // for a step at opcode 0xFD.
  if (program && t.pc < program->bytes().size() && program->bytes()[t.pc] == 0xFC) t.state = AniThread::Idle;
  threads.push_back(std::move(t));
}

bool AniInstance::alive() const noexcept {
  for (const AniThread& t : threads) {
    // A finished thread still counts while its effects run on.
    if (t.state != AniThread::Finished || !t.effects.empty()) return true;
  }
  return false;
}

std::int32_t AniInstance::offset_x() const noexcept { return wrap_add(base_x, move_x); }
std::int32_t AniInstance::offset_y() const noexcept { return wrap_add(base_y, move_y); }
float AniInstance::scale() const noexcept { return std::max(0.0f, base_scale + move_scale); }
std::uint8_t AniInstance::alpha() const noexcept { return clamp_byte(std::int64_t{base_alpha} + move_alpha); }
Rgba8 AniInstance::colour() const noexcept {
  return {clamp_byte(std::int64_t{base_r} + move_r), clamp_byte(std::int64_t{base_g} + move_g),
          clamp_byte(std::int64_t{base_b} + move_b), alpha()};
}

// Progress is computed from the elapsed time, not added up frame by frame, so rounding does not
// build up. A linear move of 100 over 200 ms puts 25 into move_x at 50 ms, and at 200 ms adds 100
// to base_x and is removed.
void AniInstance::run_effects(std::uint32_t dt) {
  for (AniThread& t : threads) {
    // In place: the kept effects move down over the finished ones.
    std::size_t kept = 0;
    for (std::size_t r = 0; r < t.effects.size(); ++r) {
      AniEffect& e = t.effects[r];
      // kept never exceeds r, so the copy cannot overwrite an effect that has not been handled
      // yet. Changes to e must be made before the call, since it copies e as it stands.
      auto keep = [&] {
        if (kept != r) t.effects[kept] = e;
        ++kept;
      };
      std::uint32_t el = sat_add(e.elapsed, dt);
      if (e.type == AniEffect::Stepping) {
        // A long frame may take several steps, and the time left over counts towards the next one.
        // This ends because run_thread sets step_time to at least 1.
        while (el >= e.step_time && e.steps_left > 0) {
          e.travelled_x += e.step_x;
          e.travelled_y += e.step_y;
          el -= e.step_time;
          --e.steps_left;
        }
        if (e.steps_left > 0) {
          move_x = wrap_add(move_x, trunc_i32(e.travelled_x));
          move_y = wrap_add(move_y, trunc_i32(e.travelled_y));
          e.elapsed = el;
          keep();
        } else {
          // Commits the rounded total, not the summed steps, so float error in the steps does not
          // last.
          base_x = wrap_add(base_x, e.v[0]);
          base_y = wrap_add(base_y, e.v[1]);
        }
        continue;
      }
      const bool done = el >= e.duration;
      // The division relies on a duration of at least 1, which run_thread ensures for the effects
      // it creates.
      const float x = std::min(1.0f, static_cast<float>(std::min(el, e.duration)) / static_cast<float>(e.duration));
      std::int32_t *tx, *ty, *tz;
      float* ts;
      std::int32_t *ta, *tr, *tg, *tb;
      if (done) {
        // A finished effect writes to the lasting values, others to the ones that step clears.
        tx = &base_x, ty = &base_y, tz = &base_z, ts = &base_scale, ta = &base_alpha, tr = &base_r, tg = &base_g,
        tb = &base_b;
      } else {
        tx = &move_x, ty = &move_y, tz = &move_z, ts = &move_scale, ta = &move_alpha, tr = &move_r, tg = &move_g,
        tb = &move_b;
      }
      switch (e.type) {
        case AniEffect::Move: {
          const float p = ani_ease(e.easing, x);
          *tx = wrap_add(*tx, trunc_i32(static_cast<float>(e.v[0]) * p));
          *ty = wrap_add(*ty, trunc_i32(static_cast<float>(e.v[1]) * p));
          *tz = wrap_add(*tz, trunc_i32(static_cast<float>(e.v[2]) * p));
          break;
        }
        case AniEffect::Scale:
          *ts += static_cast<float>(e.v[0]) * x / 100.0f;
          break;
        case AniEffect::Alpha:
          *ta = wrap_add(*ta, trunc_i32(static_cast<float>(e.v[0]) * x));
          break;
        case AniEffect::Colour:
          *tr = wrap_add(*tr, trunc_i32(static_cast<float>(e.v[0]) * x));
          *tg = wrap_add(*tg, trunc_i32(static_cast<float>(e.v[1]) * x));
          *tb = wrap_add(*tb, trunc_i32(static_cast<float>(e.v[2]) * x));
          break;
        case AniEffect::Oscillation: {
          // Angles count 512 to a full turn, and the mask also wraps negative ones: -1 becomes
          // 511.
          const std::int64_t a = (std::int64_t{e.v[0]} + trunc_i32(static_cast<float>(e.v[4]) * x)) & 511;
          const std::int64_t b = (std::int64_t{e.v[1]} + trunc_i32(static_cast<float>(e.v[5]) * x)) & 511;
          const std::int64_t ra = std::int64_t{e.v[2]} + trunc_i32(static_cast<float>(e.v[6]) * x);
          const std::int64_t rb = std::int64_t{e.v[3]} + trunc_i32(static_cast<float>(e.v[7]) * x);
          const std::int32_t ox = trunc_i32(std::sin(static_cast<float>(a) * kTwoPi / 512.0f) * static_cast<float>(ra));
          const std::int32_t oy =
              trunc_i32(std::sin(static_cast<float>((b + 128) & 511) * kTwoPi / 512.0f) * static_cast<float>(rb));
          // Without commit the last offset is discarded, so the picture returns to where it was.
          if (!done || e.commit) {
            *tx = wrap_add(*tx, ox);
            *ty = wrap_add(*ty, oy);
          }
          break;
        }
        case AniEffect::Wait:
        case AniEffect::Stepping:
          break;
      }
      if (!done) {
        e.elapsed = std::min(el, e.duration);
        keep();
      }
    }
    t.effects.resize(kept);
    if (t.state == AniThread::Waiting) {
      const bool blocked = std::any_of(t.effects.begin(), t.effects.end(), [](const AniEffect& e) {
        return e.type == AniEffect::Wait || e.type == AniEffect::Stepping;
      });
      // Only Wait and Stepping hold a thread back; moves and fades continue alongside its next
      // instructions.
      if (!blocked) t.state = AniThread::Running;
    }
  }
}

// Beyond either limit an effect is dropped, with a warning text made only for the first. Blocking
// effects are exempt, because losing a wait would let the thread run on too early.
void AniInstance::add_effect(AniThread& t, const AniEffect& e) {
  const bool blocking = e.type == AniEffect::Wait || e.type == AniEffect::Stepping;
  if (!blocking && (t.effects.size() >= kMaxEffectsPerThread || live_effects_ >= kMaxEffectsPerInstance)) {
    if (!warned_) {
      warned_ = true;
      warning_ = fmt::format("animation effects dropped: thread {} holds {} and the program {} live effects "
                             "(limits {} and {})", t.id, t.effects.size(), live_effects_, kMaxEffectsPerThread,
                             kMaxEffectsPerInstance);
    }
    return;
  }
  t.effects.push_back(e);
  // Counted at once, so the instance limit also holds for threads that run later in the same step.
  ++live_effects_;
}

// Executes until the thread waits, ends or has used its instruction budget. In the last case pc
// and state are kept and the next step continues there, so a jump loop without a wait cannot hang.
// Thread starts are only collected: appending to threads here could invalidate t.
void AniInstance::run_thread(AniThread& t, std::vector<std::pair<std::uint32_t, std::uint32_t>>& starts) {
  auto wait = [&](std::uint32_t time) {
    // A wait of zero does not pause; execution goes straight on.
    if (time == 0) return false;
    AniEffect e;
    e.type = AniEffect::Wait;
    e.duration = time;
    add_effect(t, e);
    t.state = AniThread::Waiting;
    return true;
  };
  auto start_move = [&](std::uint8_t easing, std::int32_t dx, std::int32_t dy, std::int32_t dz, std::uint32_t time) {
    AniEffect e;
    e.type = AniEffect::Move;
    e.easing = easing;
    e.v[0] = dx, e.v[1] = dy, e.v[2] = dz;
    e.duration = std::max<std::uint32_t>(time, 1);
    add_effect(t, e);
  };
  for (unsigned n = 0; n < kInstructionsPerStep; ++n) {
    auto decoded = program->decode_at(t.pc);
    if (!decoded) {
      t.state = AniThread::Finished;
      return;
    }
    const AniInstruction& ins = *decoded;
    const auto& o = ins.ops;
    auto s32 = [&](int i) { return static_cast<std::int32_t>(o[static_cast<std::size_t>(i)]); };
    // Advanced before the instruction acts, so a wait resumes behind itself and a jump can simply
    // overwrite it.
    t.pc = ins.next;
    switch (ins.kind) {
      case 0:
        start_move(0, s32(0), s32(1), s32(2), o[3]);
        break;
      case 11:
        start_move(1, s32(0), s32(1), s32(2), o[3]);
        break;
      case 12:
        start_move(2, s32(0), s32(1), s32(2), o[3]);
        break;
      case 14:
        start_move(3, s32(0), s32(1), s32(2), o[3]);
        break;
      case 13: {
        const std::uint32_t flags = o[0];
        // When several bits are set, 2 comes before 1 and 1 before 4, so flags of 3 select easing
        // 2.
        const std::uint8_t easing = (flags & 2) ? 2 : (flags & 1) ? 1 : (flags & 4) ? 3 : 0;
        // Turns an absolute target into a distance from the current offset: target 120 with base_x
        // 100 and move_x -30 gives 50.
        start_move(easing, wrap_add(s32(1), -std::int64_t{wrap_add(base_x, move_x)}),
                   wrap_add(s32(2), -std::int64_t{wrap_add(base_y, move_y)}),
                   wrap_add(s32(3), -std::int64_t{wrap_add(base_z, move_z)}), o[4]);
        break;
      }
      case 2:
      case 3: {
        AniEffect e;
        e.type = ins.kind == 2 ? AniEffect::Scale : AniEffect::Alpha;
        e.v[0] = s32(0);
        e.duration = std::max<std::uint32_t>(o[1], 1);
        add_effect(t, e);
        break;
      }
      case 4: {
        AniEffect e;
        e.type = AniEffect::Colour;
        e.v[0] = s32(0), e.v[1] = s32(1), e.v[2] = s32(2);
        e.duration = std::max<std::uint32_t>(o[3], 1);
        add_effect(t, e);
        break;
      }
      case 5:
        // Takes effect at once, without a duration. Unsigned wrapping makes negative turns work:
        // 10 plus -20 gives 502.
        rot_x = (rot_x + o[0]) & 511;
        rot_y = (rot_y + o[1]) & 511;
        rot_z = (rot_z + o[2]) & 511;
        break;
      case 1:
      case 21:
        if (wait(o[0])) return;
        break;
      case 6: {
        const std::uint32_t lo = o[0], hi = o[1];
        std::uint32_t time = lo;
        // The upper bound is exclusive: 100 and 200 give 100 to 199. No random number is drawn
        // when the range is empty.
        if (hi > lo) time = lo + next_u32(rng) % (hi - lo);
        if (wait(time)) return;
        break;
      }
      case 7: {
        auto target = program->resolve_label(o[0]);
        if (!target) {
          // A jump without a valid target ends the thread, whereas a thread start without one is
          // merely ignored.
          t.state = AniThread::Finished;
          return;
        }
        t.pc = *target;
        break;
      }
      case 8:
        if (auto target = program->resolve_label(o[1])) starts.emplace_back(o[0], *target);
        break;
      case 9:
        cell_pick = std::make_pair(o[0], o[1]);
        break;
      case 10:
        clip_pick = AniRect{s32(0), s32(1), std::max(s32(2), 0), std::max(s32(3), 0)};
        break;
      case 15:
        t.flag = false;
        break;
      case 16: {
        const std::int32_t distance = s32(0);
        const float angle = static_cast<float>(s32(1)) * 0.017453292f;
        const float sn = std::sin(angle), cs = std::cos(angle);
        AniEffect e;
        e.type = AniEffect::Stepping;
        // The full displacement, added to the base when the last step is done. Distance 100 at
        // angle 0 with a step time of 10 makes 100 steps of 1 over 1000 ms.
        e.v[0] = round_sat<std::int32_t>(static_cast<float>(distance) * cs);
        e.v[1] = round_sat<std::int32_t>(static_cast<float>(distance) * sn);
        const float sign = distance > 0 ? 1.0f : (distance < 0 ? -1.0f : 0.0f);
        e.step_x = sign * cs;
        e.step_y = sign * sn;
        const std::uint64_t mag = static_cast<std::uint64_t>(std::llabs(std::int64_t{distance}));
        // A distance of 0 still takes one step, so the thread waits for one step time without
        // moving.
        e.steps_left = static_cast<std::uint32_t>(std::max<std::uint64_t>(mag, 1));
        e.step_time = std::max<std::uint32_t>(o[2], 1);
        e.duration = 1;
        add_effect(t, e);
        t.state = AniThread::Waiting;
        return;
      }
      case 17:
      case 18: {
        AniEffect e;
        e.type = AniEffect::Oscillation;
        // Kind 17 keeps the final offset of the oscillation, and kind 18 lets it go.
        e.commit = ins.kind == 17;
        for (int i = 0; i < 8; ++i) e.v[static_cast<std::size_t>(i)] = s32(i);
        e.duration = std::max<std::uint32_t>(o[8], 1);
        add_effect(t, e);
        break;
      }
      case 19:
        // Has no effect when executed; the opcode matters only to the constructor, as the first
        // one of the program.
        break;
      case 20:
        if (t.state == AniThread::Idle) {
          // The thread resumes behind this instruction in the next step.
          t.state = AniThread::Running;
          return;
        }
        break;
      case 22:
        t.state = AniThread::Finished;
        return;
      default:
        break;
    }
  }
}

void AniInstance::step(std::uint32_t dt_ms) {
  // Cleared first because run_effects adds to these values; otherwise offsets from earlier steps
  // would pile up.
  move_x = move_y = move_z = 0;
  move_scale = 0.0f;
  move_alpha = move_r = move_g = move_b = 0;
  run_effects(dt_ms);
  if (!program) return;
  // Recounted because run_effects has just removed the finished effects.
  live_effects_ = 0;
  for (const AniThread& t : threads) live_effects_ += t.effects.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> starts;
  const std::size_t count = threads.size();
  for (std::size_t i = 0; i < count; ++i) {
    AniThread& t = threads[i];
    // Waiting threads are skipped until run_effects sets them running again.
    if (t.state == AniThread::Idle || t.state == AniThread::Running) run_thread(t, starts);
  }
  // Applied after the loop, so a started thread executes its first instruction in the next step.
  // If one id is started twice, the later target wins.
  for (const auto& start : starts) {
    const std::uint32_t id = start.first, target = start.second;
    auto it = std::find_if(threads.begin(), threads.end(), [id](const AniThread& t) { return t.id == id; });
    if (it != threads.end()) {
      it->pc = target;
      it->state = AniThread::Running;
      // Restarting a thread drops its unfinished effects, and what they had moved so far never
      // reaches the base values.
      it->effects.clear();
    } else {
      AniThread t;
      t.id = id;
      t.pc = target;
      t.flag = true;
      t.state = AniThread::Running;
      threads.push_back(std::move(t));
    }
  }
}

}  // namespace quibrel::gfx
