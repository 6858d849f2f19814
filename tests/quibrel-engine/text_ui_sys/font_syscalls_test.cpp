// The game's built-in fonts, the fonts and icon sheets a script loads by name, and the font calls
// of the system group.
#include <gtest/gtest.h>

#include <functional>

#include "quibrel-engine/text_ui_harness.h"
#include "quibrel-text/dat_writer.h"
#include "quibrel-text/mini_ttf.h"
#include "quibrel-text/tga_writer.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using test::TextProgram;
using test::TextUiHarness;
using Strings = std::vector<std::string>;

// The face carries the name Mincho, but the font table names a loaded font after its file, so the
// tests below tell fonts apart by candidate name and never by face name.
std::vector<std::uint8_t> ttf() { return test::write_mini_ttf(test::rect_face("Mincho", U"A", 1000, 700, 1000)); }
// A bitmap font. Loading one fills the single default_font slot and does not lengthen the list in
// ui.fonts.fonts, so the two kinds are checked in different places.
std::vector<std::uint8_t> dat() { return test::write_default_font_dat(test::DatSpec{}); }
// A grey icon strip of one square cell of `side`.
std::vector<std::uint8_t> tga(std::uint16_t side) {
  // Depth 8 means one byte a pixel, so a strip of side 8 needs 64 bytes. The side is widened
  // before the product because two 16-bit values promote to int, where 65535 x 65535 would
  // overflow.
  const test::TgaSpec s{.image_type = 3, .width = side, .height = side, .depth = 8};
  return test::write_tga(s, std::vector<std::uint8_t>(std::size_t{side} * side, 255));
}

class FontSyscalls : public ::testing::Test {
 protected:
  TextUiState ui{640, 480, TextEncoding::Utf8};
  test::MemoryFileSource game;
  // Wraps game, which must therefore be declared first. Files added to game later are seen through
  // it. The requests list holds "exists" and "read" calls in the order they came, while reads()
  // gives just the names that were read.
  test::RecordingFileSource files{game};
};

TEST_F(FontSyscalls, AFontNameIsTriedAsItIsThenWithTheFontSuffixes) {
  // Taken before the failing load, so the check for before + 1 further down also proves that the
  // failed search left no entry behind.
  const std::size_t before = ui.fonts.fonts.size();
  EXPECT_FALSE(ui.load_font(&files, "  MINCHO "));
  // Only names the game holds are read; with none, the first is read once so that it is recorded missing.
  EXPECT_EQ(files.requests, (Strings{"exists MINCHO", "exists MINCHO.DAT", "exists MINCHO.TTF", "exists MINCHO.OTF",
                                     "read MINCHO"}));
  game.add("MINCHO.OTF", ttf());
  files.requests.clear();
  // The same padded name again: the spaces around it are trimmed before any candidate is formed,
  // as the recorded names show. The three absent candidates ahead of MINCHO.OTF are asked for and
  // passed over.
  EXPECT_TRUE(ui.load_font(&files, "  MINCHO "));
  EXPECT_EQ(files.reads(), (Strings{"MINCHO.OTF"}));
  ASSERT_EQ(ui.fonts.fonts.size(), before + 1);
  EXPECT_EQ(ui.fonts.fonts.back().name, "MINCHO.OTF");
  EXPECT_TRUE(ui.fonts.fonts.back().preferred);
  EXPECT_EQ(ui.fonts.fonts.back().style, 0);
  // The first candidate that loads ends the search.
  game.add("MINCHO", ttf());
  files.requests.clear();
  EXPECT_TRUE(ui.load_font(&files, "MINCHO"));
  // MINCHO.OTF is still in the game, but the bare name comes first in the order and loads, so the
  // suffixed file is not read again.
  EXPECT_EQ(files.reads(), (Strings{"MINCHO"}));
}

TEST_F(FontSyscalls, ABlankNameLoadsTheDefaultFont) {
  game.add("DEFAULT_FONT.DAT", dat());
  for (const char* name : {"", " \t "}) {
    SCOPED_TRACE(name);
    // Emptied on each round, otherwise the font loaded for "" would satisfy the check for the name
    // made of blanks.
    ui.fonts.default_font.reset();
    files.requests.clear();
    EXPECT_TRUE(ui.load_font(&files, name));
    EXPECT_TRUE(ui.fonts.default_font);
    EXPECT_EQ(files.reads(), (Strings{"DEFAULT_FONT.DAT"}));
  }
}

