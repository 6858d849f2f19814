/*
 * Builds table files with the qasm writers, damages or enlarges some of them with put32, and
 * checks what the readers return. The four tables TEXT.DAT, FILE.DAT, POINT.DAT and MEM.DAT are
 * covered first, then the size budget they share, and last load_script, which joins them. The
 * tests rely on a common layout: a 16-byte header with the magic at 0 and the entry count at 4,
 * then the entries. Errors are matched by context and by a part of the message, so a case fails if
 * it is refused for another reason.
 */
#include "quibrel-script/data_tables.h"

#include <gtest/gtest.h>

#include <functional>

#include "quibrel-asm/writers.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-test/memory_file_source.h"

namespace quibrel {
namespace {

using qasm::Bytes;
constexpr std::uint32_t kKey = 0x13579BDFu;

// Overwrites four bytes in place, lowest byte first, whatever the host's byte order: 0x31545854
// becomes 54 58 54 31, "TXT1". The index is not checked, so at + 4 must not exceed the size.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Three texts with only two ids, so that lookups past the id list can be tested. Without a key the
// table is written plain. If parsing fails the test is marked failed and gets an empty table,
// which the size check or comparison in the caller then reports.
TextTable sample_texts(std::optional<std::uint32_t> key = std::nullopt) {
  const std::vector<std::string> texts = {"Hello", "Bob", "Third"};
  const std::vector<std::uint32_t> ids = {7, 9};
  auto t = TextTable::parse(qasm::write_text_dat(texts, ids, TextEncoding::ShiftJis, key).bytes,
                            TextEncoding::ShiftJis, key.value_or(0));
  EXPECT_TRUE(t) << t.error().fmt();
  return t ? std::move(t).value() : TextTable{};
}

TEST(TextTable, GetFollowsOperandRules) {
  const TextTable t = sample_texts();
  ASSERT_EQ(t.size(), 3u);
  // Each text takes its length plus a NUL: 36 + 6 = 42 for "Bob" and 42 + 4 = 46 for "Third".
  ASSERT_EQ(t.offsets(), (std::vector<std::uint32_t>{36, 42, 46}));  // pool at 16 + 4 * (2 + 3)
  const std::vector<std::string> regs = {"reg zero", "reg one"};
  struct Case {
    std::uint32_t operand;
    TextLookup expected;
  };
  // An index and an offset cannot be confused. Offsets before the pool are refused, and the pool
  // starts at or after 16 + 4 * count, which is above every valid index. Bit 28 selects a string
  // register, whose text comes back with id 0. An operand that matches nothing gives an empty
  // text, not an error.
  const Case cases[] = {
      {36, {7, "Hello"}},           // byte offset
      {42, {9, "Bob"}},
      {46, {2, "Third"}},           // past the id list: the index is the id
      {0, {7, "Hello"}},            // index
      {1, {9, "Bob"}},
      {2, {2, "Third"}},
      {3, {0, ""}},                 // neither
      {37, {0, ""}},                // inside a text
      {0x0FFFFFFF, {0, ""}},        // no text
      {0x10000001, {0, "reg one"}}, // string register
      {0x10000000, {0, "reg zero"}},
      {0x10000002, {0, ""}},        // register out of range
      {0x90000001, {0, ""}},        // bit 31 kept: no register
      {0xFFFFFFFF, {0, ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.get(c.operand, regs), c.expected) << std::hex << c.operand;
  }
  // The signed overload must treat -1 like 0xFFFFFFFF in the table above.
  EXPECT_EQ(t.get(std::int32_t{-1}, regs), (TextLookup{0, ""}));
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"Hello", "Bob", "Third"}));
  EXPECT_EQ(t.id_count(), 2u);
}

TEST(TextTable, ScrambledFileDecodes) {
  const TextTable t = sample_texts(kKey);
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"Hello", "Bob", "Third"}));
  EXPECT_EQ(t.get(std::uint32_t{1}, {}), (TextLookup{9, "Bob"}));
  // The wrong key does not give the texts.
  const std::vector<std::string> texts = {"Hello world, a longer text"};
  auto wrong = TextTable::parse(qasm::write_text_dat(texts, {}, TextEncoding::ShiftJis, kKey).bytes,
                                TextEncoding::ShiftJis, kKey ^ 1);
  // Nothing in the file proves the key, so a wrong one may either fail to parse or yield other
  // texts. Both are accepted; only the right texts are not.
  if (wrong) {
    EXPECT_NE(wrong->texts(), texts);
  }
}

