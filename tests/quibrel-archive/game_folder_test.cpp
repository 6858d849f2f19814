/*
 * Builds throwaway game folders and checks what the probing functions conclude from them: screen
 * size, text encoding, save location, main executable and engine DLL. The table tests that touch
 * the disk give each row its own TempGameDir, so files left by one row cannot decide the next.
 * Small builders produce just enough bytes of a config.dat or an image header for the probe to
 * accept or refuse. The screen size probe also reads through a mounted Vfs, so a row's files have
 * to be on disk before the mount. The last test repeats the probes through symbolic links that
 * lead out of the folder or stay inside it.
 */
#include "quibrel-archive/game_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "quibrel-archive/game_dir.h"
#include "quibrel-archive/pac_writer.h"
#include "quibrel-archive/vfs.h"
#include "quibrel-core/path.h"

namespace quibrel {
namespace {

using test::TempGameDir;

// Width goes to offset 8 and height to offset 12, in the host's byte order; the other bytes stay
// zero. The default of 36 bytes is long enough to be accepted, and one row passes 35 to show that
// a file one byte shorter is skipped.
std::vector<std::uint8_t> config_dat(std::int32_t w, std::int32_t h, std::size_t size = 36) {
  std::vector<std::uint8_t> b(size, 0);
  // The second copy ends at byte 16, so a smaller buffer has to stay without the two fields.
  if (size >= 16) {
    std::memcpy(b.data() + 8, &w, 4);
    std::memcpy(b.data() + 12, &h, 4);
  }
  return b;
}

// The first size pair sits at offsets 12 and 16, the second at 20 and 24. A second pair that is
// set wins: 100x100 with 1024x576 is read as 1024x576. With zeros there the first pair counts, so
// 960x540 with 0x0 gives 960x540.
std::vector<std::uint8_t> ge_header(std::uint32_t w, std::uint32_t h, std::uint32_t cw, std::uint32_t ch) {
  std::vector<std::uint8_t> b(40, 0);
  b[0] = 'G';
  b[1] = 'E';
  std::memcpy(b.data() + 12, &w, 4);
  std::memcpy(b.data() + 16, &h, 4);
  std::memcpy(b.data() + 20, &cw, 4);
  std::memcpy(b.data() + 24, &ch, 4);
  return b;
}

// A nullopt argument stands for a field the executable does not carry, which differs from an empty
// string. The comments come last with a default because the save folder rows have no use for them.
ExeVersionInfo exe_info(std::optional<std::string> company, std::optional<std::string> brand,
                        std::optional<std::string> product, std::optional<std::string> comments = std::nullopt) {
  ExeVersionInfo e;
  e.company = std::move(company);
  e.brand = std::move(brand);
  e.product_name = std::move(product);
  e.comments = std::move(comments);
  return e;
}

// Both spellings of a variant must lead back to the same value, so a new variant needs two names
// that no other row uses.
TEST(EngineVariantNames, Tables) {
  const std::pair<EngineVariant, std::pair<const char*, const char*>> cases[] = {
      {EngineVariant::Era1Legacy2008, {"quibrel-2008-v1", "era1_legacy2008"}},
      {EngineVariant::Era1b2009, {"quibrel-2009-v1", "era1b2009"}},
      {EngineVariant::Era2PacV2, {"quibrel-2010-v2", "era2_pac_v2"}},
      {EngineVariant::Era3Modern, {"quibrel-modern", "era3_modern"}},
      {EngineVariant::Era4Latest, {"quibrel-latest", "era4_latest"}},
      {EngineVariant::Unknown, {"quibrel", "unknown"}},
  };
  for (const auto& [v, names] : cases) {
    EXPECT_EQ(engine_variant_profile_name(v), names.first);
    EXPECT_EQ(engine_variant_era_name(v), names.second);
    EXPECT_EQ(engine_variant_from_name(names.first), v);
    EXPECT_EQ(engine_variant_from_name(names.second), v);
  }
  // A near miss: the accepted spelling is era1b2009, without the second underscore. Unrecognised
  // text yields nullopt, not EngineVariant::Unknown, which has names of its own.
  EXPECT_EQ(engine_variant_from_name("era1_b2009"), std::nullopt);
}

// The order under test is the INI pair, config.dat, the SVGA comment, the image header and last
// the variant's default. Several rows plant a lower source with a different answer: the first has
// a config.dat of 1024x768 that must lose to the INI's 1000x700, and the snapped row carries an
// SVGA comment that would give 800x600.
TEST(DetectScreenSize, SourcesInOrder) {
  struct Case {
    const char* what;
    void (*setup)(const TempGameDir&);
    // Null means that no INI is passed at all.
    const char* ini;
    // Null means that no version info is passed, not version info with empty comments.
    const char* comments;
    EngineVariant variant;
    std::pair<std::uint32_t, std::uint32_t> want;
  };
  // A pair counts as a whole. In the out of range row 0x600 fails on its width and 16385x480 on
  // its width too, so neither pair is used and the default of 800x600 remains. For config.dat,
  // 1270x725 is near enough to 1280x720 to be snapped to it, 700x500 is kept as it stands, and
  // 600x500 is refused.
  const Case cases[] = {
      {"ini cg pair", [](const TempGameDir& d) { d.write("save/config.dat", config_dat(1024, 768)); },
       "[graphics]\nDEF_CG_WIDTH= 1000 \nDEF_CG_HEIGHT=700\nDEF_BK_WIDTH=640\nDEF_BK_HEIGHT=480\n", nullptr,
       EngineVariant::Unknown, {1000, 700}},
      {"ini bk pair when cg incomplete", [](const TempGameDir&) {},
       "[graphics]\nDEF_CG_WIDTH=1000\nDEF_BK_WIDTH=640\nDEF_BK_HEIGHT=480\n", nullptr, EngineVariant::Unknown,
       {640, 480}},
      {"ini out of range ignored", [](const TempGameDir&) {},
       "[graphics]\nDEF_CG_WIDTH=0\nDEF_CG_HEIGHT=600\nDEF_BK_WIDTH=16385\nDEF_BK_HEIGHT=480\n", nullptr,
       EngineVariant::Unknown, {800, 600}},
      {"config.dat snapped", [](const TempGameDir& d) { d.write("Save/CONFIG.DAT", config_dat(1270, 725)); }, nullptr,
       "SVGA", EngineVariant::Unknown, {1280, 720}},
      {"config.dat kept", [](const TempGameDir& d) { d.write("save/config.dat", config_dat(700, 500)); }, nullptr,
       nullptr, EngineVariant::Unknown, {700, 500}},
      {"config.dat out of range", [](const TempGameDir& d) { d.write("save/config.dat", config_dat(600, 500)); },
       nullptr, nullptr, EngineVariant::Era3Modern, {1280, 720}},
      {"config.dat of 35 bytes skipped", [](const TempGameDir& d) { d.write("save/config.dat", config_dat(1024, 768, 35)); },
       nullptr, nullptr, EngineVariant::Unknown, {800, 600}},
      {"svga comment", [](const TempGameDir& d) { d.write("CAUTION.pgd", ge_header(1, 1, 0, 0)); }, nullptr,
       "for SVGA screens", EngineVariant::Era4Latest, {800, 600}},
      {"svga is case-sensitive", [](const TempGameDir&) {}, nullptr, "svga", EngineVariant::Era4Latest, {1280, 720}},
      {"ge canvas size", [](const TempGameDir& d) { d.write("caution.PGD", ge_header(100, 100, 1024, 576)); }, nullptr,
       nullptr, EngineVariant::Unknown, {1024, 576}},
      {"ge plain size", [](const TempGameDir& d) { d.write("TITLE_BASE.pgd", ge_header(960, 540, 0, 0)); }, nullptr,
       nullptr, EngineVariant::Unknown, {960, 540}},
      {"ge zero skipped, next name", [](const TempGameDir& d) {
         // A header with both pairs zero gives no size, and it must not end the search either: the
         // next candidate name still gets its turn.
         d.write("CAUTION.pgd", ge_header(0, 0, 0, 0));
         d.write("TITLE_BASE00.pgd", ge_header(640, 480, 0, 0));
       }, nullptr, nullptr, EngineVariant::Unknown, {640, 480}},
      {"ge from an archive", [](const TempGameDir& d) {
         // The image is found through the Vfs, so an archive entry serves as well as a loose file.
         // The tiny 1x2 also shows that the limits applied to config.dat do not apply to image
         // headers.
         d.write("data.pac", *test::write_pac(PacVersion::V1, {{"TITLE_BASE.pgd", ge_header(1, 2, 0, 0)}}));
       }, nullptr, nullptr, EngineVariant::Unknown, {1, 2}},
      {"default modern", [](const TempGameDir&) {}, nullptr, nullptr, EngineVariant::Era3Modern, {1280, 720}},
      {"default latest", [](const TempGameDir&) {}, nullptr, nullptr, EngineVariant::Era4Latest, {1280, 720}},
      {"default 2010", [](const TempGameDir&) {}, nullptr, nullptr, EngineVariant::Era2PacV2, {800, 600}},
  };
  for (const Case& c : cases) {
    TempGameDir dir;
    // Has to run before open_game, because the mount indexes the files it finds at that moment.
    c.setup(dir);
    auto vfs = Vfs::open_game(dir.path());
    ASSERT_TRUE(vfs);
    std::optional<IniFile> ini;
    if (c.ini) ini = IniFile::parse(c.ini, false);
    std::optional<ExeVersionInfo> exe;
    if (c.comments) exe = exe_info(std::nullopt, std::nullopt, std::nullopt, c.comments);
    EXPECT_EQ(detect_screen_size(dir.path(), **vfs, ini, exe, c.variant), c.want) << c.what;
    // The probe tries image names that many folders lack. Those tries must not show up as missing
    // assets, or the list would report files the game never asked for.
    EXPECT_THAT((*vfs)->missing_assets(), ::testing::IsEmpty()) << c.what;
  }
}

// A mention of UTF-8 in hook.ini decides first, then 936 in it or a chs or cn mark in a .pac or
// .dll name gives Gbk, and ShiftJis is what remains. The last row holds two near misses: cht is no
// such mark, and a_chs.dll.bak does not end in .dll.
TEST(DetectHookUtf8, Table) {
  struct Case {
    std::vector<std::string> names;
    const char* hook_ini;  // written when not null
    TextEncoding want;
  };
  const Case cases[] = {
      {{"game.exe", "data.pac"}, nullptr, TextEncoding::ShiftJis},
      {{"game.exe", "qbr_CHS.dll"}, nullptr, TextEncoding::Gbk},
      {{"x_cn.DLL"}, nullptr, TextEncoding::Gbk},
      {{"CHS.PAC"}, nullptr, TextEncoding::Gbk},
      {{"Hook.ini"}, "[hook]\nencoding=UTF-8\n", TextEncoding::Utf8},
      {{"hook.ini"}, "codepage=utf8", TextEncoding::Utf8},
      {{"hook.ini"}, "codepage=936", TextEncoding::Gbk},
      {{"chs.pac"}, "utf8", TextEncoding::Gbk},  // hook.ini not among the names
      {{"cht.pac", "a_chs.dll.bak"}, nullptr, TextEncoding::ShiftJis},
  };
  for (const Case& c : cases) {
    TempGameDir dir;
    for (const auto& n : c.names) {
      // hook.ini is left out here because its content comes from hook_ini further down; a plain
      // "x" would say nothing about the encoding.
      if (!ascii_iequals(n, "hook.ini")) dir.write(n, "x");
    }
    if (c.hook_ini) {
      std::string name = "hook.ini";
      // Takes over the listed spelling, such as Hook.ini, so that file and list agree on a file
      // system that tells case apart. When the list has no such name the file is still written as
      // hook.ini, which lets the chs.pac row show that an unlisted one is ignored.
      for (const auto& n : c.names) if (ascii_iequals(n, "hook.ini")) name = n;
      dir.write(name, c.hook_ini);
    }
    EXPECT_EQ(detect_hook_utf8(dir.path(), c.names), c.want) << c.names[0];
  }
}

TEST(DetectHookUtf8, HookIniThatIsNoRegularFileIsNotRead) {
  // A FIFO would block the probe; a link to /dev/zero would be read without end.
  const std::vector<std::string> names{"chs.pac", "hook.ini"};
  {
    TempGameDir dir;
    dir.write("chs.pac", "x");
    ASSERT_EQ(::mkfifo((dir.path() / "hook.ini").c_str(), 0600), 0);
    // Gbk comes from chs.pac in the list, so passing over hook.ini leaves the name rule working
    // instead of ending the whole probe.
    EXPECT_EQ(detect_hook_utf8(dir.path(), names), TextEncoding::Gbk);
  }
  {
    TempGameDir dir;
    dir.write("chs.pac", "x");
    std::filesystem::create_symlink("/dev/zero", dir.path() / "hook.ini");
    EXPECT_EQ(detect_hook_utf8(dir.path(), names), TextEncoding::Gbk);
  }
  {
    TempGameDir dir;  // a link to a regular file is still read
    dir.write("chs.pac", "x");
    dir.write("real.ini", "utf-8");
    std::filesystem::create_symlink(dir.path() / "real.ini", dir.path() / "hook.ini");
    // Here the same list gives Utf8, which proves that the content of hook.ini outranks the
    // chs.pac name.
    EXPECT_EQ(detect_hook_utf8(dir.path(), names), TextEncoding::Utf8);
  }
}

// The three hints are independent of one another: the company and product row has a save folder as
// well and expects both the portable path and the documents path.
TEST(SaveFolderFromIni, Table) {
  struct Case {
    const char* what;
    const char* ini;
    std::optional<ExeVersionInfo> exe;
    bool save_dir;
    // A nullopt means no hint. An empty SAVEFOLD= must give that too, and not an empty folder
    // name; a company without a product gives no documents path.
    std::optional<std::string> install, documents;
  };
  const Case cases[] = {
      {"nothing", nullptr, std::nullopt, false, std::nullopt, std::nullopt},
      {"savefold", "[install]\nSAVEFOLD=  MySaves  \n", std::nullopt, false, "MySaves", std::nullopt},
      {"empty savefold", "[install]\nSAVEFOLD=\n", std::nullopt, false, std::nullopt, std::nullopt},
      {"company and product", nullptr, exe_info("Maker", std::nullopt, "Game"), true, std::nullopt,
       "Maker/Game/save"},
      {"with brand", nullptr, exe_info("Maker", "Brand", "Game"), false,
       std::nullopt, "Maker/Brand/Game/save"},
      {"no product", nullptr, exe_info("Maker", std::nullopt, std::nullopt), false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TempGameDir dir;
    if (c.save_dir) dir.mkdir("save");
    std::optional<IniFile> ini;
    if (c.ini) ini = IniFile::parse(c.ini, false);
    const SaveFolderHint hint = save_folder_from_ini(dir.path(), c.exe, ini);
    EXPECT_EQ(hint.install_save_fold, c.install) << c.what;
    EXPECT_EQ(hint.documents_subpath, c.documents) << c.what;
    EXPECT_EQ(hint.portable_save_dir,
              c.save_dir ? std::optional<std::string>((dir.path() / "save").string()) : std::nullopt)
        << c.what;
  }
}

// The extension matches in any case and size decides among the candidates, so 100 bytes beat 10.
// The 1000-byte files would win on size and lose by name; the 5000-byte one is in a subfolder, and
// folder.exe is a directory.
TEST(FindGameExe, LargestNonInstaller) {
  TempGameDir dir;
  EXPECT_EQ(find_game_exe(dir.path()), std::nullopt);
  dir.write("small.exe", std::string(10, 'x'));
  dir.write("Game.EXE", std::string(100, 'x'));
  dir.write("setup.exe", std::string(1000, 'x'));
  dir.write("UNINS000.exe", std::string(1000, 'x'));
  dir.write("uninstall.exe", std::string(1000, 'x'));
  dir.write("FileChecker.exe", std::string(1000, 'x'));
  dir.write("sub/huge.exe", std::string(5000, 'x'));
  dir.mkdir("folder.exe");
  EXPECT_EQ(find_game_exe(dir.path()), dir.path() / "Game.EXE");
  // A folder that does not exist is answered like an empty one, without an exception.
  EXPECT_EQ(find_game_exe(dir.path() / "missing"), std::nullopt);
}

// Files are added from the least to the most preferred, so each new one must take over the answer.
// DLL and dll are two folders here, which needs a file system that tells case apart.
TEST(FindQbrDll, RootThenDllFolders) {
  TempGameDir dir;
  EXPECT_EQ(find_qbr_dll(dir.path()), std::nullopt);
  dir.write("DLL/qbr_chs.dll", "x");
  EXPECT_EQ(find_qbr_dll(dir.path()), dir.path() / "DLL" / "qbr_chs.dll");
  dir.write("dll/QBR_D.DLL", "x");
  EXPECT_EQ(find_qbr_dll(dir.path()), dir.path() / "dll" / "QBR_D.DLL");
  dir.write("Qbr.Dll", "x");
  // A directory with a similar name in the root must not be taken for the library.
  dir.mkdir("qbr.dll.d");
  EXPECT_EQ(find_qbr_dll(dir.path()), dir.path() / "Qbr.Dll");
}

// The probes follow links only within the game folder: an executable, engine DLL, hook.ini,
// save folder or config.dat reached through a link that leads out of it counts as absent, one
// that stays inside counts as its target.
TEST(GameFolderProbes, LinksLeadingOutAreNotFollowed) {
  namespace fs = std::filesystem;
  TempGameDir dir, outside;
  // At 5000 bytes this would beat the 100-byte game.exe if the link to it were followed, so the
  // size makes the check meaningful.
  const fs::path big = outside.write("big.exe", std::string(5000, 'x'));
  outside.write("dll/qbr.dll", "x");
  outside.write("hook.ini", "utf-8");
  outside.write("save/config.dat", config_dat(1024, 768));
  dir.write("game.exe", std::string(100, 'x'));
  fs::create_symlink(big, dir.path() / "huge.exe");
  fs::create_directory_symlink(outside.path() / "dll", dir.path() / "dll");
  fs::create_symlink(outside.path() / "hook.ini", dir.path() / "hook.ini");
  fs::create_directory_symlink(outside.path() / "save", dir.path() / "save");
  const std::vector<std::string> names{"chs.pac", "hook.ini"};
  EXPECT_EQ(find_game_exe(dir.path()), dir.path() / "game.exe");
  EXPECT_EQ(find_qbr_dll(dir.path()), std::nullopt);
  EXPECT_EQ(detect_hook_utf8(dir.path(), names), TextEncoding::Gbk);
  EXPECT_EQ(save_folder_from_ini(dir.path(), std::nullopt, std::nullopt).portable_save_dir, std::nullopt);
  auto vfs = Vfs::open_game(dir.path());
  ASSERT_TRUE(vfs);
  // The linked config.dat holds 1024x768; getting the default of 800x600 shows that it was not
  // read.
  EXPECT_EQ(detect_screen_size(dir.path(), **vfs, std::nullopt, std::nullopt, EngineVariant::Unknown),
            (std::pair<std::uint32_t, std::uint32_t>{800, 600}));

  // The same links pointing inside the folder are followed, to their targets.
  TempGameDir in;
  const fs::path kept = in.write("kept/big.exe", std::string(5000, 'x'));
  in.write("kept/dll/qbr.dll", "x");
  in.write("kept/hook.ini", "utf-8");
  in.write("kept/save/config.dat", config_dat(1024, 768));
  fs::create_symlink(kept, in.path() / "huge.exe");
  fs::create_directory_symlink(in.path() / "kept" / "dll", in.path() / "dll");
  fs::create_symlink(in.path() / "kept" / "hook.ini", in.path() / "hook.ini");
  fs::create_directory_symlink(in.path() / "kept" / "save", in.path() / "save");
  // The executable comes back as its resolved target, while the DLL and the save folder below keep
  // the path that runs through the link. Callers cannot assume one form for all of them.
  EXPECT_EQ(find_game_exe(in.path()), fs::canonical(kept));
  EXPECT_EQ(find_qbr_dll(in.path()), in.path() / "dll" / "qbr.dll");
  EXPECT_EQ(detect_hook_utf8(in.path(), names), TextEncoding::Utf8);
  EXPECT_EQ(save_folder_from_ini(in.path(), std::nullopt, std::nullopt).portable_save_dir,
            (in.path() / "save").string());
  auto in_vfs = Vfs::open_game(in.path());
  ASSERT_TRUE(in_vfs);
  EXPECT_EQ(detect_screen_size(in.path(), **in_vfs, std::nullopt, std::nullopt, EngineVariant::Unknown),
            (std::pair<std::uint32_t, std::uint32_t>{1024, 768}));
}

}  // namespace
}  // namespace quibrel