TEST_F(FontSyscalls, TheNameDecidesTheLoaderNotTheBytes) {
  // TrueType bytes under a .Dat name go to the bitmap font, fail, and the next candidate is tried.
  game.add("X.Dat", ttf());
  // A suffix is added to the whole name, not put in place of the old one: the candidate is
  // X.Dat.TTF, not X.TTF. X.Dat.DAT comes between the two but is absent, so it is never read.
  game.add("X.Dat.TTF", ttf());
  EXPECT_TRUE(ui.load_font(&files, "X.Dat"));
  // Both reads appear because a file that is present but fails to load does not end the search.
  // The mixed case of .Dat still selects the bitmap loader.
  EXPECT_EQ(files.reads(), (Strings{"X.Dat", "X.Dat.TTF"}));
  EXPECT_FALSE(ui.fonts.default_font);
  EXPECT_EQ(ui.fonts.fonts.back().name, "X.Dat.TTF");
  // A bitmap font under a TrueType name fails as a font file.
  game.add("BITMAP.TTF", dat());
  const std::size_t before = ui.fonts.fonts.size();
  // The name itself is the one candidate the game holds. Once it fails, the search runs out and
  // the call answers false without touching the font list or the default font.
  EXPECT_FALSE(ui.load_font(&files, "BITMAP.TTF"));
  EXPECT_EQ(ui.fonts.fonts.size(), before);
  EXPECT_FALSE(ui.fonts.default_font);
  // A bitmap font under "NAME.DAT".
  game.add("GOTHIC.DAT", dat());
  EXPECT_TRUE(ui.load_font(&files, "GOTHIC"));
  // The slot was still empty at the check above, so this font can only have come from GOTHIC.DAT,
  // the second candidate for the name GOTHIC.
  EXPECT_TRUE(ui.fonts.default_font);
}

TEST_F(FontSyscalls, AnIconSheetIsTriedAsItIsThenWithTga) {
  game.add("ICONS.TGA", tga(8));
  EXPECT_TRUE(ui.load_font_ex(&files, " ICONS"));
  EXPECT_EQ(files.requests, (Strings{"exists ICONS", "exists ICONS.TGA", "read ICONS.TGA"}));
  ASSERT_TRUE(ui.fonts.ex_font);
  // The cell size equals the side of the one-cell strip. Each sheet in this test has its own side
  // (8, 16, 24), so this number tells which sheet is installed.
  EXPECT_EQ(ui.fonts.ex_font->cell_size, 8u);
  // Not a TGA, and nothing with .TGA added: the sheet stays.
  game.add("BROKEN", std::string_view("not a picture"));
  EXPECT_FALSE(ui.load_font_ex(&files, "BROKEN"));
  // Still 8: a failed load must not clear or replace the sheet that is in use.
  EXPECT_EQ(ui.fonts.ex_font->cell_size, 8u);
  // A broken candidate is passed over for the next.
  game.add("BROKEN.TGA", tga(16));
  // BROKEN itself is still present and still unreadable. It is tried first, fails, and BROKEN.TGA
  // with side 16 is taken.
  EXPECT_TRUE(ui.load_font_ex(&files, "BROKEN"));
  EXPECT_EQ(ui.fonts.ex_font->cell_size, 16u);
  // A blank name is FONT_EX.TGA.
  game.add("FONT_EX.TGA", tga(24));
  files.requests.clear();
  EXPECT_TRUE(ui.load_font_ex(&files, ""));
  EXPECT_EQ(files.reads(), (Strings{"FONT_EX.TGA"}));
  EXPECT_EQ(ui.fonts.ex_font->cell_size, 24u);
}

TEST_F(FontSyscalls, WithoutGameFilesNothingLoads) {
  const std::size_t before = ui.fonts.fonts.size();
  EXPECT_FALSE(ui.load_font(nullptr, "MINCHO"));
  // The blank name goes to the default font's file, so it needs its own check that an absent
  // source is handled there too.
  EXPECT_FALSE(ui.load_font(nullptr, ""));
  EXPECT_FALSE(ui.load_font_ex(nullptr, "ICONS"));
  EXPECT_EQ(ui.fonts.fonts.size(), before);
  EXPECT_FALSE(ui.fonts.default_font);
  EXPECT_FALSE(ui.fonts.ex_font);
}

