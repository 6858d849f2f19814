/*
 * Assembles short sources and compares the result with what was written, either as raw file bytes
 * or after loading the files as a script. A passing source goes through test::assemble_or_die,
 * then usually through load, whose program, texts, files and labels are checked against the
 * source; some tests disassemble that script and assemble it again. Sources that must fail go to
 * qasm::assemble directly, so that the error can be read. The tests share no state beyond
 * constants, and loading has to use the encoding and key the game was assembled with.
 */
#include "quibrel-asm/assembler.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "quibrel-asm/disassembler.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-script/test_game.h"

namespace quibrel {
namespace {

constexpr std::uint32_t kKey = 0x0BADF00Du;

// In the disassembler's own form, so that the round trip gives the same text.
constexpr std::string_view kCanonical = R"(.era 2
.encoding cp932
.first_setting -5
.entry L_0000001c
.text t0 "Hello \"you\"\n" id=4
.text t1 "ボブ" id=1
.text t2 "plain"
.file f0 "BG01"
.file f1 "voice/v001"
.mem 10, -2, 30
.point L_00000080
.point none
.point L_0000001c
L_00000000:
    mov r1, 5
    add l3, l3, 1
L_0000001c:
    push str(3)
    push none
    push &f1
    jz r1, @L_00000080
    push @L_0000001c
    push @2
    syscall 02:02 ; text
    syscall 03:02, 4 ; sp_set
    syscall 15:01, 2
    sset s3, 1
L_00000080:
    enter 2
    mov f1, m0
    jmp L_00000000
    call L_00000080
    bgstart @L_0000001c
    bgstop
    ret
    end
)";

// Loads the assembled files through an in-memory game source, using the encoding stored in the
// assembled game, because the text bytes were written in it. The key matters only for scrambled
// tables.
LoadedScript load(const qasm::AssembledGame& g, std::uint32_t key = kDefaultDataScrambleKey) {
  auto fs = test::game_source(g);
  ScriptLoadOptions o;
  o.encoding = g.encoding;
  o.scramble_key = key;
  auto s = load_script(*fs, o);
  // ASSERT_TRUE would not compile here, since it returns without a value. The error is formatted
  // only when the expectation fails.
  EXPECT_TRUE(s) << s.error().fmt();
  return std::move(s).value();
}

TEST(Assembler, RoundTripGivesTheSameText) {
  const auto g = test::assemble_or_die(kCanonical);
  EXPECT_EQ(g.era, ScriptEra::Era2);
  const LoadedScript s = load(g);
  EXPECT_EQ(qasm::disassemble(s, g.encoding, false), kCanonical);
  EXPECT_EQ(s.program.first_setting(), -5);
  // The entry is an offset into the code. An instruction takes one word plus one per operand: mov
  // is 12 bytes and add is 16, so the third instruction starts at 28 = 0x1c.
  EXPECT_EQ(s.program.entry(), 0x1cu);
  EXPECT_EQ(s.texts.texts()[1], "ボブ");
  // The id list covers a leading run of the texts and may be shorter than the table: t2 has no id=
  // and adds nothing here.
  EXPECT_EQ(s.texts.ids(), (std::vector<std::uint32_t>{4, 1}));
  EXPECT_EQ(s.files.names()[1], "voice/v001");
  EXPECT_EQ(s.mem_values, (std::vector<std::int32_t>{10, -2, 30}));
  // The entries keep the order of the .point lines. Label numbers count back from the end, so @2
  // in the source means entry 3 - 2 = 1, the one without a target. It has no name to print and
  // stays a number.
  EXPECT_EQ(s.labels, (std::vector<std::uint32_t>{0x80, kNoLabelTarget, 0x1c}));
  EXPECT_TRUE(s.program.uses_labels());
  // An override is listed only where the source gives a count: 02:02 has none and is absent. The
  // digits around the colon are hexadecimal, so 15:01 gives 0x15.
  EXPECT_EQ(s.program.argc_overrides(), (std::vector<ArgcOverride>{{3, 2, 4}, {0x15, 1, 2}}));
}

TEST(Assembler, LabelNumbersCountFromTheEndOfPointDat) {
  const auto g = test::assemble_or_die(R"(.era 1
.point c
main:
    jmp @a
    jmp @b
    jmp @a
a:  end
b:  end
c:  end
)");
  const LoadedScript s = load(g);
  // POINT.DAT: c (explicit), a, b in order of first use.
  ASSERT_EQ(s.labels.size(), 3u);
  const auto& code = s.program.instructions();
  // An operand holds the entry count minus the entry's index, so it is known only once the whole
  // source has been read. A repeated use of @a adds no second entry.
  EXPECT_EQ(code[0].operands[0], (Operand{OperandKind::Label, 2}));  // a = entry 1 = count - 2
  EXPECT_EQ(code[1].operands[0], (Operand{OperandKind::Label, 1}));  // b = entry 2
  EXPECT_EQ(code[2].operands[0], (Operand{OperandKind::Label, 2}));
  const std::uint32_t base = s.program.code_base();
  EXPECT_EQ(resolve_label(s.labels, base, 2), base + code[3].offset);
  EXPECT_EQ(resolve_label(s.labels, base, 1), base + code[4].offset);
  // The explicit .point c is entry 0 of 3, hence number 3, although no instruction refers to it.
  EXPECT_EQ(resolve_label(s.labels, base, 3), base + code[5].offset);
}

TEST(Assembler, TextAndFileOperands) {
  const auto g = test::assemble_or_die(R"(.era 3b
.text a "A"
.text b "Bee"
.file f "F"
    push #b
    push %b
    push #f
    end
)");
  const LoadedScript s = load(g);
  const auto& code = s.program.instructions();
  // The prefix picks the form of the operand: # stores the index in the table, % stores the byte
  // offset of the text in TEXT.DAT. TextTable::get accepts both.
  EXPECT_EQ(code[0].operands[0].value, 1u);
  EXPECT_EQ(code[1].operands[0].value, s.texts.offsets()[1]);
  EXPECT_EQ(s.texts.get(code[1].operands[0].value, {}).text, "Bee");
  EXPECT_EQ(code[2].operands[0].value, 0u);
  EXPECT_EQ(s.texts.id_count(), 0u);
}

TEST(Assembler, Era0UsesArgSlotsAndShortSyscalls) {
  const auto g = test::assemble_or_die(".era 0\n    arg 0, 5\n    syscall text_hide\n    end\n");
  const LoadedScript s = load(g);
  ASSERT_EQ(s.program.instructions().size(), 3u);
  // Two words: an Era0 call carries no argc word. In the Era2 text of the round trip the same kind
  // of instruction takes three.
  EXPECT_EQ(s.program.instructions()[1].size, 8u);
}

// The engine's own calls assemble by name like the others, with the catalogue's numbers and (no
// argc word given) their catalogue counts.
TEST(Assembler, EngineCallsAssembleByTheirCatalogueNames) {
  const std::pair<const char*, std::uint32_t> calls[] = {
      {"favload", 0x12000f}, {"favsave", 0x120010}, {"str_set", 0x120020}, {"ini_set", 0x120039},
      {"math_pow", 0x140007}, {"debug_print", 0x0f0000}, {"wait_time", 0x070000}, {"auto_get_time", 0x090005},
  };
  for (const char* era : {"0", "2", "3b"}) {
    std::string src = fmt::format(".era {}\n", era);
    // Naming the call without a count is accepted only if the name is unique in the catalogue and
    // has a count for that era; the error table below holds a failing example of each.
    for (const auto& [name, id] : calls) src += fmt::format("    syscall {}\n", name);
    const auto g = test::assemble_or_die(src);
    const LoadedScript s = load(g);
    const auto& code = s.program.instructions();
    ASSERT_EQ(code.size(), std::size(calls)) << era;
    for (std::size_t i = 0; i < code.size(); ++i) {
      // The category sits above the low 16 bits and the function number in them: 0x12000f is call
      // 12:0f.
      EXPECT_EQ(code[i].syscall_id, calls[i].second) << calls[i].first << " era " << era;
      EXPECT_EQ(code[i].argc_word, kArgcFromCatalogue) << calls[i].first;
    }
  }
}

TEST(Assembler, ErrorsNameTheLine) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {"    end\n", "line 1: missing .era before the code"},
      {"; nothing\n", "line 2: missing .era"},
      {".era 5\n", "line 1: unknown era '5'"},
      {".era 1\n.era 2\n", "line 2: .era given twice"},
      {".era 1\n    frob r1\n", "line 2: unknown instruction 'frob'"},
      {".era 1\n    mov r1\n", "line 2: 'mov' takes 2 operand(s), got 1"},
      {".era 1\n    mov 1, 2\n", "line 2: operand 1 ('1') of 'mov' has the wrong kind"},
      {".era 1\n    mov r256, 2\n", "line 2: index out of range in 'r256'"},
      {".era 1\n    jmp nowhere\n", "line 2: unknown label 'nowhere'"},
      {".era 1\n    jmp @nowhere\n", "line 2: unknown label 'nowhere'"},
      {".era 1\n    push #nothing\n", "line 2: unknown text or file 'nothing'"},
      {".era 1\n    syscall action\n", "line 2: 'action' is not a unique catalogue name"},
      {".era 2\n    syscall sp_set\n", "line 2: 'sp_set' has no catalogue count in Era2: give the argc"},
      {".era 0\n    syscall 02:02, 4\n", "line 2: Era0 syscalls have no argc word"},
      {".era 0\n    push 1\n", "line 2: 'push' is not available in Era0"},
      {".era 1\n    arg 0, 1\n", "line 2: 'arg' is not available in Era1"},
      {".era 1\n.text a \"x\"\n.text a \"y\"\n", "line 3: name 'a' defined twice"},
      {".era 1\n.text a \"unterminated\n", "line 2: bad string"},
      {".era 1\nx:\nx:\n", "line 3: label 'x' defined twice"},
      {".era 1\nr5:\n", "line 2: 'r5' cannot name a label"},
      {".era 1\n.entry main\n    end\n", "line 2: unknown label 'main'"},
      {".era 1\n.encoding latin1\n", "line 2: unknown encoding 'latin1'"},
      {".era 1\n.bytes 0x100\n", "line 2: bad byte '0x100'"},
      {".era 1\n.frob\n", "line 2: unknown directive '.frob'"},
      {".era 1\n    syscall 2x:01\n", "line 2: bad syscall id '2x:01'"},
      {".era 1\n    push 0x100000000\n", "line 2: bad operand '0x100000000'"},
  };
  for (const Case& c : cases) {
    auto g = qasm::assemble(c.source);
    ASSERT_FALSE(g) << c.source;
    EXPECT_EQ(g.error().kind(), CoreError::Kind::InvalidScript);
    // Only a part of the message is compared, so text around it may change without breaking the
    // table.
    EXPECT_NE(g.error().message().find(c.message), std::string::npos) << c.source << " -> " << g.error().message();
  }
}

