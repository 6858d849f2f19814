#include "quibrel-engine/report/scrub.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quibrel-engine/engine.h"

namespace quibrel {
namespace {

struct Case {
  const char* in;
  const char* out;
};

TEST(Scrub, RedactUserPaths) {
  const Case cases[] = {
      {"open /home/alice/game/save1.dat failed", "open <path>/save1.dat failed"},
      {"'/Users/bob/x.png', next", "'<path>/x.png', next"},
      {"/sdcard/", "<path>/file"},
      {"/sdcard/a /sdcard/b", "<path>/a <path>/b"},
      {"C:\\Users\\bob\\Documents\\s.dat", "<path>/s.dat"},
      {"/HOME/alice/x", "/HOME/alice/x"},
      {"/homework/x", "/homework/x"},
      {"x/home/a", "x<path>/a"},
      {"/storage/emulated/0/Download/a b.png", "<path>/a b.png"},
      // The forward-slash form of the Windows folder: "/Users/" is searched first and takes it,
      // leaving the drive; the user name is gone either way.
      {"C:/Users/bob/Documents/s.dat", "C:<path>/s.dat"},
      {"C:/Users/bob\\mixed/s.dat", "C:<path>/s.dat"},
      // Each delimiter ends the token; other control characters belong to it.
      {"(/home/a/b.png)", "(<path>/b.png)"},
      {"[/home/a/b.png]", "[<path>/b.png]"},
      {"\"/home/a/b.png\";", "\"<path>/b.png\";"},
      {"/home/a/b\x01x.png", "<path>/b\x01x.png"},
      // Unicode white space ends it too: no-break space, ideographic space, line separator.
      {"/home/a/b.png\xC2\xA0next", "<path>/b.png\xC2\xA0next"},
      {"/home/a/b.png\xE3\x80\x80next", "<path>/b.png\xE3\x80\x80next"},
      {"/home/a/b.png\xE2\x80\xA8next", "<path>/b.png\xE2\x80\xA8next"},
      {"/home/a/b.png\tnext", "<path>/b.png\tnext"},
      // Other characters of those leading bytes do not: U+2010 (hyphen), U+00A9.
      {"/home/a/b\xE2\x80\x90x", "<path>/b\xE2\x80\x90x"},
      {"/home/a/\xC2\xA9", "<path>/\xC2\xA9"},
      // Prefixes nested in each other, and several kinds in one text.
      {"/home/x /data/data/com.app/files/s.dat /private/var/m/y", "<path>/x <path>/s.dat <path>/y"},
      {"/var/mobile/Containers/a.png", "<path>/a.png"},
      {"/data/user/0/com.x/f", "<path>/f"},
      {"", ""},
      {"nothing to hide", "nothing to hide"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_user_paths(c.in), c.out) << c.in;
}

TEST(Scrub, ScrubRoots) {
  struct RootCase {
    const char* game;
    const char* save;
    std::optional<const char*> cache;
    const char* in;
    const char* out;
  };
  const RootCase cases[] = {
      {"/storage/emulated/0/g1", "/other", std::nullopt, "cannot read /storage/emulated/0/g1/data/bg.pgd",
       "cannot read <game>/data/bg.pgd"},
      {"/x/game", "/x/game/save", std::nullopt, "/x/game/save/1.dat", "<game>/save/1.dat"},
      {"/mnt/g1", "/other", std::nullopt, "copy /mnt/g1/a.png to /home/bob/b.png", "copy <game>/a.png to <path>/b.png"},
      {"/", "/other", std::nullopt, "a/b", "a/b"},
      // Roots inside each other the other way round: the save root first matched inside the game root.
      {"/x/game/save", "/x/game", std::nullopt, "/x/game/save/1.dat and /x/game/a", "<game>/1.dat and <save>/a"},
      // The cache root comes last, and only when configured.
      {"/g", "/s", "/c/cache", "/g/a /s/b /c/cache/d", "<game>/a <save>/b <cache>/d"},
      {"/g", "/s", std::nullopt, "/c/cache/d", "/c/cache/d"},
      // Every occurrence, left to right, without overlaps.
      {"/aa", "/zz", std::nullopt, "/aa/aa/aa", "<game><game><game>"},
      // A relative root is left out: the word "demo" stays.
      {"demo", "out/save", std::nullopt, "the demo game in out/save", "the demo game in out/save"},
      {"/g", "", std::nullopt, "x /g y", "x <game> y"},
      // Matched exactly: no case folding, no separator conversion.
      {"/Games/G", "/s", std::nullopt, "/games/g \\Games\\G", "/games/g \\Games\\G"},
  };
  for (const RootCase& c : cases) {
    const std::optional<std::string_view> cache = c.cache ? std::optional<std::string_view>(*c.cache) : std::nullopt;
    EXPECT_EQ(scrub_roots(c.game, c.save, cache, c.in), c.out) << c.in;
  }
  // Roots are turned into UTF-8 with U+FFFD for invalid bytes before matching.
  EXPECT_EQ(scrub_roots("/g\xFF", "/s", std::nullopt, "/g\xEF\xBF\xBD/x"), "<game>/x");
  // Through the engine's roots.
  EngineRoots roots{"/sdcard/Games/g", "/data/user/0/app/save", std::filesystem::path("/cache")};
  EXPECT_EQ(scrub_roots(roots, "/sdcard/Games/g/a.pgd /data/user/0/app/save/s.dat /cache/x /sdcard/Other/y"),
            "<game>/a.pgd <save>/s.dat <cache>/x <path>/y");
}

TEST(Scrub, NormalizeReportPath) {
  const Case cases[] = {
      {"  data\\bg01.pgd  ", "data/bg01.pgd"},
      {"/mnt/games/x/bg01.png", "bg01.png"},
      {"D:\\Games\\bg01.png", "bg01.png"},
      {"/home/alice/bg01.png", "<path>/bg01.png"},
      {"/", ""},
      {"   ", ""},
      {"C:", "C:"},
      {"\xE3\x80\x80" "bg/a.png\xC2\xA0", "bg/a.png"},
      {"movie/op.mpg", "movie/op.mpg"},
      {"bg01", "bg01"},
      {"", ""},
      // Home folders written with '\' or with both separators are redacted as well: the
      // separators are turned before the redaction.
      {"log: \\home\\alice\\save1.dat", "log: <path>/save1.dat"},
      {":\\home/", ":<path>/file"},
      {"\\home\\", "<path>/file"},
      {"\\home/alice\\save1.dat", "<path>/save1.dat"},
      {"/Users\\bob/Library\\x.sav", "<path>/x.sav"},
      {"copy \\sdcard\\Games\\a.pgd, \\data\\data\\app\\b.pgd", "copy <path>/a.pgd, <path>/b.pgd"},
      // The Windows user folder: "/Users/" takes it and leaves the drive, so the path stays
      // absolute and keeps its last component alone; inside a text the drive stays.
      {"C:\\Users\\bob\\Documents\\save1.dat", "save1.dat"},
      {"C:/Users\\bob/save1.dat", "save1.dat"},
      {"open C:\\Users\\bob\\save1.dat", "open C:<path>/save1.dat"},
      // Lower case is no home prefix (the prefixes are exact), but an absolute path keeps only its
      // last component.
      {"c:\\users\\bob\\a.dat", "a.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_report_path(c.in), c.out) << c.in;
}

TEST(Scrub, CapTextKeepsCharactersWhole) {
  // A three-byte character in bytes 510 to 512: cut to 510.
  std::string line(510, 'a');
  line += "\xE3\x81\x82";
  line += std::string(87, 'b');
  ASSERT_EQ(line.size(), 600u);
  EXPECT_EQ(cap_text(line), std::string(510, 'a'));
  const std::string exact(512, 'x');
  EXPECT_EQ(cap_text(exact), exact);
  // A four-byte character ending at byte 512 stays out whole; one starting at 512 is not cut.
  std::string four(509, 'a');
  four += "\xF0\x9F\x98\x80";
  four += "z";
  EXPECT_EQ(cap_text(four), std::string(509, 'a'));
  std::string after(512, 'a');
  after += "\xF0\x9F\x98\x80";
  EXPECT_EQ(cap_text(after), std::string(512, 'a'));
  // A run of stray continuation bytes is cut at the limit.
  const std::string stray(600, '\x80');
  EXPECT_EQ(cap_text(stray).size(), 512u);
}

}  // namespace
}  // namespace quibrel