TEST_F(FontSyscalls, TheBuiltInFontsLoadWhenTheGameHoldsThem) {
  // Missing: only asked for, never read (so not recorded missing).
  ui.load_builtin_fonts(files);
  // With neither file present the list ends after the two questions. A "read" entry here would
  // mean a missing built-in font gets recorded, which load_font does on purpose for names a script
  // asks for.
  EXPECT_EQ(files.requests, (Strings{"exists DEFAULT_FONT.DAT", "exists FONT_EX.TGA"}));
  EXPECT_FALSE(ui.fonts.default_font);
  // Broken: the errors are dropped and the fonts stay as they were.
  game.add("DEFAULT_FONT.DAT", std::string_view("short"));
  game.add("FONT_EX.TGA", std::string_view("short"));
  ui.load_builtin_fonts(files);
  EXPECT_FALSE(ui.fonts.default_font);
  EXPECT_FALSE(ui.fonts.ex_font);
  // Sound ones are installed.
  game.add("DEFAULT_FONT.DAT", dat());
  // Adding a name again has to replace the short bytes stored under it, or the load below would
  // fail as before.
  game.add("FONT_EX.TGA", tga(12));
  ui.load_builtin_fonts(files);
  EXPECT_TRUE(ui.fonts.default_font);
  ASSERT_TRUE(ui.fonts.ex_font);
  EXPECT_EQ(ui.fonts.ex_font->cell_size, 12u);
}