TEST(TextTable, TextsAreDecodedWithTheGameEncoding) {
  const std::vector<std::string> texts = {"こんにちは", "ASCII"};
  // The bytes in the file are in the game's code page, while the table hands out UTF-8, so the
  // result can be compared with the source strings directly.
  const Bytes sjis = qasm::write_text_dat(texts, {}, TextEncoding::ShiftJis).bytes;
  auto t = TextTable::parse(sjis, TextEncoding::ShiftJis);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->texts(), texts);
  const std::vector<std::string> zh = {"你好"};
  auto g = TextTable::parse(qasm::write_text_dat(zh, {}, TextEncoding::Gbk).bytes, TextEncoding::Gbk);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->texts(), zh);
}

TEST(TextTable, MalformedFiles) {
  const std::vector<std::string> texts = {"ab", "cd"};
  const Bytes good = qasm::write_text_dat(texts, {}, TextEncoding::Utf8).bytes;
  struct Case {
    const char* what;
    Bytes bytes;
    const char* part;
  };
  // Damages one word of a fresh copy, so each case has exactly one fault. The good file has no
  // ids: offsets at 16 and 20, the pool at 24, and 30 bytes in all.
  auto with = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    put32(b, at, v);
    return b;
  };
  // The cases follow the layout: 15 bytes is one short of a header, 500 lies past byte 30, and 4
  // points into the header, ahead of the pool at 24. The count of 0xFFFFFFFF would wrap a 32-bit
  // size computation, as four times it does not fit.
  const std::vector<Case> cases = {
      {"short", Bytes(good.begin(), good.begin() + 15), "file too short"},
      {"magic", with(0, 0x31545846), "bad magic"},
      {"text count beyond the file", with(4, 1000), "text count 1000 at 0x00000004 is beyond the file"},
      {"huge text count", with(4, 0xFFFFFFFF), "beyond the file"},
      {"id count above text count", with(8, 3), "id count 3"},
      {"offset beyond the file", with(16, 500), "text offset 500 at 0x00000010 is beyond the file"},
      {"offset into the tables", with(20, 4), "before the text pool"},
  };
  for (const Case& c : cases) {
    auto t = TextTable::parse(c.bytes, TextEncoding::Utf8);
    ASSERT_FALSE(t) << c.what;
    EXPECT_EQ(t.error().kind(), CoreError::Kind::InvalidScript);
    EXPECT_EQ(t.error().context(), "TextTable::parse");
    EXPECT_NE(t.error().message().find(c.part), std::string::npos) << c.what << ": " << t.error().message();
  }
  // Entries that share an offset share one decoded text; entries pointing at successive offsets
  // of one long text would each need their own copy, memory quadratic in the file.
  {
    constexpr std::uint32_t kCount = 4096, kPool = 4096;
    Bytes b(kDataHeaderSize + 4 * kCount + kPool, 'A');
    put32(b, 0, 0x31545854);  // "TXT1"
    put32(b, 4, kCount);
    put32(b, 8, 0);
    put32(b, 12, 0);
    const std::uint32_t pool = kDataHeaderSize + 4 * kCount;
    b.back() = 0;
    for (std::uint32_t i = 0; i < kCount; ++i) put32(b, kDataHeaderSize + 4 * i, pool);
    auto shared = TextTable::parse(b, TextEncoding::Utf8);
    ASSERT_TRUE(shared) << shared.error().fmt();
    EXPECT_EQ(shared->text(0).size(), kPool - 1);
    // Comparing addresses proves the sharing; equal contents would also be true of 4096 separate
    // copies.
    EXPECT_EQ(&shared->text(kCount - 1), &shared->text(0));
    EXPECT_EQ(shared->get(pool, {}).text, shared->text(0));
    // Entry i now has 4095 - i characters, which adds up to 4095 * 4096 / 2 = 8386560 bytes from a
    // file of 20496.
    for (std::uint32_t i = 0; i < kCount; ++i) put32(b, kDataHeaderSize + 4 * i, pool + i);
    auto t = TextTable::parse(b, TextEncoding::Utf8);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), CoreError::Kind::InvalidScript);
    EXPECT_NE(t.error().message().find("add up to"), std::string::npos) << t.error().message();
    // Successive offsets within the budget still load.
    for (std::uint32_t i = 64; i < kCount; ++i) put32(b, kDataHeaderSize + 4 * i, static_cast<std::uint32_t>(b.size() - 1));
    auto within = TextTable::parse(b, TextEncoding::Utf8);
    ASSERT_TRUE(within) << within.error().fmt();
    EXPECT_EQ(within->text(63).size(), kPool - 64);
    EXPECT_EQ(within->text(64), "");
  }
  // A last text without its NUL runs to the end of the file.
  Bytes cut(good.begin(), good.end() - 1);
  auto t = TextTable::parse(cut, TextEncoding::Utf8);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->texts()[1], "cd");
}

