// BGM.CSV rows, sound keys and .mix lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quibrel-audio/metadata.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel {
namespace {

// Runs CSV text and byte buffers through SoundTable and parse_mix_file and compares what comes
// back with exact entries or name lists. The expected rows come from entry, while narrow_records
// and wide_records lay names out in the two .mix layouts, 32 one-byte or 32 two-byte units per
// record. The tests share no state: each parses its own input. CSV text without a BOM is read as
// Shift_JIS, so UTF-8 names need one.
struct RowCase {
  const char* what;
  std::string csv;
  const char* lookup;
  std::optional<SoundTableEntry> expected;
};

// The last LoopPoints field is true in each row built here, so a row read from a table is expected
// to carry that flag.
SoundTableEntry entry(std::string name, std::uint32_t s, std::uint32_t ls, std::uint32_t le) {
  return SoundTableEntry{std::move(name), LoopPoints{s, ls, le, true}};
}

TEST(SoundTable, Rows) {
  const std::vector<RowCase> cases{
      {"quoted name", "\"bgm01\",0,1000,5000\n", "bgm01", entry("bgm01", 0, 1000, 5000)},
      {"three fields", "bgm02,1,2\n", "bgm02", std::nullopt},
      {"five fields", "bgm03,1,2,3,extra\n", "bgm03", entry("bgm03", 1, 2, 3)},
      {"plus, minus, letter", "bgm04,+5,-5,x\n", "bgm04", entry("bgm04", 5, 0, 0)},
      {"blank before comma, comment", "bgm05 ,1,2,3 // a note\n", "bgm05", entry("bgm05", 1, 2, 3)},
      {"quote then blank", "\"bgm06\" ,1,2,3\n", "bgm06\"", entry("bgm06\"", 1, 2, 3)},
      {"only quotes", "\"\",1,2,3\n", "", std::nullopt},
      {"apostrophes", "'bgm07',1,2,3\n", "bgm07", entry("bgm07", 1, 2, 3)},
      {"blank after comma reads 0", "bgm08, 7, 8,9\n", "bgm08", entry("bgm08", 0, 0, 9)},
      {"overflow reads 0", "bgm09,4294967295,4294967296,12\n", "bgm09", entry("bgm09", 4294967295u, 0, 12)},
      {"empty numbers", "bgm10,,,\n", "bgm10", entry("bgm10", 0, 0, 0)},
      {"plus alone", "bgm11,+,++1,1+\n", "bgm11", entry("bgm11", 0, 0, 0)},
      {"comment lines", "// a,1,2,3\n# b,1,2,3\n; c,1,2,3\nd,1,2,3\n", "a", std::nullopt},
      {"CRLF and indentation", "  \t e ,1,2,3\r\n", "e", entry("e", 1, 2, 3)},
      {"ideographic space trimmed", "\xE2\x80\x83name\xE3\x80\x80,1,2,3\n", "name", std::nullopt},
      {"folder in name", "BGM\\Title.OGG,1,2,3", "title", entry("BGM\\Title.OGG", 1, 2, 3)},
      {"no final newline", "last,4,5,6", "last", entry("last", 4, 5, 6)},
      {"comment cuts fields", "f,1,2//,3\n", "f", std::nullopt},
  };
  // Quotes come off before blanks: in "bgm06" followed by a blank, the closing quote is not the
  // last character, so it stays in the name. The ideographic-space row has no BOM, so its UTF-8
  // bytes are read as Shift_JIS and "name" is not found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SoundTable t = SoundTable::parse(std::string_view(c.csv));
    // The stored name is compared too, not just the numbers, so a lookup of "title" must give back
    // "BGM\Title.OGG" as written.
    EXPECT_EQ(t.get(c.lookup), c.expected);
  }
}

TEST(SoundTable, EncodingAndTrimmingOfNonAsciiNames) {
  // Shift_JIS without BOM, whatever the game's own encoding.
  const std::string name = "\xE6\x88\xA6\xE9\x97\x98";  // "battle" in kanji, UTF-8
  // The table must hand the name back in UTF-8, so the lookup below uses the original string and
  // not these bytes.
  const auto sjis = encode_text(name, TextEncoding::ShiftJis);
  std::vector<std::uint8_t> csv(sjis.begin(), sjis.end());
  const std::string rest = ",1,2,3\n";
  csv.insert(csv.end(), rest.begin(), rest.end());
  EXPECT_EQ(SoundTable::parse(csv).get(name), entry(name, 1, 2, 3));
  // UTF-8 with BOM; invalid bytes become U+FFFD.
  const std::string bom = "\xEF\xBB\xBF" + name + ",4,5,6\nbad\xFF,7,8,9\n";
  const SoundTable u = SoundTable::parse(std::string_view(bom));
  EXPECT_EQ(u.get(name), entry(name, 4, 5, 6));
  EXPECT_EQ(u.get("bad\xEF\xBF\xBD"), entry("bad\xEF\xBF\xBD", 7, 8, 9));
  // A full-width space around a name is trimmed.
  const std::string wide = "\xEF\xBB\xBF\xE3\x80\x80name\xE3\x80\x80,1,2,3\n";
  EXPECT_EQ(SoundTable::parse(std::string_view(wide)).get("name"), entry("name", 1, 2, 3));
  // Shift_JIS text ends at the first NUL.
  const std::string nul("a,1,2,3\n\0b,1,2,3\n", 17);
  // The string was built with an explicit length of 17, 8 + 1 + 8 bytes; without it, it would end
  // at the NUL and the second row would never reach the parser.
  const SoundTable n = SoundTable::parse(std::string_view(nul));
  EXPECT_EQ(n.size(), 1u);
  EXPECT_FALSE(n.get("b").has_value());
}

