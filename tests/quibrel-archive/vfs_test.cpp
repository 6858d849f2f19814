/*
 * Mounts temporary game folders and checks how Vfs finds, reads and lists assets by name. The
 * mount builds an index of loose files and archive entries and collects warnings about whatever it
 * skips; later lookups go through that index, so files have to be written before mount is called.
 * The tests then cover lookup order, name folding, damaged archives, links, inflating of script
 * files and the bounded list of missed names. Most of them put different content behind the same
 * name, so the text that comes back tells which source answered.
 */
#include "quibrel-archive/vfs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "quibrel-archive/game_dir.h"
#include "quibrel-archive/pac_writer.h"

namespace quibrel {
namespace {

using test::PacFile;
using test::TempGameDir;
using test::to_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A write that fails marks the test as failed and yields no bytes, so the caller goes on with an
// empty file instead of dereferencing an empty result.
std::vector<std::uint8_t> pac(PacVersion v, std::vector<PacFile> files) {
  auto bytes = test::write_pac(v, files);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

std::vector<std::uint8_t> zlib_compress(std::string_view text) {
  // compressBound gives the largest size the output can need. compress2 then overwrites len with
  // the size really used, which is why the buffer is cut afterwards; uncut, zero bytes would trail
  // the stream.
  uLongf len = compressBound(text.size());
  std::vector<std::uint8_t> out(len);
  EXPECT_EQ(compress2(out.data(), &len, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9), Z_OK);
  out.resize(len);
  return out;
}

// Turns an error into text in angle brackets, so that a single comparison covers content and
// failure, and a failed check prints the reason.
std::string text_of(const Result<std::vector<std::uint8_t>>& r) {
  if (!r) return "<" + r.error().fmt() + ">";
  return std::string(r->begin(), r->end());
}

// Returns null after reporting the error, so a test has to assert the pointer before using it.
std::unique_ptr<Vfs> mount(const TempGameDir& dir) {
  auto vfs = Vfs::open_game(dir.path());
  EXPECT_TRUE(vfs.has_value()) << (vfs ? "" : vfs.error().fmt());
  return vfs ? std::move(*vfs) : nullptr;
}

// The same name in every kind of source; removing them one at a time shows the lookup order.
TEST(VfsPrecedence, SourcesAnswerInLookupOrder) {
  struct Source {
    const char* what;
    void (*add)(const TempGameDir&);
  };
  // Listed from the first to answer to the last. The spelling of the name differs from source to
  // source, so matching has to ignore case, and b.pac stands before a.pac because the root archive
  // that sorts later wins.
  const std::vector<Source> sources = {
      {"loose", [](const TempGameDir& d) { d.write("BG.PGD", "loose"); }},
      {"overlay", [](const TempGameDir& d) { d.write("chs.pac", pac(PacVersion::V2, {{"bg.pgd", to_bytes("overlay")}})); }},
      {"root b.pac", [](const TempGameDir& d) { d.write("b.pac", pac(PacVersion::V1, {{"Bg.Pgd", to_bytes("root b")}})); }},
      {"root a.pac", [](const TempGameDir& d) { d.write("a.pac", pac(PacVersion::V1, {{"bg.pgd", to_bytes("root a")}})); }},
      {"archive.dat", [](const TempGameDir& d) {
         d.write("archive.dat", "; extra archives\nlist\\extra.pac\n");
         d.write("list/extra.pac", pac(PacVersion::V1, {{"BG.pgd", to_bytes("listed")}}));
       }},
      {"data folder", [](const TempGameDir& d) { d.write("Data/bg.pgd", "data"); }},
      {"patch folder", [](const TempGameDir& d) { d.write("patch2/BG.pgd", "patch"); }},
  };
  // Entry i is the content written by source i, so the two lists have to stay in step.
  const std::vector<std::string> expected = {"loose", "overlay", "root b", "root a", "listed", "data", "patch"};
  // Each round leaves out one more source from the front: with first at 2 the loose file and the
  // overlay are absent and b.pac must answer. The bound is inclusive so that a last round runs on
  // an empty folder.
  for (std::size_t first = 0; first <= sources.size(); ++first) {
    TempGameDir dir;
    for (std::size_t i = first; i < sources.size(); ++i) sources[i].add(dir);
    auto vfs = mount(dir);
    ASSERT_TRUE(vfs);
    EXPECT_THAT(vfs->warnings(), IsEmpty());
    if (first < sources.size()) {
      EXPECT_EQ(text_of(vfs->read("bG.pGd")), expected[first])
          << "first source: " << sources[first].what;
      EXPECT_TRUE(vfs->exists("BG.PGD"));
    } else {
      EXPECT_FALSE(vfs->exists("bg.pgd"));
      // The error repeats the name as it was asked for, not the folded form used for matching.
      EXPECT_EQ(text_of(vfs->read("bG.pGd")), "<asset not found: bG.pGd>");
    }
  }
}

TEST(VfsNames, FoldersCaseAndBackslashes) {
  TempGameDir dir;
  dir.write("dll/FX.dll", "fx");
  dir.write("data/BGM.CSV", "csv");
  dir.write("Mask/Mask01.pgd", "mask");
  // This file does exist in the root. The refused spellings below therefore fail because of their
  // form, and not because there is nothing to find.
  dir.write("outside.txt", "secret");
  dir.write("a.pac", pac(PacVersion::V2, {{"movie\\op.mpg", to_bytes("mpg")}}));
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  // A file in data answers with and without its folder. Blanks at the ends, a leading ./ and
  // doubled slashes do not matter, and an archive entry stored with a backslash is found with
  // either separator.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dll/fx.dll", "fx"},           {"DLL\\FX.DLL", "fx"},        {"data/BGM.CSV", "csv"},
      {"bgm.csv", "csv"},             {"Mask\\Mask01.pgd", "mask"}, {"mask//mask01.pgd", "mask"},
      {"  ./Mask/MASK01.PGD ", "mask"}, {"movie/OP.MPG", "mpg"},     {"MOVIE\\op.mpg", "mpg"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(text_of(vfs->read(name)), want) << name;
    EXPECT_TRUE(vfs->exists(name)) << name;
  }
  // Names that would leave the folder, or absolute ones, find nothing.
  for (const std::string& name : std::vector<std::string>{"../outside.txt", "dll/../outside.txt", "/outside.txt", "\\outside.txt",
                           "C:\\outside.txt", (dir.path() / "outside.txt").string()}) {
    EXPECT_FALSE(vfs->exists(name)) << name;
    EXPECT_FALSE(vfs->read(name).has_value()) << name;
    // real_path is checked as well, since it hands out a path on disk and must refuse the same
    // names as read does.
    EXPECT_FALSE(vfs->real_path(name).has_value()) << name;
  }
}

// A missing path and a path to a plain file must both fail the mount as I/O errors. Only the start
// of the message is compared, because the rest depends on the system's own wording.
TEST(VfsMount, RootThatCannotBeListedFails) {
  TempGameDir dir;
  dir.write("file.txt", "x");
  for (const auto& root : {dir.path() / "missing", dir.path() / "file.txt"}) {
    auto vfs = Vfs::open_game(root);
    ASSERT_FALSE(vfs.has_value());
    EXPECT_EQ(vfs.error().kind(), CoreError::Kind::Io);
    EXPECT_THAT(vfs.error().fmt(), ::testing::StartsWith("I/O error: " + root.string() + ": "));
  }
}

TEST(VfsMount, BadArchivesAreSkippedWithOneWarningEach) {
  TempGameDir dir;
  auto good = pac(PacVersion::V1, {{"ok.txt", to_bytes("ok")}});
  // Truncated table: a v2 header announcing 2 entries, only one record present.
  auto truncated = pac(PacVersion::V2, {{"a.txt", to_bytes("a")}, {"b.txt", to_bytes("b")}});
  // Header, one record and 10 bytes of the second make 62 bytes, while two records need 12 + 80 =
  // 92.
  truncated.resize(12 + 40 + 10);
  // Entry past the end: size of the only entry raised beyond the file.
  auto past = pac(PacVersion::V1, {{"c.txt", to_bytes("ccc")}});
  // Byte 36 of the record is the low byte of its size. The data starts at 42, so 200 bytes run
  // past the 45 bytes of the file.
  past[2 + 36] = 200;
  // Count beyond the file: a v1 count of 0x0100 on a one-entry file.
  auto count = pac(PacVersion::V1, {{"d.txt", to_bytes("d")}});
  // The count is little-endian, so its second byte adds 256 to the 1 already there. A table of 257
  // records needs 2 + 257 * 40 = 10282 bytes.
  count[1] = 1;
  dir.write("good.pac", good);
  dir.write("trunc.pac", truncated);
  dir.write("past.pac", past);
  dir.write("count.pac", count);
  // Three lines are unusable: an absent file, a path that climbs out and an absolute path. The
  // blank line and the comment must pass without a warning.
  dir.write("archive.dat", "missing.pac\r\n../x.pac\r\n\r\n# comment\r\nC:\\y.pac\r\n");
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  // The order is part of the check: entries of archive.dat come first in the order of that list,
  // then the root archives by name.
  EXPECT_THAT(vfs->warnings(),
              ElementsAre("\tSkipping missing.pac: asset not found: missing.pac",
                          "\tSkipping ../x.pac: invalid archive (archive.dat): path leaves the game folder",
                          "\tSkipping C:\\y.pac: invalid archive (archive.dat): absolute path refused",
                          "\tSkipping count.pac: invalid archive (count.pac): table of 257 entries needs 10282 bytes, "
                          "file has 43",
                          "\tSkipping past.pac: invalid archive (past.pac): entry 0 (offset 42, size 200) ends past "
                          "the file (45 bytes)",
                          "\tSkipping trunc.pac: invalid archive (trunc.pac): table of 2 entries needs 92 bytes, file "
                          "has 62"));
  // One bad archive must not cost the others their place, and the skipped ones do not appear among
  // the mounted.
  EXPECT_THAT(vfs->mounted_archives(), ElementsAre("good.pac"));
  EXPECT_EQ(text_of(vfs->read("ok.txt")), "ok");
}

TEST(VfsMount, ArchiveNamesVersionAndLanguage) {
  struct Case {
    std::vector<std::pair<std::string, PacVersion>> files;
    std::vector<std::string> names;
    std::optional<PacVersion> version;
    TextLanguage language;
  };
  // One mounted V2 archive is enough to make the reported version V2, whatever its position. In
  // the last row x_cht.pac is V2 but stays unmounted, so the answer remains V1. Without any
  // archive there is no version at all.
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt, TextLanguage::Default},
      {{{"data.pac", PacVersion::V1}}, {"data.pac"}, PacVersion::V1, TextLanguage::Default},
      {{{"Data.PAC", PacVersion::V1}, {"z.pac", PacVersion::V2}}, {"Data.PAC", "z.pac"}, PacVersion::V2,
       TextLanguage::Default},
      {{{"a.pac", PacVersion::V2}, {"b.pac", PacVersion::V1}}, {"a.pac", "b.pac"}, PacVersion::V2,
       TextLanguage::Default},
      {{{"data.pac", PacVersion::V1}, {"cht.pac", PacVersion::V1}}, {"cht.pac", "data.pac"}, PacVersion::V1,
       TextLanguage::TraditionalChinese},
      // Simplified wins; the traditional overlay is not mounted.
      {{{"data.pac", PacVersion::V1}, {"x_cht.pac", PacVersion::V2}, {"x_chs.pac", PacVersion::V1}},
       {"data.pac", "x_chs.pac"}, PacVersion::V1, TextLanguage::SimplifiedChinese},
  };
  for (const Case& c : cases) {
    TempGameDir dir;
    for (const auto& [name, v] : c.files) dir.write(name, pac(v, {{name + ".txt", to_bytes(name)}}));
    auto vfs = mount(dir);
    ASSERT_TRUE(vfs);
    EXPECT_EQ(vfs->mounted_archives(), c.names);
    EXPECT_EQ(vfs->pac_version(), c.version);
    EXPECT_EQ(vfs->language(), c.language);
  }
}

// text.txt comes from the overlay. only.txt is not in it, so the lookup falls through to the root
// archives, where data2.pac sorts after data.pac and wins.
TEST(VfsMount, OverlayOverridesAndLaterRootArchiveWins) {
  TempGameDir dir;
  dir.write("data.pac", pac(PacVersion::V1, {{"text.txt", to_bytes("jp")}, {"only.txt", to_bytes("base")}}));
  dir.write("data2.pac", pac(PacVersion::V1, {{"only.txt", to_bytes("newer")}}));
  dir.write("data_chs.pac", pac(PacVersion::V1, {{"text.txt", to_bytes("cn")}}));
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  EXPECT_EQ(text_of(vfs->read("text.txt")), "cn");
  EXPECT_EQ(text_of(vfs->read("only.txt")), "newer");
}

TEST(VfsMount, UtfSixteenArchiveDat) {
  TempGameDir dir;
  dir.write("sub/x.pac", pac(PacVersion::V2, {{"x.txt", to_bytes("x")}}));
  // FF FE "sub/x.pac" CR LF in UTF-16LE.
  std::vector<std::uint8_t> list = {0xFF, 0xFE};
  // All these characters are ASCII, so each UTF-16LE unit is the character's byte followed by a
  // zero.
  for (char c : std::string("sub/x.pac\r\n")) {
    list.push_back(static_cast<std::uint8_t>(c));
    list.push_back(0);
  }
  dir.write("ARCHIVE.DAT", list);
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  EXPECT_THAT(vfs->warnings(), IsEmpty());
  // An archive reached through the list is reported by its bare file name, without the folder it
  // lies in.
  EXPECT_THAT(vfs->mounted_archives(), ElementsAre("x.pac"));
  EXPECT_EQ(text_of(vfs->read("x.txt")), "x");
}

// The two names are equal once case is ignored. Within one archive the earlier record wins, the
// opposite of the rule between root archives, where the later one does.
TEST(VfsMount, DuplicateNameInOneArchiveFirstRecordWins) {
  TempGameDir dir;
  dir.write("a.pac", pac(PacVersion::V1, {{"same.txt", to_bytes("first")}, {"SAME.TXT", to_bytes("second")}}));
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  EXPECT_EQ(text_of(vfs->read("same.txt")), "first");
}

TEST(VfsMount, FolderLinksAreNotFollowed) {
  TempGameDir dir;
  dir.write("sub/a.txt", "a");
  // The link points back to the root, so following it would descend through sub/loop again and
  // again. It is passed over although its target lies inside the folder.
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "sub" / "loop");
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  EXPECT_TRUE(vfs->exists("sub/a.txt"));
  EXPECT_FALSE(vfs->exists("sub/loop/sub/a.txt"));
}

