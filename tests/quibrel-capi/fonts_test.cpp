// Font registration on an instance's real font manager: single files of every kind, folder
// scans with their order, extension rule, shared sets and budget, the font folders, and the
// creation steps that call them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "instance_fixture.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-text/font_files.h"
#include "quibrel-text/dat_writer.h"
#include "quibrel-text/mini_ttf.h"
#include "quibrel-text/tga_writer.h"

namespace quibrel::capi {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds a small TrueType file in memory. The family name is part of the bytes, so fonts made with
// different names differ in content.
std::vector<std::uint8_t> font(const std::string& family) {
  return quibrel::test::write_mini_ttf(quibrel::test::rect_face(family, U"ABCabc", 500, 600, 550));
}

// Every font file read while it lives, in order, by its last component.
class FontReads {
 public:
  FontReads() {
    // The observer is one global hook and captures this object's address. A second FontReads takes
    // the hook over, and the first records nothing from then on.
    text::test_hooks::set_font_read_observer([this](const std::string& p) { names.push_back(fs::path(p).filename()); });
  }
  ~FontReads() { text::test_hooks::set_font_read_observer(nullptr); }
  // Not copyable, since the hook would go on filling the original, and the copy's destructor would
  // switch off the recording.
  FontReads(const FontReads&) = delete;
  FontReads& operator=(const FontReads&) = delete;
  std::vector<std::string> names;
};

// Each test gets its own instance and game folder. The registration calls run on that instance's
// real font manager, and the helpers read the manager back directly.
class FontRegistration : public ::testing::Test {
 protected:
  std::string write(const char* rel, const std::vector<std::uint8_t>& bytes) const {
    return instance_.dir().write(rel, bytes).string();
  }
  std::string mkdir(const char* rel) const { return instance_.dir().mkdir(rel).string(); }
  text::FontManager& fonts() const { return instance_.engine().text_ui.fonts; }
  EngineRuntime* rt() const { return &instance_.runtime(); }
  std::vector<std::string> font_names() const {
    std::vector<std::string> out;
    for (const text::LoadedFont& f : fonts().fonts) out.push_back(f.name);
    return out;
  }
  const std::vector<std::string>& folders() const { return fonts().font_sources().translation_font_dirs; }

