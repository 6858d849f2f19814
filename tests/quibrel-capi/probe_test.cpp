// The folder probe over generated game folders.
#include "quibrel-capi/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>

#include "quibrel-archive/game_dir.h"
#include "quibrel-archive/pac_writer.h"
#include "quibrel-archive/pe_writer.h"
#include "quibrel-asm/assembler.h"
#include "quibrel-capi/last_error.h"

namespace quibrel::capi {
namespace {

using nlohmann::json;
using test::PacFile;
using test::PeSpec;
using test::TempGameDir;
using test::to_bytes;

// A folder with this script probes successfully without POINT.DAT. The jump to a label in
// kLabelScript is what makes the probe ask for that file, so the two sources are not
// interchangeable in the rows below.
const char kPlainScript[] = ".era 2\nmain:\n    end\n";
const char kLabelScript[] = ".era 2\nmain:\n    jmp @later\nlater:\n    end\n";

// Returns a value, so it cannot use ASSERT_TRUE, which needs a void function. A script that does
// not assemble is recorded as a failure with the assembler's message, and the caller goes on with
// an empty game instead of dereferencing an error.
qasm::AssembledGame assemble(const char* source) {
  auto game = qasm::assemble(source);
  EXPECT_TRUE(game.has_value()) << (game ? "" : game.error().fmt());
  return game ? std::move(*game) : qasm::AssembledGame{};
}

// SCRIPT.SRC and TEXT.DAT of a script that uses no labels.
void write_core(const TempGameDir& d, const char* source = kPlainScript) {
  // The assembled point_dat is deliberately not written: a row that passes kLabelScript starts
  // without POINT.DAT and adds its own copy where it wants one.
  const auto g = assemble(source);
  d.write("SCRIPT.SRC", g.script_src);
  d.write("TEXT.DAT", g.text_dat);
}

// Builds a small PE image with the values the probe reports for the engine DLL. The export count
// and the time stamp are also the second and third inputs of engine_variant_rule, so the defaults
// matter: with stamp 0, a count of 250 gives quibrel-modern.
std::vector<std::uint8_t> dll(std::uint32_t exports, std::uint32_t stamp = 0, const char* version = "1.0.0.1") {
  PeSpec s;
  s.time_date_stamp = stamp;
  s.export_functions = exports;
  s.string_tables = {{{"FileVersion", version}}};
  return test::write_pe(s);
}

// What one probe gave. The document stays a null JSON value unless the result is 1, so code that
// looks up a key must check the result first.
struct Probed {
  std::int32_t result;
  std::string error;
  json doc;
};

// Goes through the JSON text rather than reading the info struct, so the tests see what a host
// would parse. Text that is no valid JSON makes json::parse throw, which fails the test.
Probed probe(const std::string& root) {
  const ProbeOutcome o = probe_folder(root);
  Probed p{o.result, o.error, json()};
  if (o.result == 1) p.doc = json::parse(game_info_json(o.info));
  return p;
}

// Each row builds a folder, probes it and compares the result, the error text and the listed
// document keys. Keys that a row leaves out are not checked, but a listed key is compared whole:
// save_folder_hint has to name all three of its members. Result 0 means no game and comes with an
// empty error, as for a lone TEXT.DAT; -1 comes with a message.
TEST(Probe, FolderTable) {
  struct Case {
    const char* what;
    std::function<void(const TempGameDir&)> setup;
    std::int32_t result;
    std::string error;
    json fields;  // subset of the document
  };
  const std::vector<Case> cases = {
      {"dll only",
       [](const TempGameDir& d) { d.write("qbr.dll", dll(250)); }, 1, "",
       {{"entry_script", ""}, {"text_dat", ""}, {"has_qbr_dll", true}, {"qbr_dll_exports", 250},
        {"qbr_dll_version", "1.0.0.1"}, {"variant", "quibrel-modern"}, {"era", "era3_modern"},
        {"warnings", {"Missing SCRIPT.SRC and .pac archives", "TEXT.DAT not found in loose files or mounted PAC archives"}}}},
      {"dll in DLL folder, pac without script",
       [](const TempGameDir& d) {
         // The DLL is found in the DLL folder and under another name than qbr.dll. Its count of 0
         // is reported as 0, not as null, yet it decides nothing: the V2 archive alone gives
         // quibrel-modern. With an archive present, the first warning also differs from that of
         // the row above.
         d.write("DLL/Qbr_Chs.dll", dll(0));
         d.write("data.pac", *test::write_pac(PacVersion::V2, {{"a.txt", to_bytes("a")}}));
       }, 1, "",
       {{"has_qbr_dll", true}, {"qbr_dll_exports", 0}, {"variant", "quibrel-modern"},
        {"warnings", {"SCRIPT.SRC not found in loose files or mounted PAC archives",
                      "TEXT.DAT not found in loose files or mounted PAC archives"}}}},
      {"script and text, no archives",
       [](const TempGameDir& d) { write_core(d); }, 1, "",
       {{"entry_script", "SCRIPT.SRC"}, {"text_dat", "TEXT.DAT"}, {"has_qbr_dll", false}, {"archives", json::array()},
        {"pac_version", nullptr}, {"qbr_dll_version", nullptr}, {"qbr_dll_exports", nullptr},
        {"variant", "quibrel"}, {"width", 800}, {"height", 600}, {"warnings", json::array()}}},
      {"script and text in a v1 archive",
       [](const TempGameDir& d) {
         // Both files exist only inside the archive, so the probe has to look into it to accept
         // the folder. There is no DLL, which leaves the V1 format to choose the 2008 variant.
         const auto g = assemble(kPlainScript);
         d.write("data.pac", *test::write_pac(PacVersion::V1, {{"SCRIPT.SRC", g.script_src}, {"TEXT.DAT", g.text_dat}}));
       }, 1, "",
       {{"archives", {"data.pac"}}, {"pac_version", "v1"}, {"variant", "quibrel-2008-v1"}, {"era", "era1_legacy2008"}}},
      {"v1 and v2 archives",
       [](const TempGameDir& d) {
         // The archives are written in reverse order to show that the list comes back sorted by
         // name. The reported version is v2 although the v1 archive sorts first, and the default
         // screen size becomes 1280x720 instead of the 800x600 of a folder without archives.
         write_core(d);
         d.write("b.pac", *test::write_pac(PacVersion::V2, {{"x", to_bytes("x")}}));
         d.write("a.pac", *test::write_pac(PacVersion::V1, {{"y", to_bytes("y")}}));
       }, 1, "",
       {{"archives", {"a.pac", "b.pac"}}, {"pac_version", "v2"}, {"variant", "quibrel-modern"}, {"width", 1280},
        {"height", 720}}},
      {"text only", [](const TempGameDir& d) { d.write("TEXT.DAT", "x"); }, 0, "", json::object()},
      {"empty folder", [](const TempGameDir&) {}, 0, "", json::object()},
      {"broken archive skipped",
       [](const TempGameDir& d) {
         // An unreadable archive costs only itself: the probe still returns 1, leaves the file out
         // of the archive list and adds a warning. The table announced by these bytes would need
         // 202 bytes and the file has 3. The leading tab belongs to the expected text.
         write_core(d);
         d.write("bad.pac", std::vector<std::uint8_t>{5, 0, 1});
       }, 1, "",
       {{"warnings", {"\tSkipping bad.pac: invalid archive (bad.pac): table of 5 entries needs 202 bytes, file has 3"}},
        {"archives", json::array()}}},
      {"marker _chs.dll", [](const TempGameDir& d) { write_core(d); d.write("x_chs.dll", "x"); }, 1, "",
       {{"encoding", "gbk"}}},
      {"marker _cn.dll", [](const TempGameDir& d) { write_core(d); d.write("X_CN.DLL", "x"); }, 1, "",
       {{"encoding", "gbk"}}},
      {"hook.ini utf-8", [](const TempGameDir& d) { write_core(d); d.write("hook.ini", "Encoding=UTF-8"); }, 1, "",
       {{"encoding", "utf8"}}},
      {"marker chs.pac", [](const TempGameDir& d) {
         // This marker is a valid archive as well, so it has two effects: it switches the encoding
         // to gbk and is listed among the archives.
         write_core(d);
         d.write("chs.pac", *test::write_pac(PacVersion::V1, {{"x", to_bytes("x")}}));
       }, 1, "", {{"encoding", "gbk"}, {"archives", {"chs.pac"}}}},
      {"no marker", [](const TempGameDir& d) { write_core(d); }, 1, "", {{"encoding", "cp932"}}},
      {"title and company from the INI",
       [](const TempGameDir& d) {
         // Both sources are present and disagree. Title and company come from the INI, while the
         // documents path is built from the executable's strings. The company is split at its
         // slash and trimmed, so "Exe Co / Label" becomes the two folders "Exe Co/Label", followed
         // by the product name and "save".
         write_core(d);
         d.write("system.ini", "[initialize]\nPRODUCT_NAME=Ini Title\nCOMPANY_NAME=Ini Co\n");
         PeSpec s;
         s.string_tables = {{{"ProductName", "Exe Title"}, {"CompanyName", "Exe Co / Label"}}};
         d.write("game.exe", test::write_pe(s));
       }, 1, "", {{"title", "Ini Title"}, {"company", "Ini Co"},
                  {"save_folder_hint", {{"install_save_fold", nullptr}, {"documents_subpath", "Exe Co/Label/Exe Title/save"},
                                        {"portable_save_dir", nullptr}}}}},
      {"title and company from the executable",
       [](const TempGameDir& d) {
         // An empty PRODUCT_NAME counts as not given, just like the absent COMPANY_NAME, so both
         // values fall back to the executable.
         write_core(d);
         d.write("system.ini", "[initialize]\nPRODUCT_NAME=\n");
         PeSpec s;
         s.string_tables = {{{"ProductName", "Exe Title"}, {"CompanyName", "Exe Co"}}};
         d.write("game.exe", test::write_pe(s));
       }, 1, "", {{"title", "Exe Title"}, {"company", "Exe Co"},
                  {"save_folder_hint", {{"install_save_fold", nullptr}, {"documents_subpath", "Exe Co/Exe Title/save"},
                                        {"portable_save_dir", nullptr}}}}},
      {"eden.ini when system.ini is absent",
       [](const TempGameDir& d) {
         // The name goes in as three two-byte codes that are not UTF-8 and must come out as three
         // UTF-8 characters, since the document is JSON. Without an executable there is no
         // documents path, but SAVEFOLD still fills its own hint.
         write_core(d);
         d.write("eden.ini", "[initialize]\nPRODUCT_NAME=\x83\x65\x83\x58\x83\x67\n[install]\nSAVEFOLD=sv\n");
       }, 1, "", {{"title", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"}, {"company", nullptr},
                  {"save_folder_hint", {{"install_save_fold", "sv"}, {"documents_subpath", nullptr},
                                        {"portable_save_dir", nullptr}}}}},
      {"default font from the INI",
       [](const TempGameDir& d) {
         // The font named in the INI wins over the font file, while has_default_font is true all
         // the same. In the next row no INI names a font, and the file's name is reported as it is
         // spelled on disk.
         write_core(d);
         d.write("system.ini", "[text]\nADD_FONTNAME=Font A\n");
         d.write("default_font.dat", "f");
       }, 1, "", {{"default_font", "Font A"}, {"has_default_font", true}}},
      {"default font file",
       [](const TempGameDir& d) { write_core(d); d.write("DEFAULT_FONT.DAT", "f"); }, 1, "",
       {{"default_font", "DEFAULT_FONT.DAT"}, {"has_default_font", true}}},
      {"optional files",
       [](const TempGameDir& d) { write_core(d); d.write("dll/fx.dll", "x"); d.write("csv/BGM.CSV", "x"); }, 1, "",
       {{"has_fx_dll", true}, {"has_bgm_csv", false}, {"has_default_font", false}, {"default_font", nullptr}}},
      {"screen size from the INI",
       [](const TempGameDir& d) {
         // Without this INI the same folder reports 800x600, as in the row with script and text
         // only.
         write_core(d);
         d.write("system.ini", "[graphics]\nDEF_CG_WIDTH=1024\nDEF_CG_HEIGHT=768\n");
       }, 1, "", {{"width", 1024}, {"height", 768}}},
      {"labels without POINT.DAT", [](const TempGameDir& d) { write_core(d, kLabelScript); }, -1, kPointDatMissing,
       json::object()},
      {"POINT.DAT only in save/ and backup/",
       [](const TempGameDir& d) {
         // Both copies are valid, yet neither counts: the probe must not accept a POINT.DAT from
         // save/ or backup/. The patch folder in the next row shows that other subfolders do
         // count.
         write_core(d, kLabelScript);
         const auto g = assemble(kLabelScript);
         d.write("save/POINT.DAT", g.point_dat);
         d.write("backup/POINT.DAT", g.point_dat);
       }, -1, kPointDatMissing, json::object()},
      {"POINT.DAT in a patch folder",
       [](const TempGameDir& d) {
         write_core(d, kLabelScript);
         d.write("patch/POINT.DAT", assemble(kLabelScript).point_dat);
       }, 1, "", {{"entry_script", "SCRIPT.SRC"}}},
      {"a damaged POINT.DAT before a good one",
       [](const TempGameDir& d) {
         // The search may not stop at the first file of the right name. The copy in a/ is junk, so
         // only going on to b/ lets the probe succeed.
         write_core(d, kLabelScript);
         d.write("a/POINT.DAT", "junk");
         d.write("b/POINT.DAT", assemble(kLabelScript).point_dat);
       }, 1, "", json::object()},
      {"POINT.DAT beside the script",
       [](const TempGameDir& d) {
         write_core(d, kLabelScript);
         d.write("POINT.DAT", assemble(kLabelScript).point_dat);
       }, 1, "", json::object()},
      {"unparsable script skips the check",
       [](const TempGameDir& d) { d.write("SCRIPT.SRC", "junk"); d.write("TEXT.DAT", "junk"); }, 1, "",
       json::object()},
  };
  // Every row gets a new temporary folder, so no marker file or archive leaks into the next one.
  // EXPECT keeps the loop going after a failure, and the row's name tells which one failed.
  for (const Case& c : cases) {
    TempGameDir dir;
    c.setup(dir);
    const Probed p = probe(dir.path().string());
    EXPECT_EQ(p.result, c.result) << c.what << ": " << p.error;
    EXPECT_EQ(p.error, c.error) << c.what;
    // The probed value is const, so the lookup cannot insert a key: a row may list only keys the
    // document contains. Rows with a result other than 1 need an empty object here, because their
    // document is null.
    for (const auto& [key, want] : c.fields.items()) EXPECT_EQ(p.doc[key], want) << c.what << ": " << key;
  }
}

// With neither an INI nor an executable the title falls back to the folder's name. A trailing "/"
// or "/." must not change it, although the plain last path component would then be empty or a dot.
TEST(Probe, SaveDirAndFolderTitle) {
  TempGameDir dir;
  const auto root = dir.mkdir("My Game");
  const auto g = assemble(kPlainScript);
  dir.write("My Game/SCRIPT.SRC", g.script_src);
  dir.write("My Game/TEXT.DAT", g.text_dat);
  dir.mkdir("My Game/save");
  for (const std::string& r : {root.string(), root.string() + "/", root.string() + "/."}) {
    const Probed p = probe(r);
    ASSERT_EQ(p.result, 1) << r;
    EXPECT_EQ(p.doc["title"], "My Game") << r;
  }
  EXPECT_EQ(probe(root.string()).doc["save_folder_hint"]["portable_save_dir"], (root / "save").string());
  // Neither path ends in a name that could serve as a title, so the product's own name is used.
  EXPECT_EQ(probe_title("/", std::nullopt, std::nullopt), "QuibREL");
  EXPECT_EQ(probe_title("..", std::nullopt, std::nullopt), "QuibREL");
}

// A path that is no folder is an ordinary "no game", result 0, and must leave the last error as it
// was. Only a null or empty root is an error, and both give the same message.
TEST(Probe, PathsThatAreNotFolders) {
  TempGameDir dir;
  const auto file = dir.write("file.txt", "x");
  EXPECT_EQ(probe_folder(file.string()).result, 0);
  EXPECT_EQ(probe_folder((dir.path() / "missing").string()).result, 0);
  char buf[64];
  set_last_error("unchanged");
  EXPECT_EQ(probe_game_root(file.string().c_str(), buf, sizeof buf), 0);
  EXPECT_STREQ(thread_last_error(), "unchanged");
  EXPECT_EQ(probe_game_root("", buf, sizeof buf), -1);
  EXPECT_STREQ(thread_last_error(), "game_root is NULL");
  // Cleared so that the check after the null call cannot pass on the text left by the empty one.
  set_last_error("");
  EXPECT_EQ(probe_game_root(nullptr, buf, sizeof buf), -1);
  EXPECT_STREQ(thread_last_error(), "game_root is NULL");
}

// probe_folder returns its message in the outcome. The C entry point has only a return code, so
// the same text must arrive through the thread's last error.
TEST(Probe, LabelFailureSetsTheLastError) {
  TempGameDir dir;
  write_core(dir, kLabelScript);
  char buf[4096];
  EXPECT_EQ(probe_game_root(dir.path().string().c_str(), buf, sizeof buf), -1);
  EXPECT_STREQ(thread_last_error(), kPointDatMissing);
}

// The capacity has to cover the terminating zero: a buffer of exactly doc.size() bytes is refused
// with -2 and one byte more succeeds. A null buffer gives -2 whatever capacity is claimed for it.
TEST(Probe, BufferCapacity) {
  TempGameDir dir;
  write_core(dir);
  const std::string doc = game_info_json(probe_folder(dir.path().string()).info);
  // The fill lets the test see that a refused call left the buffer alone.
  std::vector<char> buf(doc.size() + 1, 'z');
  EXPECT_EQ(probe_game_root(dir.path().string().c_str(), buf.data(), doc.size()), -2);
  EXPECT_EQ(buf[0], 'z');  // nothing written
  EXPECT_EQ(probe_game_root(dir.path().string().c_str(), nullptr, 100000), -2);
  EXPECT_EQ(probe_game_root(dir.path().string().c_str(), buf.data(), 0), -2);
  EXPECT_EQ(probe_game_root(dir.path().string().c_str(), buf.data(), doc.size() + 1), 1);
  EXPECT_EQ(std::string(buf.data()), doc);
}

// The document of the shared golden fixture (the harness test prints the same text).
TEST(Probe, GoldenDocument) {
  TempGameDir dir;
  // The temporary path differs from run to run, so the golden text can match only while the
  // document holds no absolute path. Adding a save folder here would break that, as
  // portable_save_dir would then contain one.
  const auto root = dir.mkdir("golden");
  const auto game = qasm::assemble(*qasm::demo_source("hello"));
  ASSERT_TRUE(game);
  ASSERT_TRUE(qasm::write_game_files(*game, root));
  ASSERT_TRUE(qasm::write_game_assets(qasm::demo_assets("hello"), root));  // as quibrel-asm game writes it
  dir.write("golden/system.ini", "[initialize]\nPRODUCT_NAME=Golden Game\nCOMPANY_NAME=Golden Co\n"
                                 "[graphics]\nDEF_CG_WIDTH=1024\nDEF_CG_HEIGHT=576\n[text]\nADD_FONTNAME=Golden Font\n");
  std::ifstream in(std::string(QUIBREL_SOURCE_DIR) + "/tests/quibrel-capi/probe_golden.json");
  // The stream iterators keep all white space, so the comparison is byte for byte. Final newlines
  // are cut because the document ends without one. A golden file that cannot be opened reads as
  // empty and fails the comparison.
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(game_info_json(probe_folder(root.string()).info), golden);
}

// A count of 0 is treated like no count at all. Otherwise 219 and 220 lie on two sides of a
// boundary, the stamp decides at 284 and 300, and 320 gives the latest variant regardless of it. A
// V1 archive overrides this: it never leads past the 2009 variant, even with 320 exports.
TEST(EngineVariantRule, Table) {
  struct Case {
    std::optional<PacVersion> pac;
    std::optional<std::uint32_t> exports;
    std::uint32_t stamp;
    const char* profile;
    const char* era;
  };
  // Two neighbouring values, so the rows pin the boundary of the stamp to the exact second: the
  // later one already counts as new.
  constexpr std::uint32_t kBefore = 1672531199, kFrom = 1672531200;
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, "quibrel", "unknown"},
      {std::nullopt, 0, 0, "quibrel", "unknown"},
      {std::nullopt, 219, 0, "quibrel-2008-v1", "era1_legacy2008"},
      {std::nullopt, 220, 0, "quibrel-2010-v2", "era2_pac_v2"},
      {std::nullopt, 250, kFrom, "quibrel-modern", "era3_modern"},
      {std::nullopt, 284, kBefore, "quibrel-modern", "era3_modern"},
      {std::nullopt, 284, kFrom, "quibrel-latest", "era4_latest"},
      {std::nullopt, 300, kBefore, "quibrel-modern", "era3_modern"},
      {std::nullopt, 300, kFrom, "quibrel-latest", "era4_latest"},
      {std::nullopt, 320, 0, "quibrel-latest", "era4_latest"},
      {PacVersion::V1, std::nullopt, 0, "quibrel-2008-v1", "era1_legacy2008"},
      {PacVersion::V1, 0, 0, "quibrel-2008-v1", "era1_legacy2008"},
      {PacVersion::V1, 219, 0, "quibrel-2008-v1", "era1_legacy2008"},
      {PacVersion::V1, 220, 0, "quibrel-2009-v1", "era1b2009"},
      {PacVersion::V1, 300, kFrom, "quibrel-2009-v1", "era1b2009"},
      {PacVersion::V1, 320, kFrom, "quibrel-2009-v1", "era1b2009"},
      {PacVersion::V2, std::nullopt, 0, "quibrel-modern", "era3_modern"},
      {PacVersion::V2, 0, 0, "quibrel-modern", "era3_modern"},
      {PacVersion::V2, 219, 0, "quibrel-2008-v1", "era1_legacy2008"},
      {PacVersion::V2, 220, 0, "quibrel-2010-v2", "era2_pac_v2"},
      {PacVersion::V2, 250, 0, "quibrel-modern", "era3_modern"},
      {PacVersion::V2, 284, kBefore, "quibrel-modern", "era3_modern"},
      {PacVersion::V2, 284, kFrom, "quibrel-latest", "era4_latest"},
      {PacVersion::V2, 300, kBefore, "quibrel-modern", "era3_modern"},
      {PacVersion::V2, 300, kFrom, "quibrel-latest", "era4_latest"},
      {PacVersion::V2, 320, kBefore, "quibrel-latest", "era4_latest"},
  };
  for (const Case& c : cases) {
    const EngineVariant v = engine_variant_rule(c.pac, c.exports, c.stamp);
    EXPECT_EQ(engine_variant_profile_name(v), c.profile) << (c.exports ? int(*c.exports) : -1) << " " << c.stamp;
    EXPECT_EQ(engine_variant_era_name(v), c.era);
  }
}

// Files that are absent or not PE images give no value rather than an error, so a caller has just
// one case to handle.
TEST(ReadExeVersionInfoFile, MissingAndNonPe) {
  TempGameDir dir;
  EXPECT_EQ(read_exe_version_info_file(dir.path() / "none.dll"), std::nullopt);
  EXPECT_EQ(read_exe_version_info_file(dir.write("text.dll", "not a pe")), std::nullopt);
  const auto info = read_exe_version_info_file(dir.write("qbr.dll", dll(219, 77)));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->export_count, 219u);
  EXPECT_EQ(info->time_date_stamp, 77u);
  // Past the probe's cap (a sparse file, refused before it is read) and a link (the finders hand
  // over a link's target) give nothing.
  const auto big = dir.write("big.dll", dll(219, 77));
  // Growing the file leaves the valid image at its front, so size is the only reason for the
  // refusal. The cap itself is still allowed, as the second resize shows.
  std::filesystem::resize_file(big, kMaxProbeFileBytes + 1);
  EXPECT_EQ(read_exe_version_info_file(big), std::nullopt);
  std::filesystem::resize_file(big, kMaxProbeFileBytes);
  EXPECT_TRUE(read_exe_version_info_file(big));
  // The link points at an image that was read successfully above, so the refusal concerns the link
  // and not its content.
  std::filesystem::create_symlink(dir.path() / "qbr.dll", dir.path() / "link.dll");
  EXPECT_EQ(read_exe_version_info_file(dir.path() / "link.dll"), std::nullopt);
}

}  // namespace
}  // namespace quibrel::capi