// A link is indexed (as its target) only when the target lies inside the game folder; one that
// leads out of it, a file or a folder link, is skipped with one warning each.
TEST(VfsMount, LinksStayInsideTheFolder) {
  namespace fs = std::filesystem;
  TempGameDir dir, outside;
  const fs::path secret = outside.write("secret.txt", "secret");
  outside.write("etc/passwd", "root");
  dir.write("real.txt", "inside");
  dir.write("sub/deep.txt", "deep");
  fs::create_symlink(dir.path() / "real.txt", dir.path() / "alias.txt");  // absolute, inside
  fs::create_symlink("../real.txt", dir.path() / "sub" / "up.txt");        // relative, inside
  // The target is relative to the folder of the link, and the upper-case name has to be found as
  // deep.lnk.
  fs::create_symlink("sub/deep.txt", dir.path() / "DEEP.LNK");
  fs::create_symlink(secret, dir.path() / "leak.txt");                     // out
  fs::create_symlink(secret, dir.path() / "sub" / "leak2.txt");            // out, in a sub-folder
  fs::create_symlink(dir.path() / "leak.txt", dir.path() / "chain.txt");   // inside, then out
  // The climb through the parent reaches the other folder because both temporary folders share one
  // parent.
  fs::create_symlink("../" + outside.path().filename().string() + "/secret.txt", dir.path() / "rel_out.txt");
  fs::create_directory_symlink(outside.path(), dir.path() / "cur");        // a folder link out
  // The target is absent but would lie inside, so the link is simply not found and no warning is
  // expected for it below.
  fs::create_symlink(dir.path() / "missing.txt", dir.path() / "dangling.txt");
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  struct Case {
    const char* name;
    const char* text;  // nullptr: not found
  };
  const Case cases[] = {
      {"alias.txt", "inside"}, {"sub/up.txt", "inside"}, {"deep.lnk", "deep"},
      {"leak.txt", nullptr},   {"sub/leak2.txt", nullptr}, {"chain.txt", nullptr},
      {"rel_out.txt", nullptr}, {"cur/etc/passwd", nullptr}, {"cur/secret.txt", nullptr},
      {"dangling.txt", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vfs->exists(c.name), c.text != nullptr) << c.name;
    if (c.text) {
      EXPECT_EQ(text_of(vfs->read(c.name)), c.text) << c.name;
    }
  }
  // real_path names the target, not the link. The expected side is made canonical because the
  // temporary folder may itself be reached through a link.
  EXPECT_EQ(vfs->real_path("alias.txt"), fs::canonical(dir.path() / "real.txt"));
  std::vector<std::string> warnings = vfs->warnings();
  // Sorting makes the check independent of the order in which the links are met. The folder link
  // cur counts once, not once for each file behind it.
  std::sort(warnings.begin(), warnings.end());
  EXPECT_THAT(warnings, ElementsAre("\tSkipping chain.txt: the link leads outside the game folder",
                                    "\tSkipping cur: the link leads outside the game folder",
                                    "\tSkipping leak.txt: the link leads outside the game folder",
                                    "\tSkipping rel_out.txt: the link leads outside the game folder",
                                    "\tSkipping sub/leak2.txt: the link leads outside the game folder"));
}