  test::TestInstance instance_;
};

TEST_F(FontRegistration, FolderScanTakesFontExtensionsInNameOrder) {
  write("fonts/b.TTF", font("Bee"));
  write("fonts/a.otf", font("Aye"));
  write("fonts/c.woff", font("Cee"));
  write("fonts/notes.txt", font("Notes"));
  write("fonts/.ttf", font("Dot"));     // no extension: the dot is the name's first character
  write("fonts/d.ttfx", font("Long"));  // four characters
  // The name passes the extension rule, so only the check for a regular file keeps this entry out.
  mkdir("fonts/e.ttf");                 // a folder
  const std::string dir = (instance_.dir().path() / "fonts").string();
  // Created after the fixture's instance, so fonts read during creation are not in the list.
  FontReads reads;
  FontRegistrationSets sets;
  EngineRuntime::register_fonts_dir(rt(), dir, sets, nullptr);
  EXPECT_EQ(reads.names, (std::vector<std::string>{"a.otf", "b.TTF"}));
  const std::vector<std::string> names = font_names();
  // Keeps the subtraction below within the vector. Only the last two names are compared, because
  // the manager may hold fonts from before the scan.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"a.otf", "b.TTF"}));
  // The folder of each registered file became a font folder, once.
  EXPECT_EQ(std::count_if(folders().begin(), folders().end(), [&](const std::string& d) { return text::font_paths_equal(d, dir); }), 1);
  // A single file is taken whatever its extension; a scan without files registers nothing.
  FontReads more;
  // The same c.woff that the folder scan passed over: the extension rule is for files found in a
  // scan, not for a path that names the file itself.
  EngineRuntime::register_fonts_dir(rt(), (instance_.dir().path() / "fonts/c.woff").string(), sets, nullptr);
  EngineRuntime::register_fonts_dir(rt(), (instance_.dir().path() / "missing").string(), sets, nullptr);
  EXPECT_EQ(more.names, std::vector<std::string>{"c.woff"});
}

TEST_F(FontRegistration, OneFileReachedTwiceRegistersOnce) {
  const std::string real = write("fonts/real.ttf", font("Real"));
  // link.ttf sorts before real.ttf, so the link is the one read. The real file then has the same
  // canonical path, is found in the shared sets and is skipped.
  fs::create_symlink(real, instance_.dir().path() / "fonts/link.ttf");
  write("one/same.ttf", font("Same"));
  write("two/same.ttf", font("Same"));
  FontReads reads;
  FontRegistrationSets sets;
  EngineRuntime::register_fonts_dir(rt(), (instance_.dir().path() / "fonts").string(), sets, nullptr);
  EXPECT_EQ(reads.names, std::vector<std::string>{"link.ttf"});  // first in order; its canonical path is real.ttf
  // The same name and size in two folders: the shared sets skip the second.
  reads.names.clear();
  EngineRuntime::register_fonts_dir(rt(), (instance_.dir().path() / "one").string(), sets, nullptr);
  EngineRuntime::register_fonts_dir(rt(), (instance_.dir().path() / "two").string(), sets, nullptr);
  EXPECT_EQ(reads.names, std::vector<std::string>{"same.ttf"});
  EXPECT_TRUE(fonts().registered_paths.count((instance_.dir().path() / "one/same.ttf").string()));
  // Separate sets: the registered file key answers 0 without reading the file.
  reads.names.clear();
  // Empty sets let the file through to the registration itself. There its key matches the font
  // from the other folder, so it counts as registered and its path is noted, yet nothing is read.
  FontRegistrationSets fresh;
  EngineRuntime::register_fonts_dir(rt(), (instance_.dir().path() / "two").string(), fresh, nullptr);
  EXPECT_EQ(reads.names, std::vector<std::string>{});
  EXPECT_TRUE(fonts().registered_paths.count((instance_.dir().path() / "two/same.ttf").string()));
  // This file was registered through its link only, but asking for it by its real path still
  // succeeds without a read.
  EXPECT_EQ(EngineRuntime::register_font(rt(), real.c_str()), 0);
  EXPECT_EQ(reads.names, std::vector<std::string>{});
}

TEST_F(FontRegistration, BudgetCountsAttemptsNotSkips) {
  std::vector<std::string> list;
  for (int i = 0; i < 6; ++i) list.push_back(write(fmt::format("sys/f{}.ttf", i).c_str(), font(fmt::format("F{}", i))));
  // Not in the list, so the first loop leaves it alone; the folder scan further down is the first
  // to meet it.
  write("sys/bad.ttf", {1, 2, 3});
  FontRegistrationSets sets;
  sets.seen_paths.insert(text::canonical_font_path(list[1]));  // skipped: costs nothing
  FontReads reads;
  // Traced: f0 leaves 3, f1 is already in the sets and costs nothing, f2, f3 and f4 bring it to 0,
  // and f5 is not tried.
  std::int32_t budget = 4;
  for (const std::string& f : list) EngineRuntime::register_fonts_dir(rt(), f, sets, &budget);
  EXPECT_EQ(reads.names, (std::vector<std::string>{"f0.ttf", "f2.ttf", "f3.ttf", "f4.ttf"}));
  EXPECT_EQ(budget, 0);
  // A failed registration uses the budget too, and leaves its error text.
  reads.names.clear();
  // In name order bad.ttf comes first and uses up the single attempt, so f5, the one file still
  // unseen, is not read.
  budget = 1;
  EngineRuntime::register_fonts_dir(rt(), (instance_.dir().path() / "sys").string(), sets, &budget);
  EXPECT_EQ(reads.names, std::vector<std::string>{"bad.ttf"});
  EXPECT_EQ(budget, 0);
  EXPECT_NE(std::string(rt()->last_error()), "");
}

TEST_F(FontRegistration, BitmapFontsReplaceTheOldOnlyWhenValid) {
  quibrel::test::DatSpec dat_font;
  // A height to recognise the font by: it must still be 20 after the bad file was refused.
  dat_font.tm_height = 20;
  const std::string good_dat = write("bm/good.DAT", quibrel::test::write_default_font_dat(dat_font));
  const std::string bad_dat = write("bm/bad.dat", std::vector<std::uint8_t>(100, 0));
  // The 24 x 24 sheet with 8 bits per pixel needs 576 bytes of pixels and gives a cell size of 24.
  quibrel::test::TgaSpec sheet{.image_type = 3, .width = 24, .height = 24, .depth = 8};
  const std::string good_tga = write("bm/sheet.tga", quibrel::test::write_tga(sheet, std::vector<std::uint8_t>(24 * 24, 255)));
  const std::string bad_tga = write("bm/bad.TGA", {0, 0, 99});

  ASSERT_EQ(EngineRuntime::register_font(rt(), good_dat.c_str()), 0) << rt()->last_error();
  ASSERT_TRUE(fonts().default_font);
  EXPECT_EQ(fonts().default_font->metrics().tm_height, 20);
  // Taken after the good font is in. The comparison at the end covers the refused DAT as well as
  // both sheets: none of them may empty the glyph cache.
  const std::uint64_t glyph_emptied = fonts().cache_events().glyph_cache_emptied;
  // Clears the text, so that a message found after the next call belongs to the bad file.
  rt()->set_error("");
  EXPECT_EQ(EngineRuntime::register_font(rt(), bad_dat.c_str()), -1);
  EXPECT_NE(std::string(rt()->last_error()), "");
  ASSERT_TRUE(fonts().default_font);
  EXPECT_EQ(fonts().default_font->metrics().tm_height, 20);  // the old font stays

  ASSERT_EQ(EngineRuntime::register_font(rt(), good_tga.c_str()), 0) << rt()->last_error();
  ASSERT_TRUE(fonts().ex_font);
  EXPECT_EQ(fonts().ex_font->cell_size, 24u);
  EXPECT_EQ(EngineRuntime::register_font(rt(), bad_tga.c_str()), -1);
  EXPECT_EQ(fonts().ex_font->cell_size, 24u);
  EXPECT_EQ(fonts().cache_events().glyph_cache_emptied, glyph_emptied);  // the sheet keeps the glyph cache
  // Bitmap fonts are never candidates of a folder scan.
  FontReads reads;
  FontRegistrationSets sets;
  EngineRuntime::register_fonts_dir(rt(), (instance_.dir().path() / "bm").string(), sets, nullptr);
  EXPECT_EQ(reads.names, std::vector<std::string>{});
}

TEST_F(FontRegistration, FailuresAndFolders) {
  set_last_error("");
  EXPECT_EQ(EngineRuntime::register_font(nullptr, "/x.ttf"), -1);
  EXPECT_STREQ(thread_last_error(), "runtime is NULL");
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    // Cleared in each round; otherwise the second path could pass on the text left by the first.
    rt()->set_error("");
    EXPECT_EQ(EngineRuntime::register_font(rt(), path), -1);
    EXPECT_STREQ(rt()->last_error(), "font path is NULL or empty");
  }
  const std::string missing = (instance_.dir().path() / "nowhere/x.ttf").string();
  EXPECT_EQ(EngineRuntime::register_font(rt(), missing.c_str()), -1);
  EXPECT_NE(std::string(rt()->last_error()).find("cannot be read"), std::string::npos) << rt()->last_error();

