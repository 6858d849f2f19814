// The host's text-layout blocks of the text window and of texts drawn into graphics layers, and
// how they lie over what the drawing shows.
#include "quibrel-engine/text_ui_sys/layout_blocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quibrel-text/markup.h"

namespace quibrel {
namespace {

// A system font rather than a built one, since these tests need real glyph shapes. Where it is not
// installed, the whole fixture is skipped.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that cannot be opened gives an empty vector and no error, so SetUp checks that the font
// exists before calling this.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps the order in which the blocks were recorded. The tests compare that order too, not just
// the set of names.
std::vector<std::string> ids(const text::TextLayoutRecorder& r) {
  std::vector<std::string> out;
  for (const text::LayoutBlock& b : r.blocks) out.push_back(b.block_id);
  return out;
}

// The result points into r, or is null if no block has the id. Applied to a temporary, as in
// block(export_blocks(), ...), it is valid only until the end of that full expression, so the
// callers compare or copy a value at once.
const text::LayoutBlock* block(const text::TextLayoutRecorder& r, std::string_view id) {
  for (const text::LayoutBlock& b : r.blocks) {
    if (b.block_id == id) return &b;
  }
  return nullptr;
}

text::BacklogEntry entry(std::string who, std::string body) {
  text::BacklogEntry e;
  e.speaker = std::move(who);
  e.raw_text = body;
  // The body is copied into raw_text first and moved only here. The other way round, raw_text
  // would receive a moved-from string.
  e.rendered_text = std::move(body);
  return e;
}

// A 1280 x 720 text window with a DejaVu face and a message on screen.
class TextLayoutBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test goes on without its face.
    if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "font not installed: " << kDejaVuSans;
    ASSERT_TRUE(ui.fonts.add_font_bytes("DejaVu Sans", read_file(kDejaVuSans), 0, true, 0));
    // The same size as the TextUiState below, so block positions and screen pixels can be compared
    // directly.
    recorder.canvas_width = 1280;
    recorder.canvas_height = 720;
  }
  void show(std::string who, std::string line) {
    ui.speaker = who;
    ui.dialogue_raw = line;
    // Last on purpose: it moves both strings, which the two lines above still have to copy.
    ui.message_box.start_message(ui.fonts, std::move(who), std::move(line));
  }
  void add_choices(std::initializer_list<const char*> texts) {
    std::int32_t y = 200;
    for (const char* t : texts) {
      ChoiceEntry c;
      c.text = c.display_text = t;
      // Taken before the push, so it is the entry's own position: 0 for the first.
      c.index = ui.choices.size();
      // Rectangles 60 high, 80 apart: y is 200, 280, 360 and so on, and x runs from 440 to 840.
      c.rect = {440, y, 400, 60};
      y += 80;
      ui.choices.push_back(std::move(c));
    }
    ui.choices_shown = true;
  }
  text::TextLayoutRecorder export_blocks() {
    // Works on a copy of the prepared recorder, so each export starts without blocks and shows the
    // state of ui at that moment. The tests can then change a field and export again.
    text::TextLayoutRecorder r = recorder;
    layout_message_blocks(ui, r);
    return r;
  }

  TextUiState ui{1280, 720, TextEncoding::Utf8};
  text::TextLayoutRecorder recorder;
};

TEST_F(TextLayoutBlocks, MessageWindowBlocks) {
  show("Alice", "Hellothere");
  // Without this the text would still be appearing, and the block would hold only the part
  // revealed so far.
  ui.message_box.reveal.complete();
  text::TextLayoutRecorder r = export_blocks();
  EXPECT_EQ(ids(r), (std::vector<std::string>{"speaker-0", "dialogue-0"}));
  EXPECT_EQ(block(r, "speaker-0")->role, text::LayoutRole::Speaker);
  EXPECT_EQ(block(r, "speaker-0")->text, "Alice");
  EXPECT_EQ(block(r, "dialogue-0")->role, text::LayoutRole::Dialogue);
  EXPECT_EQ(block(r, "dialogue-0")->text, "Hellothere");
  // The boxes sit at the dialogue's place.
  EXPECT_GE(block(r, "dialogue-0")->clusters.front().x, static_cast<float>(ui.message_box.dialogue_rect.x));

  // Half revealed: only the revealed characters; none from the pause point on.
  ui.message_box.reveal.revealed = 5;
  EXPECT_EQ(block(export_blocks(), "dialogue-0")->text, "Hello");
  ui.message_box.reveal.revealed = 8;
  ui.message_box.reveal.fade_carry = 1;
  // Nine characters: eight revealed and, through fade_carry, the one that is still fading in.
  EXPECT_EQ(block(export_blocks(), "dialogue-0")->text, "Hellother");
  ui.message_box.reveal.revealed = 100;
  ui.message_box.reveal.paused_at = 3;
  // The pause at 3 wins, even though the reveal count of 100 is past the end of the text.
  EXPECT_EQ(block(export_blocks(), "dialogue-0")->text, "Hel");

  // A message without a speaker gives the dialogue alone.
  show("", "Hi");
  ui.message_box.reveal.complete();
  EXPECT_EQ(ids(export_blocks()), (std::vector<std::string>{"dialogue-0"}));
}