TEST(Assembler, RawBytesMakeMalformedCode) {
  // .bytes is copied into the code unchecked, so assembling succeeds and the parser has to refuse
  // it. The end instruction fills bytes 0 to 3, which puts the two stray bytes at offset 4, too
  // few for a word.
  const auto g = test::assemble_or_die(".era 1\n    end\n.bytes 0x41 0x42\n");
  auto p = ScriptProgram::parse(g.script_src);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("bad instruction at 0x00000004"), std::string::npos);
}

TEST(Assembler, DemoGamesLoadPlainAndScrambled) {
  for (const char* name : {"hello", "choice", "bgthread"}) {
    const auto src = qasm::demo_source(name);
    ASSERT_TRUE(src) << name;
    for (bool scramble : {false, true}) {
      qasm::AssembleOptions o;
      o.scramble = scramble;
      o.key = kKey;
      const auto g = test::assemble_or_die(*src, o);
      // A scrambled table begins with '$' instead of its magic, which is how a reader can tell the
      // two forms apart. SCRIPT.SRC keeps its plain magic either way.
      EXPECT_EQ(g.text_dat[0] == '$', scramble);
      EXPECT_EQ(g.point_dat[0] == '$', scramble);
      EXPECT_EQ(std::string(g.script_src.begin(), g.script_src.begin() + 4), "Sv20");
      // The key is passed for the plain files as well: they must load unchanged whatever key is
      // given.
      const LoadedScript s = load(g, kKey);
      EXPECT_GT(s.texts.size(), 0u) << name;
      EXPECT_EQ(s.program.uses_labels(), !s.labels.empty()) << name;
      // The disassembly assembles to the same files.
      const auto again = test::assemble_or_die(qasm::disassemble(s, g.encoding, scramble), o);
      // Bytes are compared rather than text, so a change in label order, ids or padding shows up
      // too. The second assembly needs the same options, or the scrambled tables would differ.
      EXPECT_EQ(again.script_src, g.script_src) << name;
      EXPECT_EQ(again.text_dat, g.text_dat) << name;
      EXPECT_EQ(again.point_dat, g.point_dat) << name;
    }
  }
  EXPECT_FALSE(qasm::demo_source("nope"));
}

