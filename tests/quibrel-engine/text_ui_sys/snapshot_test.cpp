// The text window's capture into a TextUiSnapshot and its restore from one, with the JSON form
// the snapshot travels in.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "quibrel-engine/engine_fixture.h"
#include "quibrel-engine/snapshot/snapshot_samples.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-test/memory_file_source.h"

namespace quibrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pixels are handed over as four bytes, though the file is written with 24 bits. One flat colour
// is enough because the tests tell pictures apart by their width: a 4 x 2 picture from a 9 x 9
// one.
Bytes solid_bmp(std::int32_t w, std::int32_t h) {
  Bytes px;
  for (std::int32_t i = 0; i < w * h; ++i) px.insert(px.end(), {10, 20, 30, 255});
  return test::gfx::bmp_file(w, h, 24, px);
}

// The body serves twice, so it is copied into raw_text before it is moved into rendered_text. With
// the two lines swapped, raw_text would be copied from a moved-from string.
text::BacklogEntry entry(std::string who, std::string body) {
  text::BacklogEntry e;
  e.speaker = std::move(who);
  e.raw_text = body;
  e.rendered_text = std::move(body);
  return e;
}

// A text window that has shown a few things: a message, slots, tips, a backlog and a frame.
void fill(TextUiState& ui) {
  // Fields are written directly instead of through setters, with values that differ from a fresh
  // window's, such as speed 70 against 50 and font size 30 against 26. A field that capture or
  // restore forgot would then show up as its default in the comparisons.
  ui.speaker = "Alice";
  // The doubled backslash puts a backslash and the letter n into the string, not a line feed. The
  // JSON writer has to escape that backslash and the reader has to bring it back unchanged.
  ui.dialogue_raw = "Hello\\nthere";
  ui.text_hidden = true;
  ui.window_alpha = 200;
  ui.display_mode = DisplayMode::VisualNovel;
  ui.text_speed = 70;
  ui.voice_cut = true;
  ui.current_text_id = 12;
  ui.current_line_already_read = true;
  ui.message_box.font_size = 30;
  ui.message_box.ruby_size = 12;
  ui.message_box.font_id = 3;
  ui.message_box.effect = text::TextEffect::Shadow;
  ui.color_slots[10] = {{255, 0, 0, 255}, {0, 0, 0, 255}, 2};
  // A negative key and a negative last value check that signs survive. The key also sorts ahead of
  // 10, which the round-trip test uses when it looks for "-1" right behind the opening brace.
  ui.color_slots[-1] = {{1, 2, 3, 4}, {5, 6, 7, 8}, -9};
  // Only the name is set and no picture is loaded, so a capture has to take the stem from this
  // field and not from a loaded frame.
  ui.base_frame_stem = "frame";
  ui.base_frame_pos = {-4, 8};
  ui.tips.initialized = true;
  ui.tips.highlight_fg = {255, 255, 0, 255};
  ui.tips.entries[7] = {"term", "text", true};
  // A negative id and an empty text are legal in the table and must come through the JSON map as
  // they are.
  ui.tips.entries[-3] = {"other", "", false};
  ui.tips.last_matched_id = 7;
  ui.backlog.push(entry("Alice", "first"), 4, false);
  ui.backlog.push(entry("", "second"), 5, true);
}

// Pins the whole text of a fresh capture: key order, names and defaults. An unset stem is written
// as null, an empty map as {}, and the backlog as a string that itself holds JSON, which is why
// its quotes are escaped. Adding, renaming or reordering a field fails here first.
TEST(TextUiSnapshot, FreshCaptureIsExactText) {
  const TextUiState ui(640, 480, TextEncoding::Utf8);
  EXPECT_EQ(test::json_of(ui.capture_snapshot()),
            R"({"speaker":"","dialogue_raw":"","text_hidden":false,"window_alpha":255,"display_mode":"Adv",)"
            R"("text_speed":50,"voice_cut":false,"current_text_id":-1,"current_line_already_read":false,)"
            R"("font_size":26,"ruby_size":10,"font_type_id":0,"font_effect_id":1,"color_slots":{},)"
            R"("base_frame_stem":null,"base_frame_pos":{"x":0,"y":0},)"
            R"("backlog_json":"{\"capacity\":256,\"next_serial\":0,\"entries\":[],\"read_text_ids\":[]}",)"
            R"("tips":{"initialized":false,"paused":false,"highlight_fg":{"r":0,"g":0,"b":0,"a":0},)"
            R"("highlight_bk":{"r":0,"g":0,"b":0,"a":0},"entries":{},"last_matched_id":0}})");
}

