/*
 * Turns a loaded script back into .qasm text in two passes. The first collects the code offsets
 * that need a label, from the entry, the address operands and the POINT.DAT targets. The second
 * writes the directives and then the instructions, with a label line before an offset in that set.
 * Directives follow the order of the tables, because t0, f0 and the point numbers stand for table
 * positions. Label names are made from offsets alone, so a definition and its uses agree without a
 * lookup.
 */
#include "quibrel-asm/disassembler.h"

#include <fmt/format.h>

#include <set>

#include "quibrel-script/data_tables.h"
#include "quibrel-script/instruction.h"
#include "quibrel-script/syscall_catalogue.h"

namespace quibrel::qasm {

std::string quote_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // The cast keeps bytes from 0x80 up out of this branch where char is signed; without it
        // they would be negative and UTF-8 text would turn into escapes. Byte 0x01 becomes \x01.
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        else out.push_back(c);
    }
  }
  return out + "\"";
}

namespace {

std::string label_name(std::uint32_t offset) { return fmt::format("L_{:08x}", offset); }

std::string era_text(ScriptEra e) {
  switch (e) {
    case ScriptEra::Era0: return "0";
    case ScriptEra::Era1: return "1";
    case ScriptEra::Era2: return "2";
    case ScriptEra::Era3a: return "3a";
    case ScriptEra::Era3b: return "3b";
  }
  return "0";
}

std::string immediate(std::uint32_t v) {
  if (v == kNoTextOperand) return "none";
  if ((v & 0xF0000000u) == kStringRegisterBit) return fmt::format("str({})", v & ~kStringRegisterBit);
  // Other words print as signed numbers, so 0xFFFFFF38 comes out as -200.
  return fmt::format("{}", static_cast<std::int32_t>(v));
}

}  // namespace

std::string disassemble(const LoadedScript& s, TextEncoding encoding, bool scrambled) {
  const ScriptProgram& p = s.program;
  const auto& code = p.instructions();
  const std::uint32_t code_size = static_cast<std::uint32_t>(p.code().size());
  // The end of the code counts as a start too, since a jump may point just past the last
  // instruction. An offset inside an instruction has no line that could carry its label.
  auto is_start = [&](std::uint32_t off) {
    return off == code_size || p.instruction_at_pc(p.code_base() + off) != nullptr;
  };
  // Offsets that get a label: the entry, address operands and POINT.DAT targets.
  std::set<std::uint32_t> targets;
  targets.insert(p.entry());
  for (const Instruction& ins : code) {
    for (int i = 0; i < ins.operand_count; ++i) {
      const Operand& o = ins.operands[static_cast<std::size_t>(i)];
      if (o.kind == OperandKind::CodeAddress && is_start(o.value)) targets.insert(o.value);
    }
  }
  for (std::uint32_t v : s.labels) {
    if (v != kNoLabelTarget && is_start(v)) targets.insert(v);
  }

  std::string out;
  out += fmt::format(".era {}\n.encoding {}\n.first_setting {}\n.entry {}\n", era_text(p.era()),
                     text_encoding_name(encoding), p.first_setting(), label_name(p.entry()));
  if (scrambled) out += ".scramble on\n";
  for (std::size_t i = 0; i < s.texts.size(); ++i) {
    out += fmt::format(".text t{} {}", i, quote_string(s.texts.text(i)));
    if (i < s.texts.id_count()) out += fmt::format(" id={}", s.texts.ids()[i]);
    out += "\n";
  }
  for (std::size_t i = 0; i < s.files.size(); ++i) out += fmt::format(".file f{} {}\n", i, quote_string(s.files.names()[i]));
  // Values go out 16 to a line: 20 values give lines of 16 and 4, and an empty table gives no
  // line.
  for (std::size_t i = 0; i < s.mem_values.size(); i += 16) {
    out += ".mem ";
    for (std::size_t j = i; j < std::min(i + 16, s.mem_values.size()); ++j) {
      out += fmt::format("{}{}", j == i ? "" : ", ", s.mem_values[j]);
    }
    out += "\n";
  }
  // POINT.DAT entries in order; the first entry of each target carries the name.
  std::set<std::uint32_t> named;
  std::vector<bool> first_of_name(s.labels.size(), false);
  for (std::size_t e = 0; e < s.labels.size(); ++e) {
    const std::uint32_t v = s.labels[e];
    if (v != kNoLabelTarget && is_start(v)) {
      out += fmt::format(".point {}\n", label_name(v));
      // Several points may share a target, and insert reports true just for the first. Targets
      // 0x10, 0x20, 0x10 give the flags true, true, false.
      first_of_name[e] = named.insert(v).second;
    } else {
      out += fmt::format(".point {}\n", v == kNoLabelTarget ? std::string("none") : fmt::format("0x{:08x}", v));
    }
  }

  auto operand = [&](const Instruction& ins, int i) -> std::string {
    const Operand& o = ins.operands[static_cast<std::size_t>(i)];
    switch (o.kind) {
      case OperandKind::Immediate:
        if (ins.op == Opcode::Sset && i == 0) return fmt::format("s{}", o.value);
        return immediate(o.value);
      case OperandKind::Register: return fmt::format("r{}", o.value);
      case OperandKind::Local: return fmt::format("l{}", o.value);
      case OperandKind::Global: return fmt::format("g{}", o.value);
      case OperandKind::Temp: return fmt::format("t{}", o.value);
      case OperandKind::FrameVar: return fmt::format("f{}", o.value);
      case OperandKind::MemValue: return fmt::format("m{}", o.value);
      case OperandKind::FrameAddress: return fmt::format("&f{}", o.value);
      case OperandKind::CodeAddress: return label_name(o.value);
      case OperandKind::Label: {
        const std::uint32_t n = o.value;
        // Label operands count from 1 at the end of the table: with 5 entries, 1 means entry 4 and
        // 5 means entry 0. A repeated target keeps its number, because its name would stand for
        // the earlier entry.
        if (n >= 1 && n <= s.labels.size()) {
          const std::size_t e = s.labels.size() - n;
          if (first_of_name[e]) return "@" + label_name(s.labels[e]);
        }
        return fmt::format("@{}", n);
      }
    }
    return "?";
  };

  for (const Instruction& ins : code) {
    if (targets.count(ins.offset)) out += label_name(ins.offset) + ":\n";
    const OpcodeInfo& info = opcode_info(ins.op);
    if (ins.op == Opcode::Syscall) {
      out += fmt::format("    syscall {:02x}:{:02x}", syscall_group(ins.syscall_id), syscall_number(ins.syscall_id));
      // A count in the output marks one stored in the instruction itself; Era0 and
      // kArgcFromCatalogue print none.
      if (p.era() != ScriptEra::Era0 && ins.argc_word != kArgcFromCatalogue) {
        out += fmt::format(", {}", ins.argc_word);
      }
      if (const SyscallInfo* si = find_syscall(ins.syscall_id)) out += fmt::format(" ; {}", si->name);
      out += "\n";
      continue;
    }
    out += "    ";
    out += info.name;
    for (int i = 0; i < ins.operand_count; ++i) out += (i == 0 ? " " : ", ") + operand(ins, i);
    out += "\n";
  }
  // The loop above visits only instruction starts, so a label at the end of the code is written
  // here.
  if (targets.count(code_size)) out += label_name(code_size) + ":\n";
  return out;
}

}  // namespace quibrel::qasm
