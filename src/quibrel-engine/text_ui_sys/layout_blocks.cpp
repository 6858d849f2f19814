/*
 * Walks what is on screen as text and hands each layout, with its place, clip and an id built from
 * its index, to emit_layout_blocks, which gets the caller's recorder. One function reads the text
 * window's state in the order message, choices, history; the other reads the graphics layers and
 * their compositor sprites. The two share no state beyond the recorder. The tests that decide what
 * is shown repeat those of the drawing, so a change to one side has to be made on the other as
 * well.
 */
#include "quibrel-engine/text_ui_sys/layout_blocks.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quibrel-core/rounding.h"
#include "quibrel-text/render.h"

namespace quibrel {
namespace {

using text::LayoutRole;

// Changes of a hidden layer wait for the next run; a layer about to be released goes at it.
bool waits_for_run(const Layer& l) noexcept {
  return l.release_at_run || l.show_at_run || l.pending_color || l.pending_position || l.pending_alpha;
}

}  // namespace

void layout_message_blocks(TextUiState& ui, text::TextLayoutRecorder& recorder) {
  const text::MessageBox& box = ui.message_box;
  // 1. The message window, as the drawing shows it.
  if (round_clamp_u8f(ui.fade_alpha) != 0 && !ui.text_hidden && !ui.host_hidden && box.visible) {
    if (!box.speaker_layout.glyphs.empty()) {
      text::emit_layout_blocks(recorder, "speaker-0", LayoutRole::Speaker, box.speaker_layout, box.speaker_pos.x,
                               box.speaker_pos.y, std::nullopt, std::nullopt, std::nullopt);
    }
    if (!box.dialogue_layout.glyphs.empty()) {
      const text::RevealState& r = box.reveal;
      // The speaker goes without clip or reveal limit and so counts as shown whole; the dialogue
      // passes its clip, how far it is revealed and where it pauses.
      text::emit_layout_blocks(recorder, "dialogue-0", LayoutRole::Dialogue, box.dialogue_layout, box.dialogue_rect.x,
                               box.dialogue_rect.y, box.dialogue_clip(ui.fonts.ui_scale()), r.revealed + r.fade_carry,
                               r.paused_at);
    }
  }
  // 2. The choices.
  if (ui.choices_shown && !ui.choices.empty()) {
    for (std::size_t j = 0; j < ui.choices.size(); ++j) {
      const PlacedText t = ui.choice_text(j);
      text::emit_layout_blocks(recorder, fmt::format("choice-{}", j), LayoutRole::Choice, t.layout, t.x, t.y, t.clip,
                               std::nullopt, std::nullopt);
    }
  }
  // 3. The history view.
  if (ui.history_open) {
    for (const HistoryLineTexts& line : ui.history_texts()) {
      if (line.speaker) {
        text::emit_layout_blocks(recorder, fmt::format("ui-history-{}-speaker", line.entry), LayoutRole::Ui,
                                 line.speaker->layout, line.speaker->x, line.speaker->y, line.speaker->clip,
                                 std::nullopt, std::nullopt);
      }
      text::emit_layout_blocks(recorder, fmt::format("ui-history-{}-body", line.entry), LayoutRole::Ui, line.body.layout,
                               line.body.x, line.body.y, line.body.clip, std::nullopt, std::nullopt);
    }
  }
}

void layout_ui_layer_blocks(const GfxState& gfx, text::TextLayoutRecorder& recorder) {
  // 1.-2. The layers holding texts, higher priorities first; the map gives ascending numbers.
  std::vector<const Layer*> shown;
  for (const auto& [number, l] : gfx.layers) {
    if (l.visible && !waits_for_run(l) && !l.texts.empty()) shown.push_back(&l);
  }
  // Stability keeps ascending numbers among equal priorities: layers 2, 4 and 7 with priorities 5,
  // 9 and 5 come out as 4, 2, 7.
  std::stable_sort(shown.begin(), shown.end(), [](const Layer* a, const Layer* b) { return a->priority > b->priority; });
  // 3.-4. Each text at the layer sprite's place.
  for (const Layer* l : shown) {
    const gfx::Sprite* s = gfx.compositor.sprite(l->sprite_id);
    // A visible layer may still have no sprite, a hidden one or one with alpha 0, and then gives
    // none of its texts.
    if (!s || !s->visible || s->color.a == 0) continue;
    // The f32 sums, as the compositor places the sprite.
    const float fx = s->x + s->origin_x, fy = s->y + s->origin_y;
    // Rounded once, after the sum: 10.4 + 0.4 gives 11, where rounding each part first would give
    // 10.
    const auto x0 = round_sat<std::int32_t>(fx), y0 = round_sat<std::int32_t>(fy);
    for (std::size_t k = 0; k < l->texts.size(); ++k) {
      const LayerText& t = l->texts[k];
      // k still counts a text without a layout, so the ids keep the text's index: 0 and 2 when
      // text 1 has none.
      if (!t.layout) continue;
      text::emit_layout_blocks(recorder, fmt::format("ui-layer-{}-{}", l->layer, k), LayoutRole::Ui, *t.layout,
                               saturate_i32(std::int64_t{t.x} + x0), saturate_i32(std::int64_t{t.y} + y0), std::nullopt,
                               std::nullopt, std::nullopt);
    }
  }
}

}  // namespace quibrel