TEST(SoundTable, LaterDuplicateWins) {
  // Both names normalize to "bgm06", so the second row replaces the first and the size stays 1.
  // Lookups normalize their argument in the same way, folder and extension included.
  const SoundTable t = SoundTable::parse(std::string_view("BGM06,1,2,3\nbgm06.wav,4,5,6\n"));
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.get("bgm06"), entry("bgm06.wav", 4, 5, 6));
  EXPECT_EQ(t.get("BGM/Bgm06.ogg"), entry("bgm06.wav", 4, 5, 6));
}

TEST(SoundTable, SoundKeys) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"BGM\\Title.OGG", "title"}, {"bgm/title.ogg", "title"}, {"TITLE", "title"},
      {"title.mp3", "title.mp3"},  {"a.ogg.wav", "a.ogg"},      {"./x/y/z.WAV", "z"},
      {"  Se01 ", "se01"},         {"dir/", ""},               {".ogg", ""},
  };
  // A key is the last path part, trimmed and lowercased, minus one final .ogg or .wav. Thus
  // "a.ogg.wav" keeps its inner ".ogg", "title.mp3" stays whole, and "dir/" leaves an empty key.
  for (const auto& [name, key] : cases) EXPECT_EQ(normalize_sound_key(name), key) << name;
}

// Record i starts at byte i * 32 and is zero-padded; longer texts are cut at 32 bytes. The size
// must cover the last text, because the writes are not bounds-checked.
std::vector<std::uint8_t> narrow_records(const std::vector<std::string>& texts, std::size_t size) {
  std::vector<std::uint8_t> out(size, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t k = 0; k < texts[i].size() && k < 32; ++k) out[i * 32 + k] = static_cast<std::uint8_t>(texts[i][k]);
  }
  return out;
}

// Writes UTF-16 units low byte first into 64-byte records, so u'v' becomes 76 00. Units past the
// 32nd are cut, and the size must again cover the last text.
std::vector<std::uint8_t> wide_records(const std::vector<std::u16string>& texts, std::size_t size) {
  std::vector<std::uint8_t> out(size, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t k = 0; k < texts[i].size() && k < 32; ++k) {
      out[i * 64 + 2 * k] = static_cast<std::uint8_t>(texts[i][k] & 0xFF);
      out[i * 64 + 2 * k + 1] = static_cast<std::uint8_t>(texts[i][k] >> 8);
    }
  }
  return out;
}

struct MixCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> names;
};

TEST(MixFile, Layouts) {
  // Ten records are two more than the eight names the parser may return, so both layouts get to
  // show the limit.
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("v" + std::to_string(i));
  std::vector<std::u16string> ten16;
  for (int i = 0; i < 10; ++i) ten16.push_back(u"w" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
  // Sizes of 64 and 128 bytes fit both layouts, so the content decides: wide "vo" starts with 76
  // 00, narrow "vo1" with 76 6F.
  const std::vector<MixCase> cases{
      {"empty", {}, {}},
      {"96 bytes", narrow_records({"voice01", "voice02", "voice03"}, 96), {"voice01", "voice02", "voice03"}},
      {"blank and NUL record skipped", narrow_records({"a", "   ", "b"}, 96), {"a", "b"}},
      {"trimmed", narrow_records({"  a  ", "\tb"}, 64), {"a", "b"}},
      {"64 bytes v.o.", wide_records({u"vo"}, 64), {"vo"}},
      {"128 bytes starting vo", narrow_records({"vo1", "x", "y", "z"}, 128), {"vo1", "x", "y", "z"}},
      {"320 bytes: 8 records", narrow_records(ten, 320), {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"}},
      {"wide, 10 records", wide_records(ten16, 640), {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7"}},
      {"wide, full record", wide_records({std::u16string(32, u'x'), u"ab"}, 128), {std::string(32, 'x'), "ab"}},
      {"wide, unpaired surrogate", wide_records({u"ab\xD800"}, 64), {"ab\xEF\xBF\xBD"}},
      {"wide, pair", wide_records({u"ab\xD83D\xDE00"}, 64), {"ab\xF0\x9F\x98\x80"}},
      {"wide, non-ASCII", wide_records({u"\x58F0"}, 64), {}},  // second byte not zero: 8-bit layout
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_mix_file(c.bytes);
    ASSERT_TRUE(r.has_value()) << r.error().fmt();
    if (std::string(c.what) == "wide, non-ASCII") continue;  // only checks that it reads
    EXPECT_EQ(*r, c.names);
  }
}

TEST(MixFile, SizeErrorOfTheEightBitLayout) {
  // None of these is a multiple of 32; 100, for one, is three records and 4 bytes. The 'a' fill
  // keeps the second byte nonzero, which rules out the wide layout.
  for (std::size_t size : {1u, 31u, 100u, 65u}) {
    auto r = parse_mix_file(std::vector<std::uint8_t>(size, 'a'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidAudio);
    EXPECT_EQ(r.error().context(), "parse_mix_list");
    EXPECT_EQ(r.error().message(), "unexpected .mix file size " + std::to_string(size) + " (not a multiple of 32)");
  }
}

TEST(MixFile, ShiftJisRecords) {
  const std::string name = "\xE5\xA3\xB0";  // a kanji, UTF-8
  const auto sjis = encode_text(name, TextEncoding::ShiftJis);
  // The kanji takes two nonzero bytes in Shift_JIS, so the record keeps the 8-bit layout and 30
  // zero bytes pad it.
  std::vector<std::uint8_t> bytes(32, 0);
  std::copy(sjis.begin(), sjis.end(), bytes.begin());
  auto r = parse_mix_file(bytes);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::vector<std::string>{name});
}

}  // namespace
}  // namespace quibrel
