/*
 * Builds an animation program in memory: the mnemonics append an opcode byte and little-endian
 * 32-bit operands to one code buffer, while labels and the entry point are kept aside until
 * bytes() writes them behind the code. Jumps carry label numbers, not addresses, so a label may be
 * set before or after the code that uses it and nothing is patched. The render mode given at
 * construction decides how many operands some mnemonics take.
 */
#include "quibrel-gfx/ani_assembler.h"

namespace quibrel::test::gfx {

using quibrel::gfx::RenderMode;

void AniAssembler::word(std::uint32_t w) {
  for (int i = 0; i < 4; ++i) code_.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

AniAssembler& AniAssembler::raw(std::uint8_t opcode, std::initializer_list<std::uint32_t> words) {
  code_.push_back(opcode);
  for (std::uint32_t w : words) word(w);
  return *this;
}

AniAssembler& AniAssembler::move(std::int32_t dx, std::int32_t dy, std::int32_t dz, std::uint32_t time,
                                 unsigned easing) {
  // The easing selects the opcode and is not written as an operand. The mask keeps the index
  // within the four entries, so 5 acts like 1 and gives 0x0E.
  static const std::uint8_t ops[4] = {0x00, 0x0E, 0x0F, 0x12};
  const std::uint8_t op = ops[easing & 3];
  if (mode_ == RenderMode::Legacy2D) {
    return raw(op, {static_cast<std::uint32_t>(dx), static_cast<std::uint32_t>(dy), time});
  }
  return raw(op, {static_cast<std::uint32_t>(dx), static_cast<std::uint32_t>(dy), static_cast<std::uint32_t>(dz), time});
}

AniAssembler& AniAssembler::move_to(std::uint32_t flags, std::int32_t x, std::int32_t y, std::int32_t z,
                                    std::uint32_t time) {
  if (mode_ == RenderMode::Legacy2D) {
    return raw(0x11, {flags, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), time});
  }
  return raw(0x11, {flags, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(z),
                    time});
}

AniAssembler& AniAssembler::scale(std::int32_t amount, std::uint32_t time) {
  return raw(0x02, {static_cast<std::uint32_t>(amount), time});
}
AniAssembler& AniAssembler::alpha(std::int32_t amount, std::uint32_t time) {
  return raw(0x03, {static_cast<std::uint32_t>(amount), time});
}
AniAssembler& AniAssembler::colour(std::int32_t dr, std::int32_t dg, std::int32_t db, std::uint32_t time) {
  return raw(0x04, {static_cast<std::uint32_t>(dr), static_cast<std::uint32_t>(dg), static_cast<std::uint32_t>(db), time});
}
AniAssembler& AniAssembler::rotate(std::uint32_t rx, std::uint32_t ry, std::uint32_t rz) {
  if (mode_ == RenderMode::Legacy2D) return raw(0x07, {rz});
  return raw(0x07, {rx, ry, rz});
}
AniAssembler& AniAssembler::clip(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return raw(0x0D, {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(w),
                    static_cast<std::uint32_t>(h)});
}
AniAssembler& AniAssembler::stepping(std::int32_t distance, std::int32_t angle, std::uint32_t step_time) {
  return raw(0x14, {static_cast<std::uint32_t>(distance), static_cast<std::uint32_t>(angle), step_time});
}
AniAssembler& AniAssembler::oscillate(bool commit, std::int32_t a0, std::int32_t a1, std::int32_t r0, std::int32_t r1,
                                      std::int32_t da0, std::int32_t da1, std::int32_t dr0, std::int32_t dr1,
                                      std::uint32_t time) {
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  return raw(commit ? 0x15 : 0x16, {u(a0), u(a1), u(r0), u(r1), u(da0), u(da1), u(dr0), u(dr1), time});
}

AniAssembler& AniAssembler::label_at(std::uint32_t k, std::uint32_t pc) {
  labels_[k] = pc;
  return *this;
}

// Works on a copy of the code, so the program can be extended afterwards and bytes() called again.
std::vector<std::uint8_t> AniAssembler::bytes() const {
  std::vector<std::uint8_t> out = code_;
  // The map is ordered, so its last key is the highest label and sets the table size. With labels
  // 0 and 2 there are three slots, and the unset label 1 points to 0.
  const std::uint32_t n = labels_.empty() ? 1 : labels_.rbegin()->first + 1;
  // Slots from label n - 1 down to label 0.
  for (std::uint32_t k = n; k-- > 0;) {
    const auto it = labels_.find(k);
    const std::uint32_t target = it == labels_.end() ? 0 : it->second;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(target >> (8 * i)));
  }
  // These four bytes and the entry word have a fixed size, so label k can be found by counting
  // back from the end.
  for (int i = 0; i < 4; ++i) out.push_back(0);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(entry_ >> (8 * i)));
  return out;
}

// Only the additive step is stored in state. The mixing runs on a copy, so the next call continues
// from the unmixed counter.
std::uint64_t reference_splitmix64(std::uint64_t& state) {
  state = state + 0x9E3779B97F4A7C15ull;
  std::uint64_t result = state;
  result = (result ^ (result >> 30)) * 0xBF58476D1CE4E5B9ull;
  result = (result ^ (result >> 27)) * 0x94D049BB133111EBull;
  return result ^ (result >> 31);
}

}  // namespace quibrel::test::gfx