// Follows one filled window through the full road: capture, JSON text, reader, restore into a
// second window, capture again. Equality at both ends means that neither the JSON form nor the
// restore loses a value that the capture records.
TEST(TextUiSnapshot, CaptureTakesEveryFieldAndRoundTrips) {
  TextUiState ui(640, 480, TextEncoding::Utf8);
  fill(ui);
  // Read before the capture so that the next check can show that taking a snapshot does not count
  // as a change of the window.
  const std::uint64_t counter = ui.change_counter;
  const TextUiSnapshot s = ui.capture_snapshot();
  EXPECT_EQ(ui.change_counter, counter);
  EXPECT_EQ(s.speaker, "Alice");
  EXPECT_EQ(s.dialogue_raw, "Hello\\nthere");
  EXPECT_TRUE(s.text_hidden && s.voice_cut && s.current_line_already_read);
  EXPECT_EQ(s.window_alpha, 200);
  EXPECT_EQ(s.display_mode, DisplayMode::VisualNovel);
  EXPECT_EQ(s.text_speed, 70);
  EXPECT_EQ(s.current_text_id, 12);
  EXPECT_EQ(s.font_size, 30u);
  EXPECT_EQ(s.ruby_size, 12u);
  EXPECT_EQ(s.font_type_id, 3);
  // Effects travel as numbers: Shadow is 2, OutlineShadow is 3, as the range test below shows for
  // the way back.
  EXPECT_EQ(s.font_effect_id, 2);
  EXPECT_EQ(s.color_slots, ui.color_slots);
  EXPECT_EQ(s.base_frame_stem, std::optional<std::string>("frame"));
  EXPECT_EQ(s.base_frame_pos, (Point{-4, 8}));
  EXPECT_EQ(s.tips, ui.tips);
  // The backlog is not spread over snapshot fields; the capture stores the exact text that the
  // backlog's own serialize gives.
  EXPECT_EQ(s.backlog_json, *ui.backlog.serialize());
  // The numbered font kind writes its number.
  ui.message_box.font_id = 5;
  // With font_id 5 the capture writes font_number, here 7, where other kinds write font_id itself.
  // The snapshot s was taken earlier and still says 3.
  ui.message_box.font_number = 7;
  EXPECT_EQ(ui.capture_snapshot().font_type_id, 7);
  ui.message_box.font_id = 3;

  // Through the JSON writer and reader, field by field with the maps.
  auto back = test::read_json<TextUiSnapshot>(test::json_of(s));
  // The reader's answer has two layers: the outer one carries an error, the inner one may be empty
  // even when reading succeeded. Both are checked before the double dereference below.
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, s);
  // Map keys become quoted strings in JSON, and the slots are written in numeric order, so -1
  // comes directly after the brace and 10 follows it.
  EXPECT_EQ(test::json_of(s).find(R"("color_slots":{"-1":)") != std::string::npos, true);

  // A restore into a fresh window gives a window that captures the same.
  test::MemoryFileSource files;
  // The stem in the snapshot is "frame"; the restore has to find this file from it, or base_frame
  // would stay empty.
  files.add("frame.bmp", solid_bmp(4, 2));
  TextUiState other(640, 480, TextEncoding::Utf8);
  other.restore_snapshot(**back, &files);
  // Every filled value already lies inside the restore's limits, so nothing is clamped and the
  // second capture can be compared as a whole.
  EXPECT_EQ(other.capture_snapshot(), s);
  ASSERT_TRUE(other.base_frame);
  EXPECT_EQ(other.base_frame->width, 4u);
  EXPECT_EQ(other.backlog.size(), 2u);
  // Index 0 is the oldest entry, so the later push is found at 1 after the restore too.
  EXPECT_EQ(other.backlog.at(1).rendered_text, "second");
}

