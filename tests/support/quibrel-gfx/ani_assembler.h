// An assembler for .ani animation programs, and an independent SplitMix64 for checking random
// waits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "quibrel-gfx/compositor.h"

namespace quibrel::test::gfx {

class AniAssembler {
 public:
  explicit AniAssembler(quibrel::gfx::RenderMode mode = quibrel::gfx::RenderMode::Modern3D) : mode_(mode) {}

  // Raw: the opcode byte and the operand words exactly as given.
  AniAssembler& raw(std::uint8_t opcode, std::initializer_list<std::uint32_t> words = {});

  // Mnemonics; the forms follow the render mode (Legacy2D drops dz / z / rx, ry).
  AniAssembler& move(std::int32_t dx, std::int32_t dy, std::int32_t dz, std::uint32_t time, unsigned easing = 0);
  AniAssembler& move_to(std::uint32_t flags, std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t time);
  AniAssembler& wait(std::uint32_t time) { return raw(0x01, {time}); }
  AniAssembler& wait_fe(std::uint32_t time) { return raw(0xFE, {time}); }
  AniAssembler& scale(std::int32_t amount, std::uint32_t time);
  AniAssembler& alpha(std::int32_t amount, std::uint32_t time);
  AniAssembler& colour(std::int32_t dr, std::int32_t dg, std::int32_t db, std::uint32_t time);
  AniAssembler& rotate(std::uint32_t rx, std::uint32_t ry, std::uint32_t rz);
  AniAssembler& random_wait(std::uint32_t min, std::uint32_t max) { return raw(0x08, {min, max}); }
  AniAssembler& jump(std::uint32_t label) { return raw(0x0A, {label}); }
  AniAssembler& start(std::uint32_t thread, std::uint32_t label) { return raw(0x0B, {thread, label}); }
  AniAssembler& cell(std::uint32_t x, std::uint32_t y) { return raw(0x0C, {x, y}); }
  AniAssembler& clip(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
  AniAssembler& clear_flag() { return raw(0x13); }
  AniAssembler& stepping(std::int32_t distance, std::int32_t angle, std::uint32_t step_time);
  AniAssembler& oscillate(bool commit, std::int32_t a0, std::int32_t a1, std::int32_t r0, std::int32_t r1,
                          std::int32_t da0, std::int32_t da1, std::int32_t dr0, std::int32_t dr1, std::uint32_t time);
  AniAssembler& idle() { return raw(0xFC); }
  AniAssembler& resume() { return raw(0xFD); }
  AniAssembler& stop() { return raw(0xFF); }

  // Label k points here (or at `pc`).
  AniAssembler& label(std::uint32_t k) { return label_at(k, here()); }
  AniAssembler& label_at(std::uint32_t k, std::uint32_t pc);
  AniAssembler& entry(std::uint32_t pc) {
    entry_ = pc;
    return *this;
  }
  std::uint32_t here() const { return static_cast<std::uint32_t>(code_.size()); }

  // Code, label table (label k at size - 12 - 4k), 4 unread bytes, entry word. At least one
  // label slot is written.
  std::vector<std::uint8_t> bytes() const;

 private:
  void word(std::uint32_t w);
  quibrel::gfx::RenderMode mode_;
  std::vector<std::uint8_t> code_;
  std::map<std::uint32_t, std::uint32_t> labels_;
  std::uint32_t entry_ = 0;
};

// SplitMix64, written from its published description: returns the next 64-bit output.
std::uint64_t reference_splitmix64(std::uint64_t& state);

}  // namespace quibrel::test::gfx