TEST_F(TextLayoutBlocks, HiddenMessageGivesNoBlocks) {
  struct Case {
    const char* what;
    void (*hide)(TextUiState&);
  };
  // Each row hides the message by one switch alone. The fade value reaches 255, and 0.4 still
  // counts as fully faded out, while 0.5, tried after the loop, shows the blocks.
  const Case cases[] = {
      {"text_hidden", [](TextUiState& u) { u.text_hidden = true; }},
      {"host_hidden", [](TextUiState& u) { u.host_hidden = true; }},
      {"fade_alpha 0.4", [](TextUiState& u) { u.fade_alpha = 0.4f; }},
      {"box invisible", [](TextUiState& u) { u.message_box.visible = false; }},
  };
  show("Alice", "Hello");
  ui.message_box.reveal.complete();
  for (const Case& c : cases) {
    // All four switches are put back before each row, so a block list can be empty only because of
    // the row's own change.
    ui.text_hidden = ui.host_hidden = false;
    ui.fade_alpha = 255;
    ui.message_box.visible = true;
    c.hide(ui);
    EXPECT_TRUE(export_blocks().blocks.empty()) << c.what;
  }
  ui.fade_alpha = 0.5f;
  // The last row left the box invisible, which would hide the faded message for the wrong reason.
  ui.message_box.visible = true;
  EXPECT_EQ(export_blocks().blocks.size(), 2u);
}

TEST_F(TextLayoutBlocks, UiScaleGrowsTheDialogueClip) {
  show("", "Hello");
  ui.message_box.reveal.complete();
  // The window ends 2 pixels before the fourth character: it is clipped away at scale 1, and kept
  // by the 4 pixels the clip grows to the right at scale 1.5.
  const float fourth = block(export_blocks(), "dialogue-0")->clusters.at(3).x;
  // Puts the right edge of the window 2 pixels left of the fourth character. The width is changed
  // after the message was started, so the line is clipped and not wrapped anew.
  ui.message_box.dialogue_rect.width = static_cast<std::int32_t>(fourth) - ui.message_box.dialogue_rect.x - 2;
  EXPECT_EQ(block(export_blocks(), "dialogue-0")->text, "Hel");
  ASSERT_TRUE(ui.fonts.set_ui_scale(1.5f));
  // With 4 pixels more, the edge lies about 2 pixels beyond the start of the fourth character:
  // enough to keep that one, not enough for the fifth.
  EXPECT_EQ(block(export_blocks(), "dialogue-0")->text, "Hell");
}

TEST_F(TextLayoutBlocks, ChoicesFollowTheMessage) {
  show("Alice", "Pick");
  ui.message_box.reveal.complete();
  add_choices({"One", "Two", "Three"});
  text::TextLayoutRecorder r = export_blocks();
  EXPECT_EQ(ids(r), (std::vector<std::string>{"speaker-0", "dialogue-0", "choice-0", "choice-1", "choice-2"}));
  const text::LayoutBlock* two = block(r, "choice-1");
  EXPECT_EQ(two->role, text::LayoutRole::Choice);
  EXPECT_EQ(two->text, "Two");
  // Centred in its rectangle.
  const text::LayoutCluster& first = two->clusters.front();
  const text::LayoutCluster& last = two->clusters.back();
  EXPECT_GT(first.x, 440.0f);
  // The gap left of the first character minus the gap right of the last, where 840 is 440 + 400.
  // Two pixels of tolerance leave room for rounding and for space around the glyphs.
  EXPECT_NEAR((first.x - 440.0f) - (840.0f - (last.x + last.w)), 0.0f, 2.0f);
  EXPECT_GE(first.y, 280.0f);
  // Not shown: none.
  ui.choices_shown = false;
  // The speaker and the dialogue remain. The entries are still in ui.choices, so the flag alone
  // decides.
  EXPECT_EQ(export_blocks().blocks.size(), 2u);
}