// Restores of a fresh window's snapshot with one thing changed.
TEST(TextUiSnapshot, RestoreBringsValuesIntoRange) {
  // One row of the table: change spoils a fresh window's snapshot in one place, and check looks at
  // the window that was restored from it.
  struct Case {
    const char* what;
    std::function<void(TextUiSnapshot&)> change;
    std::function<void(const TextUiState&)> check;
  };
  const Case cases[] = {
      {"text speed 150", [](TextUiSnapshot& s) { s.text_speed = 150; },
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.text_speed, 100);
         EXPECT_EQ(ui.message_box.reveal_speed, 100u);
         // Below 100 the rate is speed * 1.28 + 12, so 0 gives 12 and 99 gives 138.72. At 100 the
         // formula would give 140, but a fixed 10000 is used instead. The clamp comes first, so
         // 150 ends up there as well.
         EXPECT_FLOAT_EQ(ui.message_box.reveal.chars_per_second, 10000.0f);
       }},
      {"text speed -5", [](TextUiSnapshot& s) { s.text_speed = -5; },
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.text_speed, 0);
         EXPECT_FLOAT_EQ(ui.message_box.reveal.chars_per_second, 12.0f);
       }},
      {"text speed 99", [](TextUiSnapshot& s) { s.text_speed = 99; },
       [](const TextUiState& ui) { EXPECT_NEAR(ui.message_box.reveal.chars_per_second, 99 * 1.28f + 12.0f, 1e-3); }},
      {"font kind 7", [](TextUiSnapshot& s) { s.font_type_id = 7; },
       [](const TextUiState& ui) {
         // A value that is not a plain font kind is kept as a number under kind 5. This mirrors
         // the capture, which writes the number back for kind 5.
         EXPECT_EQ(ui.message_box.font_id, 5);
         EXPECT_EQ(ui.message_box.font_number, 7);
       }},
      {"font kind -1", [](TextUiSnapshot& s) { s.font_type_id = -1; },
       [](const TextUiState& ui) {
         // A negative kind falls back to font 0, while the number still takes the low 16 bits of
         // -1, which are 0xFFFF.
         EXPECT_EQ(ui.message_box.font_id, 0);
         EXPECT_EQ(ui.message_box.font_number, 0xFFFF);
       }},
      {"font kind 0x12345", [](TextUiSnapshot& s) { s.font_type_id = 0x12345; },
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.message_box.font_id, 5);
         // Only the low 16 bits are kept: 0x12345 loses its leading 1 and becomes 0x2345.
         EXPECT_EQ(ui.message_box.font_number, 0x2345);
       }},
      {"effect 9", [](TextUiSnapshot& s) { s.font_effect_id = 9; },
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.effect, text::TextEffect::Outline); }},
      {"effect -1", [](TextUiSnapshot& s) { s.font_effect_id = -1; },
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.effect, text::TextEffect::Outline); }},
      {"effect 3", [](TextUiSnapshot& s) { s.font_effect_id = 3; },
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.effect, text::TextEffect::OutlineShadow); }},
      {"font sizes 0 and 3",
       [](TextUiSnapshot& s) {
         s.font_size = 0;
         s.ruby_size = 3;
       },
       [](const TextUiState& ui) {
         // The two sizes have different lower limits: font 0 rises to 8, ruby 3 rises to 6.
         EXPECT_EQ(ui.message_box.font_size, 8u);
         EXPECT_EQ(ui.message_box.ruby_size, 6u);
       }},
      {"font sizes 500 and 4294967295",
       [](TextUiSnapshot& s) {
         s.font_size = 500;
         // The largest unsigned value checks that the clamp works unsigned. Read as a signed
         // number it would be -1 and land on the lower limit 6 instead of the upper limit 48.
         s.ruby_size = 4294967295u;
       },
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.message_box.font_size, 128u);
         EXPECT_EQ(ui.message_box.ruby_size, 48u);
       }},
      {"hidden", [](TextUiSnapshot& s) { s.text_hidden = true; },
       [](const TextUiState& ui) {
         // The snapshot still says window_alpha 255; being hidden wins over it, so the alpha in
         // use is 0.
         EXPECT_EQ(ui.fade_alpha, 0.0f);
         EXPECT_FALSE(ui.message_box.visible);
         EXPECT_TRUE(ui.text_hidden);
       }},
      {"shown with alpha 90", [](TextUiSnapshot& s) { s.window_alpha = 90; },
       [](const TextUiState& ui) {
         // The stored alpha takes effect at once. The fade of 300 ms and the host's hiding, both
         // set on the window before the restore, have to be gone.
         EXPECT_EQ(ui.fade_alpha, 90.0f);
         EXPECT_TRUE(ui.message_box.visible);
         EXPECT_EQ(ui.fade_duration_ms, 0.0f);
         EXPECT_FALSE(ui.host_hidden);
       }},
      {"novel mode", [](TextUiSnapshot& s) { s.display_mode = DisplayMode::VisualNovel; },
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.dialogue_rect, ui.box_rects[1]); }},
      {"a backlog that does not read", [](TextUiSnapshot& s) { s.backlog_json = "{\"capacity\":"; },
       [](const TextUiState& ui) { EXPECT_EQ(ui.backlog.size(), 1u); }},
      {"an empty backlog text", [](TextUiSnapshot& s) { s.backlog_json.clear(); },
       [](const TextUiState& ui) { EXPECT_EQ(ui.backlog.size(), 1u); }},
      {"no frame", [](TextUiSnapshot& s) { s.base_frame_stem.reset(); },
       [](const TextUiState& ui) {
         EXPECT_FALSE(ui.base_frame);
         EXPECT_FALSE(ui.base_frame_stem);
       }},
      // The stem is read as a file name: graphic.dat, which lists it, is not asked.
      {"a frame by its stem",
       [](TextUiSnapshot& s) {
         s.base_frame_stem = "frame";
         s.base_frame_pos = {3, 4};
       },
       [](const TextUiState& ui) {
         ASSERT_TRUE(ui.base_frame);
         // Width 4 proves that frame.bmp was read. Going through the catalogue would have led to
         // other.bmp, which is 9 wide.
         EXPECT_EQ(ui.base_frame->width, 4u);
         EXPECT_EQ(ui.base_frame_pos, (Point{3, 4}));
       }},
      {"a frame that does not load", [](TextUiSnapshot& s) { s.base_frame_stem = "missing"; },
       [](const TextUiState& ui) {
         EXPECT_FALSE(ui.base_frame);
         // The name outlives the failed load, so a later capture still records which frame the
         // game had asked for.
         EXPECT_EQ(ui.base_frame_stem, std::optional<std::string>("missing"));
       }},
  };
  test::MemoryFileSource files;
  files.add("frame.bmp", solid_bmp(4, 2));
  files.add("other.bmp", solid_bmp(9, 9));
  test::gfx::CatalogRecord r;
  r.name = "frame";
  r.image_file = "other.bmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each row, so that a change made by one row cannot reach the next.
    TextUiSnapshot s = TextUiState(640, 480, TextEncoding::Utf8).capture_snapshot();
    c.change(s);
    TextUiState ui(640, 480, TextEncoding::Utf8);
    ui.catalog = *gfx::GraphicCatalog::parse(test::gfx::graphic_dat({{r}}));
    // This one entry tells a kept backlog from a replaced one. A fresh snapshot's backlog is
    // empty, so the rows with unreadable backlog text expect size 1: the window keeps what it had.
    ui.backlog.push(entry("kept", "kept"), 1, false);
    ui.fade_duration_ms = 300;
    ui.host_hidden = true;
    ui.restore_snapshot(s, &files);
    c.check(ui);
  }
}