  // A folder, given as a file or as a font folder, is added once; nothing inside is registered.
  const std::string dir = mkdir("tl");
  write("tl/inside.ttf", font("Inside"));
  // The instance may already have font folders and may have emptied its run cache, so both checks
  // compare against the values from before.
  const std::size_t before = folders().size();
  const std::uint64_t run_emptied = fonts().cache_events().run_cache_emptied;
  FontReads reads;
  EXPECT_EQ(EngineRuntime::register_font(rt(), dir.c_str()), 0);
  // The trailing slashes do not make it another folder: the comparison ignores them, and the call
  // succeeds without adding an entry.
  EXPECT_EQ(EngineRuntime::register_font(rt(), (dir + "//").c_str()), 0);
  EngineRuntime::set_translation_fonts_dir(rt(), dir);
  // A missing folder, an empty path and a null runtime are passed over without a result to check;
  // the folder count below proves that they added nothing.
  EngineRuntime::set_translation_fonts_dir(rt(), (instance_.dir().path() / "no-such-dir").string());
  EngineRuntime::set_translation_fonts_dir(rt(), "");
  EngineRuntime::set_translation_fonts_dir(nullptr, dir);
  EXPECT_EQ(folders().size(), before + 1);
  EXPECT_EQ(folders().back(), dir);
  // Of all these calls only the one that really added a folder empties the run cache; repeats
  // leave it as it is.
  EXPECT_EQ(fonts().cache_events().run_cache_emptied, run_emptied + 1);
  EXPECT_EQ(reads.names, std::vector<std::string>{});
}