TEST_F(TextLayoutBlocks, HistoryBlocksCountEveryEntry) {
  // Hides the message window only. The history blocks have to appear all the same.
  ui.text_hidden = true;
  // Entry 8 has no speaker and so gives no speaker block, but the number in its body's id is still
  // 8: ids follow the backlog position, not a count of blocks.
  for (int i = 0; i < 10; ++i) ui.backlog.push(entry(i == 8 ? "" : "Sora", "Line" + std::to_string(i)), i, false);
  ui.history_rect = {80, 60, 640, 240};
  ui.history_open = true;
  // 10 x 88 - 240 = 640. Entry 7 covers 616 to 704 and so reaches into the view, while entry 6
  // ends at 616, above it.
  ui.history_scroll = ui.history_max_scroll();  // 640: the texts of entries 7 to 9 lie in the view
  text::TextLayoutRecorder r = export_blocks();
  EXPECT_EQ(ids(r), (std::vector<std::string>{"ui-history-7-speaker", "ui-history-7-body", "ui-history-8-body",
                                              "ui-history-9-speaker", "ui-history-9-body"}));
  EXPECT_EQ(block(r, "ui-history-8-body")->text, "Line8");
  EXPECT_EQ(block(r, "ui-history-9-speaker")->role, text::LayoutRole::Ui);
  // The speaker 4 pixels and the body F + 8 pixels below the line's top.
  const float top9 = 60.0f - 640.0f + 88.0f * 9;
  EXPECT_GE(block(r, "ui-history-9-speaker")->clusters.front().y, top9 + 4);
  EXPECT_GE(block(r, "ui-history-9-body")->clusters.front().y, top9 + 26 + 8);
  // The view's x of 80 plus an indent of 16.
  EXPECT_GE(block(r, "ui-history-9-body")->clusters.front().x, 96.0f);
  ui.history_open = false;
  EXPECT_TRUE(export_blocks().blocks.empty());
}