// Dirties a window with things that the snapshot does not carry, then restores over it. The
// message must stand complete at once, choices and history must close, and the button groups must
// stay as they are.
TEST(TextUiSnapshot, RestoreShowsTheMessageCompleteAndClosesTheRest) {
  TextUiState ui(640, 480, TextEncoding::Utf8);
  ui.choices.push_back({});
  ui.choices_shown = true;
  ui.history_open = true;
  ui.windows[2].initialized = true;
  ui.base_frame_stem = "old";
  ui.message_box.reveal.waiting_for_click = true;
  ui.message_box.reveal.paused_at = 2;
  // Captured after the window was dirtied, so the stem "old" is part of it. The restore below gets
  // a null file source and still has to bring back the message.
  TextUiSnapshot s = ui.capture_snapshot();
  s.speaker = "Sora";
  s.dialogue_raw = "Look, the sea.";
  // Translation is on: the message is shown translated, the snapshot's texts stay as they were.
  ui.translation.show_translated = true;
  ui.translation.exact_translations["Sora"] = "Sky";
  ui.translation.exact_translations["Look, the sea."] = "Regarde, la mer.";
  ui.change_counter = 40;
  ui.restore_snapshot(s, nullptr);
  // The window's own strings hold the source text and only the message box holds the translation.
  // A capture after this restore therefore records the untranslated line again.
  EXPECT_EQ(ui.speaker, "Sora");
  EXPECT_EQ(ui.dialogue_raw, "Look, the sea.");
  EXPECT_EQ(ui.message_box.speaker, "Sky");
  EXPECT_EQ(ui.message_box.dialogue, "Regarde, la mer.");
  EXPECT_TRUE(ui.message_box.translated);
  const text::RevealState& r = ui.message_box.reveal;
  EXPECT_GT(r.total, 0u);
  // The revealed count runs past the total by the width of the fade, so that the last characters
  // are fully faded in. Ten characters with a fade of 1 end at 11.
  EXPECT_FLOAT_EQ(r.revealed, static_cast<float>(r.total) + r.fade_chars);
  EXPECT_FALSE(r.waiting_for_click || r.paused_at);
  EXPECT_EQ(r.fade_carry, 0.0f);
  EXPECT_TRUE(r.is_complete());
  EXPECT_FALSE(ui.choices_shown);
  EXPECT_TRUE(ui.choices.empty());
  EXPECT_FALSE(ui.history_open);
  EXPECT_TRUE(ui.windows[2].initialized);  // the button groups are not part of it
  // A restore moves the counter by two: 40 becomes 42.
  EXPECT_EQ(ui.change_counter, 42u);
  // Without translation the message is the snapshot's own; the counter goes round past 0.
  ui.translation.show_translated = false;
  // The step of two is taken in one go and a result of 0 is replaced by 1: UINT64_MAX - 1 wraps to
  // 0 and so becomes 1, while UINT64_MAX wraps to 1 directly. Two single steps that each skipped 0
  // would end at 2 in the second case.
  ui.change_counter = UINT64_MAX - 1;
  ui.restore_snapshot(s, nullptr);
  EXPECT_EQ(ui.message_box.speaker, "Sora");
  EXPECT_FALSE(ui.message_box.translated);
  EXPECT_EQ(ui.change_counter, 1u);
  ui.change_counter = UINT64_MAX;
  ui.restore_snapshot(s, nullptr);
  EXPECT_EQ(ui.change_counter, 1u);
}