TEST(FileTable, GetAndFind) {
  const std::vector<std::string> names = {"BG01", "bgm/Title", "Voice01"};
  auto f = FileTable::parse(qasm::write_file_dat(names, TextEncoding::ShiftJis, kKey), TextEncoding::ShiftJis, kKey);
  ASSERT_TRUE(f) << f.error().fmt();
  EXPECT_EQ(f->names(), names);
  const std::vector<std::string> regs = {"", "se01"};
  struct Case {
    std::uint32_t operand;
    std::optional<std::string> expected;
  };
  // An index past the table gives no value, but a register past the list gives an empty name, so
  // callers can meet both. Bit 28 decides which: 0x80000000 lacks it and counts as an index,
  // 0xFFFFFFFF has it.
  const Case cases[] = {
      {0, "BG01"},         {2, "Voice01"},        {3, std::nullopt},   {0x0FFFFFFF, std::nullopt},
      {0x10000001, "se01"}, {0x10000000, ""},     {0x10000009, ""},    // register out of range: empty
      {0x80000000, std::nullopt}, {0xFFFFFFFF, ""},  // bit 28 set in -1: a register beyond the list
  };
  for (const Case& c : cases) EXPECT_EQ(f->get(c.operand, regs), c.expected) << std::hex << c.operand;
  // Names match without regard to case and only as a whole, so "BG0" does not find "BG01". When
  // two names differ only in case, the lower index wins.
  EXPECT_EQ(f->find("bg01"), std::optional<std::size_t>(0));
  EXPECT_EQ(f->find("BGM/TITLE"), std::optional<std::size_t>(1));
  EXPECT_EQ(f->find("BG0"), std::nullopt);
  EXPECT_EQ(FileTable::from_names({"a", "A"}).find("a"), std::optional<std::size_t>(0));  // the first
}

TEST(FileTable, MalformedFiles) {
  const std::vector<std::string> names = {"ab", "cd"};
  // The header is followed by the names one after another, "ab", NUL, "cd", NUL, with the pool
  // size of 6 at offset 8. There are no offsets, so names can be found only by walking the pool.
  const Bytes good = qasm::write_file_dat(names, TextEncoding::Utf8);
  Bytes pool_big = good;
  put32(pool_big, 8, 100);
  Bytes count_big = good;
  put32(count_big, 4, 3);  // 3 names in a 6-byte pool holding two
  Bytes count_huge = good;
  put32(count_huge, 4, 0x7FFFFFFF);
  // With its last NUL overwritten, the second name has no end inside the pool.
  Bytes no_nul = good;
  no_nul.back() = 'x';
  for (const Bytes& b : {pool_big, count_big, count_huge, no_nul}) {
    auto f = FileTable::parse(b, TextEncoding::Utf8);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().context(), "FileTable::parse");
  }
}