TEST(Assembler, EncodingOptionOverridesTheSource) {
  qasm::AssembleOptions o;
  o.encoding = TextEncoding::Utf8;
  const auto g = test::assemble_or_die(".era 1\n.encoding gbk\n.text a \"é\"\n", o);
  EXPECT_EQ(g.encoding, TextEncoding::Utf8);
  // load follows g.encoding. Had the option changed only that field and not the bytes written, the
  // text would not come back.
  EXPECT_EQ(load(g).texts.texts()[0], "é");
}

// A file that cannot be opened gives an empty vector, not an error, so a caller must check for
// emptiness where it matters.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bundled demo folder holds exactly what its committed source assembles to.
TEST(Assembler, BundledDemoFolderMatchesItsSource) {
  const std::string dir = std::string(QUIBREL_SOURCE_DIR) + "/demo/";
  const auto src = read_file(dir + "demo.qasm");
  ASSERT_FALSE(src.empty());
  const auto g = test::assemble_or_die(std::string(src.begin(), src.end()));
  EXPECT_EQ(read_file(dir + "SCRIPT.SRC"), g.script_src);
  EXPECT_EQ(read_file(dir + "TEXT.DAT"), g.text_dat);
  EXPECT_EQ(read_file(dir + "FILE.DAT"), g.file_dat);
  EXPECT_EQ(read_file(dir + "POINT.DAT"), g.point_dat);
  EXPECT_EQ(read_file(dir + "MEM.DAT"), g.mem_dat);
  // The source built into the library and the one in the folder must agree byte for byte, line
  // ends included. Editing one means updating the other and the files assembled from it.
  EXPECT_EQ(std::string(src.begin(), src.end()), std::string(*qasm::demo_source("hello")));
  // Its BGM.CSV too.
  const auto assets = qasm::demo_assets("hello");
  ASSERT_EQ(assets.size(), 1u);
  for (const auto& a : assets) EXPECT_EQ(read_file(dir + a.path), a.bytes) << a.path;
  EXPECT_TRUE(qasm::demo_assets("choice").empty());
}

}  // namespace
}  // namespace quibrel