// The snapshot's JSON comes from save files: a reader error refuses the whole snapshot.
TEST(TextUiSnapshot, ReadingRefusesTheWholeSnapshot) {
  TextUiState ui(640, 480, TextEncoding::Utf8);
  fill(ui);
  const std::string g = test::json_of(ui.capture_snapshot());
  struct Case {
    std::string text;
    bool reads;
  };
  // A missing optional stem still reads. Missing tips, a repeated key and a map key with a leading
  // space do not. The tips value is cut out by length: 7 characters for its key and 1 for the
  // closing brace of the object, which works only while tips is the last field.
  const Case cases[] = {
      {test::with(g, R"("base_frame_stem":"frame",)", ""), true},
      {test::with(g, R"(,"tips":)" + g.substr(g.find(R"("tips":)") + 7, g.size() - g.find(R"("tips":)") - 8), ""),
       false},
      {test::with(g, R"("speaker":"Alice",)", R"("speaker":"Alice","speaker":"Bob",)"), false},
      {test::with(g, R"("color_slots":{"-1")", R"("color_slots":{" -1")"), false},
  };
  for (const Case& c : cases) {
    auto r = test::read_json<TextUiSnapshot>(c.text);
    EXPECT_EQ(r.has_value(), c.reads) << c.text;
    if (c.reads && r) {
      ASSERT_TRUE(*r);
      EXPECT_FALSE((*r)->base_frame_stem);
    }
  }
}