// The font calls of the system group, as the engine's system handler hands them over.
TEST(FontSyscallTable, TheCallsChangeTheMessageFontAndAnswer) {
  // One script and what it must leave behind. The answer is that of the script's last call, bumps
  // is how far change_counter moves over the whole script, and check may be null when the answer
  // says enough.
  struct Case {
    const char* what;
    std::string code;
    C answer;
    std::uint64_t bumps;
    std::function<void(TextUiHarness&)> check;
  };
  auto call = [](std::string_view id, std::vector<std::string> args) { return test::call_line(id, args); };
  const C kVoid = C::continue_void();
  // Expected values build on the state the loop below sets: font id 3, size 30 and effect
  // OutlineShadow. set_font_size answers with the size before the call, hence 30 in its rows,
  // while the new size is held to 8..128: 200 becomes 128, and -4 or no argument becomes 8.
  const Case cases[] = {
      {"load_font by a FILE.DAT name", call("09:0f", {"#font"}), kVoid, 0,
       [](TextUiHarness& h) { EXPECT_EQ(h.files.reads(), (Strings{"MINCHO.TTF"})); }},
      {"load_font by a TEXT.DAT name", call("09:0f", {"#gothic"}), kVoid, 0,
       [](TextUiHarness& h) { EXPECT_EQ(h.files.reads(), (Strings{"GOTHIC"})); }},
      {"load_font_ex by name", call("09:14", {"#icons"}), kVoid, 0,
       [](TextUiHarness& h) { EXPECT_EQ(h.files.reads(), (Strings{"ICONS.TGA"})); }},
      {"unload_font", call("09:10", {}), kVoid, 1,
       [](TextUiHarness& h) {
         // The loop set font id 3, so 0 shows that the call dropped it. The glyph cache has to be
         // emptied as well, exactly once.
         EXPECT_EQ(h.ui.message_box.font_id, 0);
         EXPECT_EQ(h.ui.fonts.cache_events().glyph_cache_emptied, 1u);
       }},
      {"set_font_type 7", call("09:11", {"7"}), kVoid, 1,
       [](TextUiHarness& h) {
         // Id 5 stands for a font chosen by number, with the number itself kept in font_number.
         // That is why get_font_type answers 300 after set_font_type 300, but the plain id 3 when
         // no number was set.
         EXPECT_EQ(h.ui.message_box.font_id, 5);
         EXPECT_EQ(h.ui.message_box.font_number, 7);
       }},
      {"set_font_type -1", call("09:11", {"-1"}), kVoid, 1,
       [](TextUiHarness& h) {
         EXPECT_EQ(h.ui.message_box.font_id, 0);
         // -1 is kept as its low 16 bits, 0xFFFF, while the font id falls back to 0 instead of 5.
         EXPECT_EQ(h.ui.message_box.font_number, 0xFFFF);
       }},
      {"set_font_color", call("09:13", {"0x80FF0000", "0x00112233"}), kVoid, 1,
       [](TextUiHarness& h) {
         // The argument is read as alpha, red, green, blue from the top byte down: 0x80 gives
         // alpha 128 and 0xFF gives red 255.
         EXPECT_EQ(h.ui.message_box.dialogue_color, (text::ColorRgba{255, 0, 0, 128}));
         // An alpha byte of 0 is taken as opaque: 0x00112233 ends with alpha 255, not 0.
         EXPECT_EQ(h.ui.message_box.dialogue_bk_color, (text::ColorRgba{0x11, 0x22, 0x33, 255}));
       }},
      {"set_font_size above 128", call("09:1b", {"200"}), C::return_value(30), 1,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.message_box.font_size, 128u); }},
      {"set_font_size below 8", call("09:1b", {"-4"}), C::return_value(30), 1,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.message_box.font_size, 8u); }},
      {"set_font_size absent", call("09:1b", {}), C::return_value(30), 1,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.message_box.font_size, 8u); }},
      {"get_font_size", call("09:1c", {}), C::return_value(30), 0, nullptr},
      {"get_font_type of a font id", call("09:1d", {}), C::return_value(3), 0, nullptr},
      {"get_font_type of font 5", call("09:11", {"300"}) + call("09:1d", {}), C::return_value(300), 1, nullptr},
      {"set_font_effect 2", call("09:1e", {"2"}), kVoid, 1,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.message_box.effect, text::TextEffect::Shadow); }},
      {"set_font_effect out of range", call("09:1e", {"9"}), kVoid, 1,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.message_box.effect, text::TextEffect::Outline); }},
      {"set_font_effect absent", call("09:1e", {}), kVoid, 1,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.message_box.effect, text::TextEffect::None); }},
      {"get_font_effect", call("09:1f", {}), C::return_value(3), 0, nullptr},
      {"get_font_color", call("09:37", {"0"}), C::return_value(static_cast<std::int32_t>(0x80102030u)), 0, nullptr},
      {"get_font_color of the back colour", call("09:37", {"1"}), C::return_value(static_cast<std::int32_t>(0xFF405060u)),
       0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case, so a font, counter or cache event from one row cannot leak into
    // the next.
    TextUiHarness h;
    h.game_files.add("MINCHO.TTF", ttf());
    h.game_files.add("GOTHIC", ttf());
    h.game_files.add("ICONS.TGA", tga(8));
    text::MessageBox& box = h.ui.message_box;
    box.font_id = 3;
    box.font_size = 30;
    box.effect = text::TextEffect::OutlineShadow;
    box.dialogue_color = {0x10, 0x20, 0x30, 0x80};
    box.dialogue_bk_color = {0x40, 0x50, 0x60, 0xFF};
    TextProgram p;
    // FILE.DAT holds entries 0 and 1, so text 2 is found in TEXT.DAT.
    p.texts = {{"t0", "unused"}, {"t1", "unused"}, {"gothic", "GOTHIC"}};
    p.files = {{"font", "MINCHO"}, {"icons", "ICONS"}};
    p.code = c.code;
    h.load(p);
    // Read after the fields are set and the program is loaded, so the difference covers the
    // script's calls alone.
    const std::uint64_t before = h.ui.change_counter;
    std::vector<C> answers;
    FunctionSyscallHandler handler([&](VmContext& ctx) -> Result<SyscallControl> {
      const std::optional<C> a = h.ui.font_syscall(ctx, &h.files);
      EXPECT_TRUE(a);
      answers.push_back(a.value_or(C::continue_with(-1)));
      return answers.back();
    });
    ASSERT_TRUE(h.vm().run_main(kMainBudget, handler));
    // Needed before back(), which is undefined on an empty vector when the script made no call.
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), c.answer);
    EXPECT_EQ(h.ui.change_counter - before, c.bumps);
    if (c.check) c.check(h);
  }
}

TEST(FontSyscallTable, OtherNumbersAreLeftToTheSystemGroup) {
  TextUiHarness h;
  TextProgram p;
  // 09:12 lies between two numbers the font calls do handle (09:11 and 09:13), and 09:38 directly
  // follows the last one tested above, so a range check in place of single numbers would show up
  // here.
  p.code = test::call_line("09:04", {"50"}) + test::call_line("09:12", {}) + test::call_line("09:38", {});
  h.load(p);
  int asked = 0;
  FunctionSyscallHandler handler([&](VmContext& ctx) -> Result<SyscallControl> {
    // An empty optional is the signal to try elsewhere. It differs from a void answer, which would
    // mean the call had been handled.
    EXPECT_FALSE(h.ui.font_syscall(ctx, &h.files)) << ctx.number();
    ++asked;
    return C::continue_void();
  });
  ASSERT_TRUE(h.vm().run_main(kMainBudget, handler));
  // Proves that the script really reached all three calls. Without it, a run that ended early
  // would pass.
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace quibrel
