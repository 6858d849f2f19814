// The bytecode instruction encoding.
//
// Each instruction starts with one LE 32-bit opcode word: bits 0-7 the opcode, bits 8-11, 12-15
// and 16-19 the kinds of operands 1-3, all other bits zero. One value word follows per operand.
// SYSCALL instead carries its id word (group << 16 | number) and, from Era1 on, an argc word
// (kArgcFromCatalogue = use the catalogue): 8 bytes in Era0, 12 later.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quibrel-script/script_era.h"

namespace quibrel {

enum class Opcode : std::uint8_t {
  Nop = 0,
  End,
  Mov,
  Push,
  Pop,
  Arg,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  And,
  Or,
  Xor,
  Shl,
  Shr,
  Neg,
  Not,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Jmp,
  Jz,
  Jnz,
  Call,
  Ret,
  Enter,
  Leave,
  Syscall,
  Sset,
  BgStart,
  BgStop,
};

inline constexpr int kOpcodeCount = static_cast<int>(Opcode::BgStop) + 1;

enum class OperandKind : std::uint8_t {
  Immediate = 0,
  Register = 1,      // r[n], n < 256
  Local = 2,         // l[n], n < 1024
  Global = 3,        // g[n]
  Temp = 4,          // t[n]
  FrameVar = 5,      // f[n] = frame_stack[frame_base + n]
  MemValue = 6,      // m[n] (MEM.DAT)
  Label = 7,         // a POINT.DAT label number
  CodeAddress = 8,   // an offset from the code base
  FrameAddress = 9,  // the number frame_base + n
};

inline constexpr int kOperandKindCount = 10;

// What an operand position accepts.
enum class OperandRole : std::uint8_t {
  Source,       // any kind
  Destination,  // a writable kind: Register .. MemValue
  Target,       // Label or CodeAddress
  Immediate,    // Immediate only
};

inline constexpr std::uint32_t kArgcFromCatalogue = 0xFFFFFFFFu;

struct OpcodeInfo {
  std::string_view name;  // lower-case assembler mnemonic
  std::uint8_t operand_count;
  std::array<OperandRole, 3> roles;
};

const OpcodeInfo& opcode_info(Opcode op) noexcept;
std::optional<Opcode> opcode_from_name(std::string_view name) noexcept;
// Whether an opcode may appear in a program of the era (PUSH/POP from Era1, ARG only in Era0).
bool opcode_allowed_in(Opcode op, ScriptEra era) noexcept;
bool kind_fits_role(OperandKind kind, OperandRole role) noexcept;
bool is_writable_kind(OperandKind kind) noexcept;

struct Operand {
  OperandKind kind = OperandKind::Immediate;
  std::uint32_t value = 0;
  bool operator==(const Operand&) const = default;
};

struct Instruction {
  std::uint32_t offset = 0;  // from the code base
  std::uint32_t size = 0;    // in bytes
  Opcode op = Opcode::Nop;
  std::uint8_t operand_count = 0;
  std::array<Operand, 3> operands{};
  std::uint32_t syscall_id = 0;                 // SYSCALL only
  std::uint32_t argc_word = kArgcFromCatalogue;  // SYSCALL only (Era0: always from the catalogue)
  bool operator==(const Instruction&) const = default;
};

// The size of a SYSCALL instruction in the era.
constexpr std::uint32_t syscall_size(ScriptEra era) noexcept { return era == ScriptEra::Era0 ? 8u : 12u; }

}  // namespace quibrel