// The engine's save point before a message holds the text window as it was; a load of it into a
// fresh engine shows that message again, complete.
class TextUiSavePoint : public test::EngineTest {};

// Text ids follow the order of the .text lines: who is 0, one is 1, two is 2. The test plays to
// the second line, hands that line's save point to a new engine and expects the first line on
// screen there.
TEST_F(TextUiSavePoint, ALoadShowsTheSavedMessageComplete) {
  const auto game = write_game(R"(.era 2
.encoding utf8
.text who "Mio"
.text one "First <color=#ff0000>line</color>."
.text two "Second line."
    push 0
    push #who
    push #one
    push 0
    syscall text
    push 0
    push #who
    push #two
    push 0
    syscall text
    end
)");
  auto e = make_engine(game);
  ASSERT_TRUE(e->start_game());
  auto step = [&](QuibrelEngine& eng) { ASSERT_TRUE(eng.step(1.0 / 60)); };
  auto click = [&] {
    e->input.pointer_event(PointerEventKind::Press, 1, 1, kPointerLeft);
    e->input.pointer_event(PointerEventKind::Release, 1, 1, kPointerLeft);
  };
  for (int i = 0; i < 3; ++i) step(*e);
  // The save point of the first line was taken before it showed.
  ASSERT_TRUE(e->save.pending_save_point);
  ASSERT_TRUE(e->save.pending_save_point->snapshot.text_ui);
  // The first message may already be on screen by now, but its save point was captured ahead of it
  // and so holds an empty line.
  EXPECT_EQ(e->save.pending_save_point->snapshot.text_ui->dialogue_raw, "");
  // Clicked through, the second line's save point holds the first line, its backlog and settings.
  click();
  step(*e);
  click();
  step(*e);
  ASSERT_EQ(e->text_ui.message_box.dialogue, "Second line.");
  // A reference into the engine's pending save point. It stays good because this engine is not
  // stepped again.
  const std::optional<TextUiSnapshot>& saved = e->save.pending_save_point->snapshot.text_ui;
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->speaker, "Mio");
  EXPECT_EQ(saved->dialogue_raw, "First <color=#ff0000>line</color>.");
  EXPECT_EQ(saved->current_text_id, 1);

  auto fresh = make_engine(game);
  ASSERT_TRUE(fresh->start_game());
  step(*fresh);
  // Read after the new engine's own first step, so that the difference checked below comes from
  // the load alone.
  const std::uint64_t counter = fresh->text_ui.change_counter;
  PendingLoad load;
  // Copied, not moved out of the first engine, because the load is consumed by the call that
  // follows.
  load.snapshot = e->save.pending_save_point->snapshot;
  fresh->reapply_after_restore(std::move(load));
  const TextUiState& ui = fresh->text_ui;
  EXPECT_EQ(ui.message_box.speaker, "Mio");
  EXPECT_EQ(ui.message_box.dialogue, "First <color=#ff0000>line</color>.");
  EXPECT_TRUE(ui.message_box.reveal.is_complete());
  EXPECT_GT(ui.message_box.reveal.total, 0u);
  EXPECT_EQ(ui.change_counter, counter + 2);
  // The second line had not been shown when the save point was taken, so the backlog holds the
  // first line alone, with its colour tags removed in the rendered form.
  ASSERT_EQ(ui.backlog.size(), 1u);
  EXPECT_EQ(ui.backlog.at(0).rendered_text, "First line.");
  // The script goes on at the second line's call.
  step(*fresh);
  EXPECT_EQ(fresh->text_ui.message_box.dialogue, "Second line.");
}

}  // namespace
}  // namespace quibrel