TEST(PointDat, PlainScrambledEmptyAndTooShort) {
  const std::vector<std::uint32_t> offsets = {0, 12, kNoLabelTarget, 40};
  auto plain = parse_point_dat(qasm::write_point_dat(offsets));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, offsets);
  auto scrambled = parse_point_dat(qasm::write_point_dat(offsets, kKey), kKey);
  ASSERT_TRUE(scrambled);
  EXPECT_EQ(*scrambled, offsets);
  // Without this check a writer that ignored the key would still pass the round trip above.
  EXPECT_NE(qasm::write_point_dat(offsets, kKey), qasm::write_point_dat(offsets));
  auto empty = parse_point_dat(qasm::write_point_dat({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  Bytes beyond = qasm::write_point_dat(offsets);
  // Five entries are claimed where four are stored.
  put32(beyond, 4, 5);
  auto bad = parse_point_dat(beyond);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().context(), "parse_point_dat");
  EXPECT_NE(bad.error().message().find("count 5 at 0x00000004 is beyond the file"), std::string::npos);
  // A right magic alone is not enough: the header has to be complete.
  EXPECT_FALSE(parse_point_dat(Bytes{'P', 'N', 'T', '1'}));
}

TEST(PointDat, LabelsCountFromTheEnd) {
  const std::vector<std::uint32_t> labels = {100, kNoLabelTarget, 8};
  struct Case {
    std::int64_t n;
    std::optional<std::uint32_t> pc;
  };
  // Number n picks entry count - n, and the code base of 32 is added. So 1 is entry 2, 8 + 32 =
  // 40, and 3 is entry 0, 100 + 32 = 132. Number 2 meets the entry without a target. Zero is no
  // entry at all but the code base itself.
  const Case cases[] = {
      {0, 32}, {1, 40}, {2, std::nullopt}, {3, 132}, {4, std::nullopt}, {-1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_label(labels, 32, c.n), c.pc) << c.n;
  // 0xFFFFFFF0 + 32 wraps to 0x10 in 32 bits; such a label must have no target rather than a wrong
  // one.
  const std::vector<std::uint32_t> wrap = {0xFFFFFFF0u};
  EXPECT_EQ(resolve_label(wrap, 32, 1), std::nullopt);
}

TEST(MemDat, Values) {
  const std::vector<std::int32_t> values = {10, -2, 30};
  auto m = parse_mem_dat(qasm::write_mem_dat(values, kKey), kKey);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, values);
  Bytes b = qasm::write_mem_dat(values);
  put32(b, 4, 4);
  auto bad = parse_mem_dat(b);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().context(), "parse_mem_dat");
  Bytes wrong_magic = qasm::write_mem_dat(values);
  wrong_magic[1] = 'X';
  EXPECT_FALSE(parse_mem_dat(wrong_magic));
}

