/*
 * Answers questions about opcodes and operand kinds from one constant table and a few enum
 * comparisons, with no mutable state. The opcode's number is its row in the table, so lookup by
 * opcode is an index and lookup by name is a scan that returns the row number. The era and role
 * checks are independent of each other.
 */
#include "quibrel-script/instruction.h"

namespace quibrel {
namespace {

using R = OperandRole;
constexpr OperandRole S = R::Source, D = R::Destination, T = R::Target, I = R::Immediate;

// Rows must follow the order of Opcode; a missing last row would compile as an empty name with no
// operands. Roles past the operand count are filler. "syscall" has count 0 because its id and argc
// words are not operands.
constexpr OpcodeInfo kOpcodes[kOpcodeCount] = {
    {"nop", 0, {S, S, S}},   {"end", 0, {S, S, S}},    {"mov", 2, {D, S, S}},  {"push", 1, {S, S, S}},
    {"pop", 1, {D, S, S}},   {"arg", 2, {I, S, S}},    {"add", 3, {D, S, S}},  {"sub", 3, {D, S, S}},
    {"mul", 3, {D, S, S}},   {"div", 3, {D, S, S}},    {"mod", 3, {D, S, S}},  {"and", 3, {D, S, S}},
    {"or", 3, {D, S, S}},    {"xor", 3, {D, S, S}},    {"shl", 3, {D, S, S}},  {"shr", 3, {D, S, S}},
    {"neg", 2, {D, S, S}},   {"not", 2, {D, S, S}},    {"eq", 3, {D, S, S}},   {"ne", 3, {D, S, S}},
    {"lt", 3, {D, S, S}},    {"le", 3, {D, S, S}},     {"gt", 3, {D, S, S}},   {"ge", 3, {D, S, S}},
    {"jmp", 1, {T, S, S}},   {"jz", 2, {S, T, S}},     {"jnz", 2, {S, T, S}},  {"call", 1, {T, S, S}},
    {"ret", 0, {S, S, S}},   {"enter", 1, {S, S, S}},  {"leave", 0, {S, S, S}}, {"syscall", 0, {S, S, S}},
    {"sset", 2, {I, S, S}},  {"bgstart", 1, {T, S, S}}, {"bgstop", 0, {S, S, S}},
};

}  // namespace

const OpcodeInfo& opcode_info(Opcode op) noexcept {
  const auto i = static_cast<std::size_t>(op);
  // An opcode byte of 35 or more gets the "nop" row, so a valid reference does not prove a valid
  // opcode.
  return kOpcodes[i < static_cast<std::size_t>(kOpcodeCount) ? i : 0];
}

std::optional<Opcode> opcode_from_name(std::string_view name) noexcept {
  for (int i = 0; i < kOpcodeCount; ++i) {
    // The match is exact, so "MOV" finds nothing.
    if (kOpcodes[i].name == name) return static_cast<Opcode>(i);
  }
  return std::nullopt;
}

bool opcode_allowed_in(Opcode op, ScriptEra era) noexcept {
  switch (op) {
    case Opcode::Push:
    case Opcode::Pop: return era != ScriptEra::Era0;
    case Opcode::Arg: return era == ScriptEra::Era0;
    default: return true;
  }
}

bool is_writable_kind(OperandKind kind) noexcept {
  // Relies on the writable kinds staying contiguous, 1 to 6.
  return kind >= OperandKind::Register && kind <= OperandKind::MemValue;
}

bool kind_fits_role(OperandKind kind, OperandRole role) noexcept {
  // A four-bit kind field can hold 10 to 15, which Source would otherwise accept.
  if (static_cast<int>(kind) >= kOperandKindCount) return false;
  switch (role) {
    case OperandRole::Source: return true;
    case OperandRole::Destination: return is_writable_kind(kind);
    case OperandRole::Target: return kind == OperandKind::Label || kind == OperandKind::CodeAddress;
    case OperandRole::Immediate: return kind == OperandKind::Immediate;
  }
  return false;
}

}  // namespace quibrel