// Every box of a visible character covers ink: the frame drawn with the texts differs, inside the
// box, from the frame drawn with the same texts empty.
TEST_F(TextLayoutBlocks, BoxesLieOverTheDrawnGlyphs) {
  show("Alice", "Thewaves");
  ui.message_box.reveal.complete();
  add_choices({"Stay", "Leave"});
  ui.backlog.push(entry("Sora", "Goodmorning"), 1, false);
  ui.backlog.push(entry("", "Itrained"), 2, false);
  ui.history_rect = {700, 420, 560, 280};
  ui.history_open = true;
  const text::TextLayoutRecorder r = export_blocks();
  // Speaker and dialogue, two choices, and three from the history, where the second entry has a
  // body only.
  ASSERT_EQ(r.blocks.size(), 7u);

  auto frame = [&] {
    Framebuffer f(1280, 720);
    // The same opaque background under both frames, so a pixel can differ only through what
    // ui.draw puts on it.
    f.fill_rect(0, 0, 1280, 720, text::pack_color({20, 30, 40, 255}));
    ui.draw(f, {});
    return f;
  };
  const Framebuffer with_text = frame();
  ui.message_box.start_message(ui.fonts, "", "");
  // The texts are emptied but the entries stay. Boxes and panels are then drawn in both frames,
  // and the difference between them is the glyphs alone.
  for (ChoiceEntry& c : ui.choices) c.display_text.clear();
  for (text::BacklogEntry& e : ui.backlog.entries) e.speaker.clear(), e.rendered_text.clear();
  const Framebuffer without = frame();

  for (const text::LayoutBlock& b : r.blocks) {
    for (const text::LayoutCluster& c : b.clusters) {
      // start and end are offsets into the block's text, which ties each box to the character it
      // claims to cover.
      const std::string ch = b.text.substr(c.start, c.end - c.start);
      // A blank has a box but no ink, so it would fail the check below.
      if (ch == " ") continue;
      bool ink = false;
      for (std::int64_t y = static_cast<std::int64_t>(c.y); y < static_cast<std::int64_t>(c.y + c.h) && !ink; ++y) {
        for (std::int64_t x = static_cast<std::int64_t>(c.x); x < static_cast<std::int64_t>(c.x + c.w) && !ink; ++x) {
          // A box may reach past the frame. The coordinates are signed, so a negative one is
          // caught here before the cast to an unsigned index.
          if (x < 0 || y < 0 || x >= 1280 || y >= 720) continue;
          const std::size_t i = (static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x)) * 4;
          // Compares the four bytes of one pixel. A single differing pixel is enough, and both
          // loops stop at it.
          ink = !std::equal(with_text.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                            with_text.pixels.begin() + static_cast<std::ptrdiff_t>(i + 4),
                            without.pixels.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      EXPECT_TRUE(ink) << b.block_id << " '" << ch << "' at " << c.x << "," << c.y;
    }
  }
}

// Graphics layers with drawn texts.
class LayerBlocks : public TextLayoutBlocks {
 protected:
  // Layer `number` on sprite 100 + number at (x, y), its texts at (3, 0), (3, 30), ...
  void add_layer(GfxState& gfx, std::int32_t number, std::int32_t priority, std::vector<std::string> texts,
                 float x = 0, float y = 0) {
    // The fields set here make the layer exportable at once: visible and with nothing left to wait
    // for at the next run. The tests below take these conditions away one at a time.
    Layer l;
    l.layer = number;
    l.priority = priority;
    l.visible = true;
    l.show_at_run = false;
    l.sprite_id = static_cast<std::uint32_t>(100 + number);
    std::int32_t ty = 0;
    for (const std::string& t : texts) {
      text::LayoutOptions o;
      o.font_size = 20;
      // The layout is shared and const, so copying a layer, as one test does with the whole table,
      // copies a pointer and not the glyphs.
      auto layout = std::make_shared<const text::TextLayout>(text::layout_markup(ui.fonts, text::tokenize_markup(t), o));
      l.texts.push_back({3, ty, std::move(layout)});
      ty += 30;
    }
    // An opaque 8 x 8 picture, smaller than the texts. Blocks come from the layer's layouts, not
    // from the pixels of this image.
    auto image = gfx::ImageSurface::from_rgba(8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 255));
    gfx::Sprite& s = gfx.compositor.insert_sprite(l.sprite_id, gfx::share(std::move(image).value()), priority);
    s.x = x;
    s.y = y;
    // Moved in last, because the sprite above is created from l.sprite_id.
    gfx.layers[number] = std::move(l);
  }
  text::TextLayoutRecorder export_layers(const GfxState& gfx) {
    text::TextLayoutRecorder r = recorder;
    layout_ui_layer_blocks(gfx, r);
    return r;
  }
};

TEST_F(LayerBlocks, HigherPrioritiesFirst) {
  GfxState gfx(1280, 720);
  add_layer(gfx, 5, 10, {"low"});
  add_layer(gfx, 7, 20, {"same", "again"}, 100.4f, 50.5f);
  add_layer(gfx, 3, 10, {"same"});
  gfx.compositor.sprite_mut(107)->origin_x = 0.2f;
  const text::TextLayoutRecorder r = export_layers(gfx);
  // Priority 20 leads. Layers 3 and 5 share priority 10 and follow by layer number, although 5 was
  // added first. Within a layer the texts keep their own order.
  EXPECT_EQ(ids(r), (std::vector<std::string>{"ui-layer-7-0", "ui-layer-7-1", "ui-layer-3-0", "ui-layer-5-0"}));
  EXPECT_EQ(block(r, "ui-layer-7-1")->text, "again");
  EXPECT_EQ(block(r, "ui-layer-7-0")->role, text::LayoutRole::Ui);
  // The text's place in the layer plus the sprite's place and offset (100.6, 50.5), rounded half
  // away from zero.
  const text::LayoutCluster& moved = block(r, "ui-layer-7-0")->clusters.front();
  const text::LayoutCluster& still = block(r, "ui-layer-3-0")->clusters.front();
  // Both layers draw "same" at (3, 0), and layer 3 sits at the origin, so the subtraction leaves
  // the sprite's offset alone: 100.4 + 0.2 = 100.6 becomes 101. Below, 50.5 becomes 51.
  EXPECT_FLOAT_EQ(moved.x - still.x, 101.0f);
  EXPECT_FLOAT_EQ(moved.y - still.y, 51.0f);
  // A table without sprites gives nothing.
  GfxState empty(1280, 720);
  // The layers still name sprites 103, 105 and 107, but this compositor holds none of them, so
  // each lookup comes up empty.
  empty.layers = gfx.layers;
  EXPECT_TRUE(export_layers(empty).blocks.empty());
}

TEST_F(LayerBlocks, HiddenOrPendingLayersGiveNothing) {
  struct Case {
    const char* what;
    void (*change)(GfxState&);
  };
  const Case cases[] = {
      {"layer hidden", [](GfxState& g) { g.layers.at(1).visible = false; }},
      {"shown at the next run", [](GfxState& g) { g.layers.at(1).show_at_run = true; }},
      {"release at the next run", [](GfxState& g) { g.layers.at(1).release_at_run = true; }},
      {"a position waiting for the run", [](GfxState& g) { g.layers.at(1).pending_position = std::pair{1, 2}; }},
      {"sprite hidden", [](GfxState& g) { g.compositor.sprite_mut(101)->visible = false; }},
      {"sprite transparent", [](GfxState& g) { g.compositor.sprite_mut(101)->color.a = 0; }},
      {"no sprite", [](GfxState& g) { g.layers.at(1).sprite_id = 999; }},
  };
  for (const Case& c : cases) {
    GfxState gfx(1280, 720);
    add_layer(gfx, 1, 10, {"text"});
    // Shows that the layer gives its block before the change, so the empty result afterwards is
    // due to the row's one change and not to the setup.
    EXPECT_EQ(export_layers(gfx).blocks.size(), 1u) << c.what;
    c.change(gfx);
    EXPECT_TRUE(export_layers(gfx).blocks.empty()) << c.what;
  }
}

}  // namespace
}  // namespace quibrel