TEST(VfsZlib, ScriptFilesInflateOthersStayRaw) {
  TempGameDir dir;
  const std::string script = "script body, long enough to compress: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const auto packed = zlib_compress(script);
  // Makes sure that the packed bytes start like a zlib stream before the tests below rely on it.
  ASSERT_EQ(packed[0], 0x78);
  // Starts with a valid zlib header but holds no stream. Reading it must return the raw bytes and
  // not an error, since plain data may happen to begin this way.
  std::vector<std::uint8_t> fake = {0x78, 0x9C, 'n', 'o', 't', ' ', 'z'};
  dir.write("SCRIPT.SRC", packed);
  dir.write("TEXT.DAT", fake);
  // The same packed bytes under a name that is no script file; they must come back still
  // compressed.
  dir.write("other.bin", packed);
  // The last part of the name decides about inflating, so point.dat is unpacked in a subfolder of
  // an archive too, while mem.dat is plain and stays as it is.
  dir.write("a.pac", pac(PacVersion::V2, {{"sub\\point.dat", packed}, {"mem.dat", to_bytes("plain")}}));
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  EXPECT_EQ(text_of(vfs->read("script.src")), script);
  EXPECT_EQ(text_of(vfs->read("sub/POINT.DAT")), script);
  EXPECT_EQ(*vfs->read("text.dat"), fake);
  EXPECT_EQ(*vfs->read("other.bin"), packed);
  EXPECT_EQ(text_of(vfs->read("mem.dat")), "plain");
  const auto points = vfs->find_and_read("Point.Dat");
  // find_and_read has to inflate just as read does; otherwise the two would disagree about the
  // same file.
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(std::string(points[0].begin(), points[0].end()), script);
  // The stored sizes, which the table readers measure their budget against; a miss knows none and
  // is not remembered.
  EXPECT_EQ(vfs->stored_size("script.src"), packed.size());
  EXPECT_EQ(vfs->stored_size("sub/point.dat"), packed.size());
  EXPECT_EQ(vfs->stored_size("mem.dat"), 5u);
  EXPECT_EQ(vfs->stored_size("nothere.dat"), std::nullopt);
  EXPECT_TRUE(vfs->missing_assets().empty());

  // Past the cap the read fails instead of growing without bound.
  vfs->set_inflate_cap(16);
  // This file was read in full above, so the new cap must also hold for names already read. Its
  // text is much longer than 16 bytes.
  auto capped = vfs->read("SCRIPT.SRC");
  ASSERT_FALSE(capped.has_value());
  // Exceeding the cap is an error, unlike the fake stream above, which falls back to its raw
  // bytes; a fallback here would hand packed data to a script reader.
  EXPECT_EQ(capped.error().kind(), CoreError::Kind::InvalidArchive);
}