// Creation with a fonts folder, its "translation" sibling and fallback font folders.
class FontCreation : public ::testing::Test {
 protected:
  // The config holds plain pointers into the local strings, so these must live until
  // create_instance returns. The handle is stored for fonts() and for TearDown, and a test may
  // call this only once, or the first instance would be lost.
  PluginHandle* create(const json& options) {
    // The game root is a plain file, so no game folder takes part in the creation.
    const std::string game = dir_.write("game.txt", "not a folder").string();
    const std::string save = (dir_.path() / "save").string();
    const std::string fonts = (dir_.path() / "fonts").string();
    const std::string text = options.dump();
    AndroidLaunchConfig c{};
    c.game_root = game.c_str();
    c.save_root = save.c_str();
    c.fonts_dir = fonts.c_str();
    c.options_json = text.c_str();
    handle_ = create_instance(&c, nullptr);
    return handle_;
  }
  // Runs after a failed test too, so the handle may still be null here.
  void TearDown() override { destroy_instance(handle_); }
  std::string p(const char* rel) const { return (dir_.path() / rel).string(); }
  // Needs a successful create() first, since it goes through the handle.
  const text::FontManager& fonts() const { return handle_->runtime->engine().text_ui.fonts; }

  quibrel::test::TempGameDir dir_;
  PluginHandle* handle_ = nullptr;
};

TEST_F(FontCreation, FontFoldersAndFallbackBudget) {
  dir_.write("fonts/main.ttf", font("Main"));
  // This folder and tlfonts stay empty but must exist, because a missing font folder is not added.
  dir_.mkdir("translation");
  dir_.mkdir("tlfonts");
  dir_.write("tl/face.ttf", font("Tl"));
  json fallback = json::array();
  // Seven folders with one font each, more than the creation accepts: the checks below find four
  // fallback fonts read, f0 to f3, and sys4 to sys6 missing from the folders.
  for (int i = 0; i < 7; ++i) {
    dir_.write(fmt::format("sys{}/f{}.ttf", i, i), font(fmt::format("Sys{}", i)));
    fallback.push_back(p(fmt::format("sys{}", i).c_str()));
  }
  FontReads reads;
  ASSERT_NE(create({{"translation_font_path", p("tl/face.ttf")},
                    {"translation_fonts_dir", p("tlfonts")},
                    {"system_fallback_fonts", fallback}}),
            nullptr);
  // The translation font's folder, the fonts folder, the option's folder, the sibling, then the
  // folders of the registered fallback fonts.
  EXPECT_EQ(fonts().font_sources().translation_font_dirs,
            (std::vector<std::string>{p("tl"), p("fonts"), p("tlfonts"), p("translation"), p("sys0"), p("sys1"),
                                      p("sys2"), p("sys3")}));
  // main.ttf is read on top of the four fallback fonts, so the fonts folder does not use up their
  // budget. face.ttf does not appear, although its folder heads the list.
  EXPECT_EQ(reads.names, (std::vector<std::string>{"main.ttf", "f0.ttf", "f1.ttf", "f2.ttf", "f3.ttf"}));
}

TEST_F(FontCreation, SiblingNamedByTheOptionIsAddedOnce) {
  // Even without a font inside, the fonts folder itself becomes a font folder and comes first.
  dir_.mkdir("fonts");
  dir_.mkdir("translation");
  // The option names the same folder that creation finds beside the fonts folder, so it is offered
  // twice and must be listed once.
  ASSERT_NE(create({{"translation_fonts_dir", p("translation")}}), nullptr);
  EXPECT_EQ(fonts().font_sources().translation_font_dirs, (std::vector<std::string>{p("fonts"), p("translation")}));
}

}  // namespace
}  // namespace quibrel::capi
