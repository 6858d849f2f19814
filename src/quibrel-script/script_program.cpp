#include "quibrel-script/script_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "quibrel-core/byte_order.h"

namespace quibrel {
namespace {

constexpr const char* kContext = "ScriptProgram::parse";

CoreError bad(std::string msg) { return CoreError::invalid_script(kContext, std::move(msg)); }

CoreError bad_instruction(std::size_t offset) {
  return bad(fmt::format("bad instruction at 0x{:08x}", offset));
}

// Decodes the instruction at `off` of `code`.
Result<Instruction> decode_one(std::span<const std::uint8_t> code, std::size_t off, ScriptEra era) {
  if (code.size() - off < 4) return bad_instruction(off);
  const std::uint32_t word = load_le32(code.data() + off);
  const std::uint32_t opv = word & 0xFF;
  if (opv >= static_cast<std::uint32_t>(kOpcodeCount) || (word >> 20) != 0) return bad_instruction(off);
  Instruction ins;
  ins.offset = static_cast<std::uint32_t>(off);
  ins.op = static_cast<Opcode>(opv);
  if (!opcode_allowed_in(ins.op, era)) return bad_instruction(off);
  const OpcodeInfo& info = opcode_info(ins.op);
  if (ins.op == Opcode::Syscall) {
    if ((word >> 8) != 0) return bad_instruction(off);
    const std::uint32_t size = syscall_size(era);
    if (code.size() - off < size) return bad_instruction(off);
    ins.syscall_id = load_le32(code.data() + off + 4);
    if (era != ScriptEra::Era0) ins.argc_word = load_le32(code.data() + off + 8);
    ins.size = size;
    return ins;
  }
  ins.operand_count = info.operand_count;
  const std::size_t size = 4 + 4 * static_cast<std::size_t>(info.operand_count);
  if (code.size() - off < size) return bad_instruction(off);
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t kind = (word >> (8 + 4 * i)) & 0xF;
    if (i >= info.operand_count) {
      if (kind != 0) return bad_instruction(off);
      continue;
    }
    if (kind >= static_cast<std::uint32_t>(kOperandKindCount)) return bad_instruction(off);
    const auto k = static_cast<OperandKind>(kind);
    if (!kind_fits_role(k, info.roles[static_cast<std::size_t>(i)])) return bad_instruction(off);
    ins.operands[static_cast<std::size_t>(i)] = {k, load_le32(code.data() + off + 4 + 4 * static_cast<std::size_t>(i))};
  }
  ins.size = static_cast<std::uint32_t>(size);
  return ins;
}

}  // namespace

Result<ScriptProgram> ScriptProgram::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kScriptHeaderSize) {
    return bad(fmt::format("file too short ({} bytes, header needs {})", bytes.size(), kScriptHeaderSize));
  }
  if (std::memcmp(bytes.data(), "Sv20", 4) != 0) return bad("bad magic at 0x00000000 (expected \"Sv20\")");
  ScriptProgram p;
  p.first_setting_ = static_cast<std::int32_t>(load_le32(bytes.data() + 4));
  const std::uint32_t era = load_le32(bytes.data() + 8);
  const auto e = script_era_from_index(era);
  if (!e) return bad(fmt::format("bad era {} at 0x00000008", era));
  p.era_ = *e;
  p.entry_ = load_le32(bytes.data() + 12);
  const std::uint32_t code_size = load_le32(bytes.data() + 16);
  if (code_size > bytes.size() - kScriptHeaderSize) {
    return bad(fmt::format("code size {} at 0x00000010 is beyond the file ({} bytes)", code_size, bytes.size()));
  }
  p.code_.assign(bytes.begin() + kScriptHeaderSize, bytes.begin() + kScriptHeaderSize + code_size);
  p.index_by_word_.assign((code_size + 3) / 4, -1);
  std::size_t off = 0;
  while (off < code_size) {
    auto ins = decode_one(p.code_, off, p.era_);
    if (!ins) return std::move(ins).error();
    for (int i = 0; i < ins->operand_count; ++i) {
      if (ins->operands[static_cast<std::size_t>(i)].kind == OperandKind::Label) p.uses_labels_ = true;
    }
    p.index_by_word_[off / 4] = static_cast<std::int32_t>(p.instructions_.size());
    off += ins->size;
    p.instructions_.push_back(*ins);
  }
  const bool entry_ok = (code_size == 0 && p.entry_ == 0) ||
                        (p.entry_ < code_size && p.entry_ % 4 == 0 && p.index_by_word_[p.entry_ / 4] >= 0);
  if (!entry_ok) return bad(fmt::format("entry 0x{:08x} at 0x0000000c is out of range", p.entry_));
  p.argc_overrides_ = infer_syscall_argc(p.era_, p.instructions_);
  return p;
}

const Instruction* ScriptProgram::instruction_at_pc(std::uint32_t pc) const noexcept {
  if (pc < code_base()) return nullptr;
  const std::uint32_t off = pc - code_base();
  if (off % 4 != 0 || off / 4 >= index_by_word_.size()) return nullptr;
  const std::int32_t i = index_by_word_[off / 4];
  return i < 0 ? nullptr : &instructions_[static_cast<std::size_t>(i)];
}

std::vector<ArgcOverride> infer_syscall_argc(ScriptEra era, std::span<const Instruction> code) {
  std::vector<ArgcOverride> out;
  if (era == ScriptEra::Era0) return out;
  std::unordered_set<SyscallId> seen;  // a scan of `out` per site would be quadratic in the code size
  for (const Instruction& ins : code) {
    if (ins.op != Opcode::Syscall || ins.argc_word == kArgcFromCatalogue) continue;
    const auto count = static_cast<std::uint8_t>(std::min<std::uint32_t>(ins.argc_word, kMaxSyscallArgs));
    const SyscallInfo* info = find_syscall(ins.syscall_id);
    const auto cat = info ? info->count_for(era) : std::nullopt;
    if (cat && *cat == count) continue;
    const auto group = static_cast<std::uint16_t>(syscall_group(ins.syscall_id));
    const auto number = static_cast<std::uint16_t>(syscall_number(ins.syscall_id));
    if (seen.insert(make_syscall_id(group, number)).second) out.push_back({group, number, count});
  }
  return out;
}

}  // namespace quibrel