TEST(VfsRing, KeepsTheNewestMissesOldestFirst) {
  TempGameDir dir;
  dir.write("here.txt", "x");
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(vfs->read("Miss" + std::to_string(i) + ".OGG").has_value());
  auto ring = vfs->missing_assets();
  // The list holds 32 names, so after 40 misses the first 8, miss0 to miss7, have been pushed out
  // and miss8 is the oldest. Names are kept in lower case.
  ASSERT_EQ(ring.size(), 32u);
  EXPECT_EQ(ring.front(), "miss8.ogg");
  EXPECT_EQ(ring.back(), "miss39.ogg");

  vfs->clear_missing_assets();
  EXPECT_THAT(vfs->missing_assets(), IsEmpty());
  // Repeats keep their place; absolute names are cut to their last component; exists,
  // real_path and find_and_read record nothing; an empty name records nothing.
  (void)vfs->read("bg\\A.pgd");
  (void)vfs->read("C:\\Game\\BG.PGD");
  (void)vfs->read("/abs/x.ogg");
  (void)vfs->read("BG/a.PGD");
  (void)vfs->read("   ");
  (void)vfs->exists("nothere.png");
  (void)vfs->real_path("nothere2.png");
  (void)vfs->find_and_read("nothere3.png");
  (void)vfs->read("here.txt");
  // BG/a.PGD folds to the same key as the first miss, so it adds nothing and does not move that
  // entry to the end.
  EXPECT_THAT(vfs->missing_assets(), ElementsAre("bg/a.pgd", "bg.pgd", "x.ogg"));
  // An empty name still fails with the usual error although it leaves no trace in the list.
  EXPECT_EQ(vfs->read("").error().fmt(), "asset not found: ");
}

