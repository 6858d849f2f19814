/*
 * Builds small script images in memory and feeds them to ScriptProgram::parse, then checks the
 * decoded instructions, the error text for malformed images and the argument counts inferred from
 * syscall sites. Code travels from op() to words() to program(), which has the assembler's writer
 * put a header in front. Offsets in the expectations are counted by hand from the word lists, so
 * adding or removing a word in a code listing shifts the expectations behind it. The tests share
 * no state and can run in any order.
 */
#include "quibrel-script/script_program.h"

#include <gtest/gtest.h>

#include "quibrel-asm/writers.h"

namespace quibrel {
namespace {

using qasm::Bytes;

// The opcode sits in the low byte and the three operand kinds in 4-bit fields from bits 8, 12 and
// 16. For example op(Opcode::Jz, 1, 7) is the opcode plus 0x7100. The kinds used below are 0 for
// an immediate, 1 for a register, 7 for a label and 8 for a code address. Operand values follow as
// separate words.
constexpr std::uint32_t op(Opcode o, std::uint32_t k1 = 0, std::uint32_t k2 = 0, std::uint32_t k3 = 0) {
  return static_cast<std::uint32_t>(o) | k1 << 8 | k2 << 12 | k3 << 16;
}

// Each value becomes four little-endian bytes, so the n-th word of a listing, counted from 0,
// starts at code offset 4 * n.
Bytes words(std::initializer_list<std::uint32_t> ws) {
  Bytes b;
  for (std::uint32_t w : ws) qasm::append_le32(b, w);
  return b;
}

// The entry is an offset into the code, not into the file. The first setting comes last here so
// that it can default to 0, although the writer takes it second.
Bytes program(ScriptEra era, std::uint32_t entry, const Bytes& code, std::int32_t first = 0) {
  return qasm::write_script_src(era, first, entry, code);
}

TEST(ScriptProgram, ParsesHeaderAndDecodesCode) {
  // The instructions start at code offsets 0, 12, 20, 32 and 40. The entry 8 * 4 = 32 passed below
  // therefore lands on the Jmp, as it must, because an entry inside an instruction is rejected.
  const Bytes code = words({op(Opcode::Mov, 1, 0), 7, 5,                 // mov r7, 5
                            op(Opcode::Push, 7), 3,                     // push @3
                            op(Opcode::Syscall), 0x00020002, 0xFFFFFFFF, // syscall 02:02
                            op(Opcode::Jmp, 8), 0,                       // jmp 0
                            op(Opcode::End)});
  auto p = ScriptProgram::parse(program(ScriptEra::Era2, 8 * 4, code, -17));
  ASSERT_TRUE(p) << p.error().fmt();
  EXPECT_EQ(p->era(), ScriptEra::Era2);
  EXPECT_EQ(p->first_setting(), -17);
  EXPECT_EQ(p->code_base(), 32u);
  EXPECT_EQ(p->entry(), 32u);
  // A pc counts from the start of the file image: code base 32 plus entry 32 gives 64, while
  // entry() keeps the bare code offset.
  EXPECT_EQ(p->entry_pc(), 64u);
  EXPECT_EQ(p->code().size(), code.size());
  ASSERT_EQ(p->instructions().size(), 5u);
  const Instruction& mov = p->instructions()[0];
  EXPECT_EQ(mov.op, Opcode::Mov);
  EXPECT_EQ(mov.size, 12u);
  EXPECT_EQ(mov.operands[0], (Operand{OperandKind::Register, 7}));
  EXPECT_EQ(mov.operands[1], (Operand{OperandKind::Immediate, 5}));
  const Instruction& sc = p->instructions()[2];
  EXPECT_EQ(sc.op, Opcode::Syscall);
  // The Mov takes 12 bytes and the Push 8, which puts the syscall at 20.
  EXPECT_EQ(sc.offset, 20u);
  EXPECT_EQ(sc.size, 12u);
  EXPECT_EQ(sc.syscall_id, 0x00020002u);
  EXPECT_EQ(sc.argc_word, kArgcFromCatalogue);
  // This compares addresses, so sc has to stay a reference into the program's own list; a copy
  // would fail. Only the pc of an instruction's first byte finds it, and other values give null
  // instead of the nearest instruction.
  EXPECT_EQ(p->instruction_at_pc(32 + 20), &sc);
  EXPECT_EQ(p->instruction_at_pc(32 + 24), nullptr);  // inside the syscall
  EXPECT_EQ(p->instruction_at_pc(20), nullptr);       // before the code base
  EXPECT_EQ(p->instruction_at_pc(32 + 1000), nullptr);
  EXPECT_TRUE(p->uses_labels());
  EXPECT_TRUE(p->argc_overrides().empty());
}

TEST(ScriptProgram, Era0SyscallIsEightBytes) {
  // An Era0 syscall has no argument count word. The Arg fills bytes 0 to 11 and the syscall bytes
  // 12 to 19, so End starts at 20, whereas the later eras' form would push it to 24.
  const Bytes code = words({op(Opcode::Arg, 0, 0), 0, 9, op(Opcode::Syscall), 0x00020003, op(Opcode::End)});
  auto p = ScriptProgram::parse(program(ScriptEra::Era0, 0, code));
  ASSERT_TRUE(p) << p.error().fmt();
  ASSERT_EQ(p->instructions().size(), 3u);
  EXPECT_EQ(p->instructions()[1].size, 8u);
  EXPECT_EQ(p->instructions()[2].offset, 20u);
  EXPECT_FALSE(p->uses_labels());
}

TEST(ScriptProgram, EmptyCodeIsAProgram) {
  // Entry 0 equals the code size here and is still accepted, because there is no code at all. With
  // code present, an entry equal to the size is an error, as the "entry at the end" case below
  // shows.
  auto p = ScriptProgram::parse(program(ScriptEra::Era3b, 0, {}));
  ASSERT_TRUE(p) << p.error().fmt();
  EXPECT_TRUE(p->instructions().empty());
  EXPECT_EQ(p->era(), ScriptEra::Era3b);
}

TEST(ScriptProgram, MalformedFilesAreInvalidScript) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message_part;
  };
  // A valid image of 36 bytes, the 32-byte header and one End. with_word copies it and overwrites
  // one little-endian word, so each header case differs from a good file in a single field.
  const Bytes good = program(ScriptEra::Era1, 0, words({op(Opcode::End)}));
  auto with_word = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  // Header errors name the file offset of the bad field, while instruction errors name a code
  // offset, such as 4 after a leading End. The huge code size guards the bounds check against
  // overflow: 32 + 0xFFFFFFF0 wraps to 16 in 32 bits and would look as if it fitted.
  const std::vector<Case> cases = {
      {"empty", {}, "file too short (0 bytes"},
      {"short header", Bytes(good.begin(), good.begin() + 31), "file too short (31 bytes"},
      {"bad magic", with_word(0, 0x31327653), "bad magic"},
      {"era 5", with_word(8, 5), "bad era 5"},
      {"code size beyond the file", with_word(16, 8), "code size 8 at 0x00000010 is beyond the file"},
      {"huge code size", with_word(16, 0xFFFFFFF0), "beyond the file"},
      {"entry at the end", with_word(12, 4), "entry 0x00000004 at 0x0000000c is out of range"},
      {"entry far away", with_word(12, 0x80000000), "entry 0x80000000"},
      {"entry inside an instruction", program(ScriptEra::Era1, 4, words({op(Opcode::Push, 0), 1})),
       "entry 0x00000004"},
      {"entry misaligned", program(ScriptEra::Era1, 2, words({op(Opcode::End), op(Opcode::End)})), "entry 0x00000002"},
      {"truncated opcode word", program(ScriptEra::Era1, 0, Bytes{1, 0}), "bad instruction at 0x00000000"},
      {"truncated operand", program(ScriptEra::Era1, 0, words({op(Opcode::End), op(Opcode::Mov, 1, 0), 3})),
       "bad instruction at 0x00000004"},
      {"truncated syscall", program(ScriptEra::Era2, 0, words({op(Opcode::Syscall), 0x20002})),
       "bad instruction at 0x00000000"},
      {"unknown opcode", program(ScriptEra::Era1, 0, words({op(Opcode::End), 0xFF})), "bad instruction at 0x00000004"},
      {"unknown kind", program(ScriptEra::Era1, 0, words({op(Opcode::Push, 10), 0})), "bad instruction at 0x00000000"},
      {"kind on an unused operand", program(ScriptEra::Era1, 0, words({op(Opcode::Push, 0, 1), 0})),
       "bad instruction"},
      {"high bits set", program(ScriptEra::Era1, 0, words({op(Opcode::End) | 0x100000})), "bad instruction"},
      {"syscall with kinds", program(ScriptEra::Era1, 0, words({op(Opcode::Syscall, 1), 0x20002, 0})),
       "bad instruction"},
      {"immediate destination", program(ScriptEra::Era1, 0, words({op(Opcode::Mov, 0, 0), 1, 2})), "bad instruction"},
      {"register jump target", program(ScriptEra::Era1, 0, words({op(Opcode::Jmp, 1), 0})), "bad instruction"},
      {"push in Era0", program(ScriptEra::Era0, 0, words({op(Opcode::Push, 0), 1})), "bad instruction"},
      {"arg in Era1", program(ScriptEra::Era1, 0, words({op(Opcode::Arg, 0, 0), 0, 1})), "bad instruction"},
  };
  for (const Case& c : cases) {
    auto p = ScriptProgram::parse(c.bytes);
    ASSERT_FALSE(p) << c.what;
    EXPECT_EQ(p.error().kind(), CoreError::Kind::InvalidScript) << c.what;
    EXPECT_EQ(p.error().context(), "ScriptProgram::parse") << c.what;
    EXPECT_NE(p.error().message().find(c.message_part), std::string::npos)
        << c.what << ": " << p.error().message();
  }
}