// A zlib-wrapped table comes inflated: its budget is 8 decoded bytes per stored byte plus 1 MiB,
// so a few stored bytes cannot buy megabytes of decoded text or words. Each table as read from
// the file passes; the same bytes said to be stored in 4096 bytes are refused.
TEST(TableBudget, CountsAgainstTheStoredSize) {
  constexpr std::uint32_t kLong = 2u << 20;
  // TEXT.DAT: 8 entries sharing one 2 MiB text of 0xFF bytes (each decodes to 3 bytes).
  Bytes text(kDataHeaderSize + 4 * 8 + kLong, 0xFF);
  put32(text, 0, 0x31545854), put32(text, 4, 8), put32(text, 8, 0), put32(text, 12, 0);
  // All eight offsets point just behind the offset list, at byte 48, so the long text is stored
  // once.
  for (std::uint32_t i = 0; i < 8; ++i) put32(text, kDataHeaderSize + 4 * i, kDataHeaderSize + 4 * 8);
  text.back() = 0;
  // FILE.DAT: one 2 MiB name.
  Bytes file(kDataHeaderSize + kLong + 1, 'a');
  put32(file, 0, 0x314C4946), put32(file, 4, 1), put32(file, 8, kLong + 1), put32(file, 12, 0);
  file.back() = 0;
  // POINT.DAT and MEM.DAT: 512 Ki words.
  Bytes point(kDataHeaderSize + 4 * (512u << 10), 0);
  put32(point, 0, 0x31544E50), put32(point, 4, 512u << 10);
  // Both files share one layout, a count followed by words, so only the magic has to change.
  Bytes mem = point;
  put32(mem, 0, 0x314D454D);
  using Parse = std::function<std::optional<CoreError>(std::optional<std::uint64_t>)>;
  // The readers return different value types; this reduces each result to its error, or to nothing
  // on success, so one table of cases can hold them all.
  auto error_of = [](const auto& r) -> std::optional<CoreError> {
    if (r) return std::nullopt;
    return r.error();
  };
  struct Case {
    const char* context;
    Parse parse;
    const char* part;
  };
  // For 4096 stored bytes the budget is 8 * 4096 + 1048576 = 1081344. The text counts 2097151
  // bytes, its 2 MiB less the NUL, once for all eight entries and before decoding triples it. The
  // word tables need 4 * 524288 = 2097152.
  const std::vector<Case> cases = {
      {"TextTable::parse", [&](auto st) { return error_of(TextTable::parse(text, TextEncoding::ShiftJis, kKey, st)); },
       "add up to 2097151 bytes, more than 1081344 for a file of 4096 bytes"},
      {"FileTable::parse", [&](auto st) { return error_of(FileTable::parse(file, TextEncoding::ShiftJis, kKey, st)); },
       "add up to 2097152 bytes, more than 1081344 for a file of 4096 bytes"},
      {"parse_point_dat", [&](auto st) { return error_of(parse_point_dat(point, kKey, st)); },
       "count 524288 at 0x00000004 needs 2097152 bytes, more than 1081344 for a file of 4096 bytes"},
      {"parse_mem_dat", [&](auto st) { return error_of(parse_mem_dat(mem, kKey, st)); },
       "count 524288 at 0x00000004 needs 2097152 bytes, more than 1081344 for a file of 4096 bytes"},
  };
  for (const Case& c : cases) {
    const auto plain = c.parse(std::nullopt);
    EXPECT_FALSE(plain) << c.context << ": " << plain->fmt();
    const auto stored = c.parse(4096);
    ASSERT_TRUE(stored) << c.context;
    EXPECT_EQ(stored->kind(), CoreError::Kind::InvalidScript) << c.context;
    EXPECT_EQ(stored->context(), c.context);
    EXPECT_NE(stored->message().find(c.part), std::string::npos) << c.context << ": " << stored->message();
  }
  // The shared text was decoded once: 8 entries, one 6 MiB text.
  auto t = TextTable::parse(text, TextEncoding::ShiftJis, kKey);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text(0).size(), 3u * (kLong - 1));
  EXPECT_EQ(&t->text(7), &t->text(0));
  // A pool past that budget is not worth detecting: the encoding found so far stays.
  Bytes utf8 = text;
  // Fills the pool with two-byte UTF-8 characters. Its length is even and the NUL takes one byte,
  // so one byte stays unpaired; it becomes 'a' below, since a leftover 0xFF is not valid UTF-8.
  for (std::size_t i = kDataHeaderSize + 4 * 8; i + 2 < utf8.size(); i += 2) utf8[i] = 0xC3, utf8[i + 1] = 0xA9;
  utf8[utf8.size() - 2] = 'a';
  EXPECT_EQ(detect_text_encoding(utf8, TextEncoding::ShiftJis, kKey), TextEncoding::Utf8);
  EXPECT_EQ(detect_text_encoding(utf8, TextEncoding::ShiftJis, kKey, 4096), TextEncoding::ShiftJis);
}

TEST(ScriptLoader, OptionalFilesMayBeAbsent) {
  test::MemoryFileSource fs;
  // The lower-case name is deliberate input: the loader has to find the script whatever the case
  // of its file name.
  fs.add("script.src", qasm::write_script_src(ScriptEra::Era1, 3, 0, {}));
  const std::vector<std::string> texts = {"x"};
  fs.add("TEXT.DAT", qasm::write_text_dat(texts, {}, TextEncoding::ShiftJis).bytes);
  auto s = load_script(fs);
  ASSERT_TRUE(s) << s.error().fmt();
  EXPECT_EQ(s->program.first_setting(), 3);
  EXPECT_EQ(s->texts.size(), 1u);
  EXPECT_EQ(s->files.size(), 0u);
  EXPECT_TRUE(s->labels.empty());
  EXPECT_TRUE(s->mem_values.empty());

  test::MemoryFileSource no_text;
  no_text.add("SCRIPT.SRC", qasm::write_script_src(ScriptEra::Era1, 0, 0, {}));
  auto missing = load_script(no_text);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::AssetNotFound);

  // An optional file may be absent, but one that is present and damaged fails the whole load.
  // Dropping it silently would hide the fault behind empty memory values.
  test::MemoryFileSource bad_mem = fs;
  bad_mem.add("MEM.DAT", Bytes{'M', 'E', 'M'});
  auto bad = load_script(bad_mem);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().context(), "parse_mem_dat");
}

}  // namespace
}  // namespace quibrel