TEST(VfsRingThreads, ConcurrentMissesAreSafe) {
  TempGameDir dir;
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs.
    threads.emplace_back([&vfs, t] {
      for (int i = 0; i < 200; ++i) {
        (void)vfs->read("t" + std::to_string(t) + "_" + std::to_string(i));
        (void)vfs->missing_assets();
      }
    });
  }
  // The threads use vfs by reference, so they have to end before it is inspected or destroyed.
  for (auto& th : threads) th.join();
  // Four threads of 200 distinct names make 800 misses, far more than the list holds, so it must
  // be exactly full.
  EXPECT_EQ(vfs->missing_assets().size(), 32u);
}

TEST(VfsFindAndRead, SkipsLeftoversAndListsLooseFirst) {
  TempGameDir dir;
  dir.write("b/POINT.DAT", "loose b");
  dir.write("a/point.dat", "loose a");
  dir.write("save/point.dat", "save");
  dir.write("x/backup/point.dat", "backup");
  // This folder and the next have UTF-8 names and are passed over in the same way as save and
  // backup.
  dir.write("\xE5\xA4\x87\xE4\xBB\xBD/point.dat", "beifen");
  dir.write("\xE8\xA1\xA5\xE4\xB8\x81/point.dat", "buding");
  dir.write("patch/point.dat", "patch");
  // The second entry shows that the folder rule also applies to paths inside an archive.
  dir.write("z.pac", pac(PacVersion::V1, {{"point.dat", to_bytes("pac")}, {"backup\\point.dat", to_bytes("pb")}}));
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  std::vector<std::string> got;
  for (const auto& b : vfs->find_and_read("POINT.dat")) got.emplace_back(b.begin(), b.end());
  // b was written before a, so the loose files come in path order and not in the order of writing.
  // patch follows, and the archive's entry is last.
  EXPECT_THAT(got, ElementsAre("loose a", "loose b", "patch", "pac"));
  EXPECT_THAT(vfs->find_and_read("none.dat"), IsEmpty());

  // visit_named: the same files in the same order, one at a time, stopping when asked.
  std::vector<std::string> visited;
  vfs->visit_named("POINT.dat", [&](std::vector<std::uint8_t>& b) {
    visited.emplace_back(b.begin(), b.end());
    // The first call sees one item and goes on; the second sees two and returns false, so patch
    // and the archive are not handed over.
    return visited.size() < 2;
  });
  EXPECT_THAT(visited, ElementsAre("loose a", "loose b"));
  visited.clear();
  vfs->visit_named("point.dat", [&](std::vector<std::uint8_t>& b) {
    visited.emplace_back(b.begin(), b.end());
    return true;
  });
  // A visitor that does not stop must see exactly what find_and_read returned, also with the name
  // in other case.
  EXPECT_EQ(visited, got);
}