TEST(ScriptProgram, UsesLabelsOnlyWithLabelOperands) {
  // A jump to a plain code address (kind 8) does not count as a label use; only kind 7 sets the
  // flag.
  auto addr = ScriptProgram::parse(program(ScriptEra::Era1, 0, words({op(Opcode::Jmp, 8), 0})));
  ASSERT_TRUE(addr);
  EXPECT_FALSE(addr->uses_labels());
  auto label = ScriptProgram::parse(program(ScriptEra::Era1, 0, words({op(Opcode::Jz, 1, 7), 0, 1})));
  ASSERT_TRUE(label);
  EXPECT_TRUE(label->uses_labels());
}

TEST(ScriptProgram, InfersArgcOverridesInFirstSiteOrder) {
  // The second word of a syscall holds the group in its high half and the number in its low half,
  // so 0x00030002 is 03:02. The list takes the first differing count for each call: sound is
  // entered with 3, and the later 2 is dropped. The 0xFFFFFFFF word is a marker and must be tested
  // before the cap, or it would turn into a count of 16.
  const Bytes code = words({
      op(Opcode::Syscall), 0x00040000, 7,           // sound, Era2 count 7: no override
      op(Opcode::Syscall), 0x00040000, 3,           // sound with 3
      op(Opcode::Syscall), 0x00030002, 5,           // sp_set: no catalogue count
      op(Opcode::Syscall), 0x00040000, 2,           // sound again: already listed
      op(Opcode::Syscall), 0x00070001, 40,          // unknown call, capped at 16
      op(Opcode::Syscall), 0x00020002, 0xFFFFFFFF,  // from the catalogue: never an override
  });
  auto p = ScriptProgram::parse(program(ScriptEra::Era2, 0, code));
  ASSERT_TRUE(p) << p.error().fmt();
  const std::vector<ArgcOverride> expected = {{0x04, 0x00, 3}, {0x03, 0x02, 5}, {0x07, 0x01, 16}};
  EXPECT_EQ(p->argc_overrides(), expected);
  EXPECT_EQ(infer_syscall_argc(ScriptEra::Era2, p->instructions()), expected);
}

}  // namespace
}  // namespace quibrel