// write returns the path it created, so the comparisons use the spelling on disk and not the one
// in the request. movie/op.mpg is in the archive as well, yet the loose file supplies the path.
TEST(VfsRealPath, LooseAndFolderFilesOnly) {
  TempGameDir dir;
  const auto loose = dir.write("Movie/OP.mpg", "m");
  const auto data = dir.write("data/ed.mpg", "e");
  const auto patch = dir.write("patch1/p.mpg", "p");
  dir.write("a.pac", pac(PacVersion::V1, {{"arc.mpg", to_bytes("a")}, {"movie\\op.mpg", to_bytes("arc")}}));
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  EXPECT_EQ(vfs->real_path("movie\\op.MPG"), loose);
  EXPECT_EQ(vfs->real_path("ED.MPG"), data);
  EXPECT_EQ(vfs->real_path("p.mpg"), patch);
  // The entry exists, as the next line confirms, but it lies inside an archive and so has no file
  // of its own to name.
  EXPECT_EQ(vfs->real_path("arc.mpg"), std::nullopt);
  EXPECT_TRUE(vfs->exists("arc.mpg"));
}

TEST(VfsList, EveryNameOnceSortedByKey) {
  TempGameDir dir;
  dir.write("Zeta.TXT", "z");
  dir.write("data/Font.TTF", "f");
  dir.write("a.pac", pac(PacVersion::V1, {{"zeta.txt", to_bytes("hidden")}, {"BG\\b.ttf", to_bytes("t")}}));
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  // The file in data appears under both names it answers to. The archive's zeta.txt is hidden by
  // the loose one, whose spelling is shown. Sorting ignores case: by plain byte values BG would
  // come before a.pac.
  EXPECT_THAT(vfs->list(), ElementsAre("a.pac", "BG\\b.ttf", "data/Font.TTF", "Font.TTF", "Zeta.TXT"));
  EXPECT_THAT(vfs->list_with_extension("ttf"), ElementsAre("BG\\b.ttf", "data/Font.TTF", "Font.TTF"));
  // The extension may be given with or without its dot and in any case.
  EXPECT_THAT(vfs->list_with_extension(".TXT"), ElementsAre("Zeta.TXT"));
}

TEST(VfsRead, IndexedFileThatVanishedIsIo) {
  TempGameDir dir;
  dir.write("gone.txt", "x");
  auto vfs = mount(dir);
  ASSERT_TRUE(vfs);
  // The index still holds the name after this, so the read gets as far as opening the file and
  // fails there.
  dir.remove("gone.txt");
  auto r = vfs->read("gone.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  // A file that was indexed but cannot be opened is an I/O error and not a missed name, so the
  // list stays empty.
  EXPECT_THAT(vfs->missing_assets(), IsEmpty());
}

}  // namespace
}  // namespace quibrel
