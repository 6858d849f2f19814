// The text window's drawing over the composed scene: the button groups, the message window with
// its frame or fill, texts and click-wait icon, the choices and the history view; and the groups
// that are composed among the sprites instead.
#include <algorithm>
#include <vector>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-text/markup.h"

namespace quibrel {
namespace {

using text::ColorRgba;

// Serves both as the distance a group needs above the anchor and as the amount taken off its
// priority, so a composed group always ends up above the anchor.
constexpr std::int64_t kComposedPriorityOffset = 133;
constexpr std::uint32_t kNoTint = 0xFFFFFF;
constexpr ColorRgba kChoiceBackground{16, 20, 32, 210};
constexpr ColorRgba kHoveredChoiceBackground{40, 72, 128, 220};
constexpr ColorRgba kDisabledChoiceText{140, 140, 140, 255};
constexpr ColorRgba kHistoryBackground{10, 12, 20, 224};

std::int32_t sat(std::int64_t v) noexcept { return saturate_i32(v); }

void fill(Framebuffer& f, const PixelRect& r, ColorRgba c) { f.fill_rect(r.x, r.y, r.width, r.height, text::pack_color(c)); }

// The state's column in a row of three frames.
std::uint32_t state_column(ButtonState s) noexcept {
  switch (s) {
    case ButtonState::Hover: return 1;
    case ButtonState::Pressed: return 2;
    default: return 0;
  }
}

// The fixed drawing settings of the choice and history texts.
text::LayoutOptions ui_text_options(const text::MessageBox& box, bool translated) {
  text::LayoutOptions o;
  o.shrink_to_fit = false;
  o.font_id = box.font_id;
  o.font_number = box.font_number;
  o.font_size = box.font_size;
  o.ruby_size = box.ruby_size;
  o.letter_spacing = 0;
  o.line_gap = 0;
  o.ruby_gap = 1;
  o.kinsoku = true;
  o.translated = translated;
  o.keep_left = true;
  o.encoding = box.encoding;
  return o;
}

// Fully revealed, clipped, over an opaque target.
text::RenderOptions ui_render_options(const text::MessageBox& box, std::int32_t x, std::int32_t y, const PixelRect& clip) {
  text::RenderOptions o;
  o.offset_x = x;
  o.offset_y = y;
  o.clip = clip;
  o.effect = box.effect;
  o.alpha = 255;
  o.opaque_target = true;
  return o;
}

}  // namespace

// Each state row holds three frames, so row 1 pressed is frame 1 * 3 + 2 = 5. The result is capped
// at the last frame: an image with only three frames shows frame 2 instead. A negative row counts
// as 0.
std::uint32_t WindowElement::shown_frame() const noexcept {
  const std::uint64_t row = state_row < 0 ? 0 : std::uint64_t{static_cast<std::uint32_t>(state_row)} * 3;
  const std::uint64_t r = std::min<std::uint64_t>(row + state_column(state), UINT32_MAX);
  const std::uint64_t last = frame_count > 0 ? frame_count - 1 : 0;
  return static_cast<std::uint32_t>(std::min(last, r));
}

Point WindowElement::frame_origin(std::uint32_t k) const noexcept {
  if (frame_count < 2) return {0, 0};
  const std::uint64_t image_width = image ? image->width : 0;
  // The frames lie side by side only if the image is wide enough for all of them; otherwise they
  // are stacked. With six cells 50 wide, frame 4 starts at x = 200 in an image 300 wide, but at y
  // = 4 * cell_height in one 50 wide.
  if (cell_width != 0 && image_width >= std::uint64_t{frame_count} * cell_width) {
    return {sat(std::int64_t{k} * cell_width), 0};
  }
  return {0, sat(std::int64_t{k} * cell_height)};
}

// Picks the groups to be composed among the sprites. With an anchor of 1000, priority 1134 is
// taken and becomes 1001, while 1133 is left for draw. The same list must be passed to draw, or a
// group is painted twice or not at all.
std::vector<OverlayWindow> TextUiState::overlay_windows(std::int32_t anchor) const {
  std::vector<OverlayWindow> out;
  for (std::size_t j = 0; j < windows.size(); ++j) {
    const TextWindow& w = windows[j];
    // host_hidden removes only the text button group; the other groups stay. draw applies the same
    // test.
    if (!w.initialized || !w.shown || (host_hidden && text_button_group == j)) continue;
    if (std::int64_t{w.priority} - anchor > kComposedPriorityOffset) {
      out.push_back({j, sat(std::int64_t{w.priority} - kComposedPriorityOffset)});
    }
  }
  return out;
}

void TextUiState::draw_window(std::size_t index, Framebuffer& target) const {
  if (index >= windows.size()) return;
  std::vector<const WindowElement*> shown;
  for (const auto& [id, el] : windows[index].elements) {
    if (el.visible) shown.push_back(&el);
  }
  // Deeper first, so the smallest depth ends on top; equal depths keep ascending ids.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const WindowElement* a, const WindowElement* b) { return a->depth > b->depth; });
  for (const WindowElement* el : shown) {
    if (!el->image) continue;
    const Point cell = el->frame_origin(el->shown_frame());
    const Point at = el->shown_position();
    text_ui::draw_image_part(target, *el->image, cell.x, cell.y, sat(el->cell_width), sat(el->cell_height), at.x, at.y,
                             el->shown_alpha(), el->tint);
  }
}

// Paints from back to front: button groups, message window, choices, history. Changing the order
// changes what covers what.
void TextUiState::draw(Framebuffer& frame, std::span<const OverlayWindow> composed) {
  // 1. The button groups that were not composed: higher priorities first.
  std::vector<std::size_t> groups;
  for (std::size_t j = 0; j < windows.size(); ++j) {
    const TextWindow& w = windows[j];
    if (!w.initialized || !w.shown || (host_hidden && text_button_group == j)) continue;
    if (std::any_of(composed.begin(), composed.end(), [j](const OverlayWindow& o) { return o.window == j; })) continue;
    groups.push_back(j);
  }
  // The lowest priority is painted last and ends on top; groups of equal priority keep their index
  // order.
  std::stable_sort(groups.begin(), groups.end(),
                   [this](std::size_t a, std::size_t b) { return windows[a].priority > windows[b].priority; });
  for (const std::size_t j : groups) draw_window(j, frame);

  text::MessageBox& box = message_box;
  // 2. The message window.
  const std::uint8_t window_a = round_clamp_u8f(fade_alpha);
  // A faded alpha that rounds to 0 skips the texts and the icon along with the frame.
  if (!text_hidden && !host_hidden && window_a != 0) {
    const PixelRect& r = box.dialogue_rect;
    if (base_frame) {
      text_ui::draw_image_part(frame, *base_frame, 0, 0, sat(base_frame->width), sat(base_frame->height),
                               base_frame_pos.x, base_frame_pos.y, window_a, kNoTint);
    } else if (box_fill) {
      ColorRgba c = box_fill_color;
      // Scales the fill's own alpha by the fade: 128 * 200 / 255 gives 100.
      c.a = static_cast<std::uint8_t>(unsigned{window_a} * box_fill_color.a / 255);
      // The fill reaches 16 pixels past the text area on the left and right and 12 above and
      // below. Its origin stops at the screen edge: a text area at x = 10 starts its fill at 0,
      // not -6.
      fill(frame,
           {std::max(sat(std::int64_t{r.x} - 16), 0), std::max(sat(std::int64_t{r.y} - 12), 0),
            sat(std::int64_t{r.width} + 32), sat(std::int64_t{r.height} + 24)},
           c);
    }
    box.render(frame, fonts);
    const text::RevealState& rv = box.reveal;
    const auto icon = icons.find(0);
    // The icon waits until the reveal has run fade_chars past the last character, or until a click
    // is awaited: with 40 characters and fade_chars 4, it appears at 44.
    if (icon != icons.end() && icon->second.image &&
        (rv.waiting_for_click || rv.revealed >= static_cast<float>(rv.total) + rv.fade_chars)) {
      const IconGrid grid = icon_grid(icon->second);
      const std::uint64_t k = icon_frame(grid, marker_step_count(rv.clock_ms, rv.marker_step_ms));
      // Turns the step into a column and a row: step 5 in a grid of 4 columns is column 1, row 1.
      // columns must not be 0 here.
      const std::int64_t sx = std::int64_t{grid.cell_width} * static_cast<std::int64_t>(k % grid.columns);
      const std::int64_t sy = std::int64_t{grid.cell_height} * static_cast<std::int64_t>(k / grid.columns);
      std::int64_t x = box.marker_pos.x, y = box.marker_pos.y;
      // The layout's end point is relative to the text area, hence the added origin. Otherwise the
      // fixed marker_pos is used as it is.
      if (box.marker_follows_text) {
        const text::TextLayout& d = box.dialogue_layout;
        x = std::int64_t{r.x} + d.end_x;
        y = std::int64_t{r.y} + d.end_y;
        // In right-to-left text the icon must grow to the left. An icon wider than the font size
        // is shifted by the difference: size 24 and a cell of 32 move it 8 pixels left, while a
        // cell of 20 does not move it.
        if (d.rtl) {
          const std::int64_t f = std::max<std::uint32_t>(box.font_size, 16);
          const std::int64_t g = std::max<std::int64_t>(grid.cell_width, f);
          x = x + f - g;
          // No room is left at the left edge, so the icon wraps to the right end of the next line.
          if (x <= 7) {
            std::int64_t w = r.width;
            if (box.translated && box.screen_width != 0) {
              // A translated text area may reach past the screen, so the width is cut to what is
              // visible: x = 40 on a screen of 1280 leaves 1280 - 40 - 16 = 1224. At least 64
              // remain.
              w = std::min<std::int64_t>(w, std::max<std::int64_t>(
                                                std::int64_t{box.screen_width} - std::max(r.x, 0) - 16, 64));
            }
            x = std::max<std::int64_t>(std::int64_t{r.x} + w - g, 8);
            y = y + box.font_size + box.line_gap + std::max(box.line_spacing, 4);
          }
        }
      }
      text_ui::draw_image_part(frame, *icon->second.image, sat(sx), sat(sy), sat(grid.cell_width),
                               sat(grid.cell_height), sat(x), sat(y), window_a, kNoTint);
    }
  }

  // 3. The choices.
  if (choices_shown && !choices.empty()) {
    std::optional<text_ui::FrameGrid> grid;
    // The cell can be smaller than the option's rect, because layout_choices enforces at least 120
    // by 32. The image keeps the cell size and sits in the rect's top left corner.
    if (choice_frame) grid = choice_frame_grid(*choice_frame, choices);
    for (std::size_t j = 0; j < choices.size(); ++j) {
      const ChoiceEntry& c = choices[j];
      const bool hovered = hovered_choice == j;
      if (!grid) {
        fill(frame, c.rect, hovered ? kHoveredChoiceBackground : kChoiceBackground);
        continue;
      }
      const std::int64_t frames = grid->frames;
      // Hovering moves one frame on from the option's offset, up to the last frame: with three
      // frames, offset 1 shows frame 2 when hovered, and offset 2 stays at 2. A negative offset
      // counts as 0.
      const std::int64_t k = std::min<std::int64_t>(
          std::max<std::int64_t>(frames - 1, 0), std::max(c.cell_offset, 0) + (hovered && frames >= 2 ? 1 : 0));
      std::int64_t sx = 0, sy = 0;
      if (frames >= 2) {
        if (grid->cell_width != 0 && choice_frame->width >= frames * grid->cell_width) sx = k * grid->cell_width;
        else sy = k * grid->cell_height;
      }
      text_ui::draw_image_part(frame, *choice_frame, sat(sx), sat(sy), sat(grid->cell_width), sat(grid->cell_height),
                               c.rect.x, c.rect.y, 255, kNoTint);
    }
    // A separate loop, so that the background of one option cannot cover the text of another when
    // their rects overlap.
    for (std::size_t j = 0; j < choices.size(); ++j) {
      const PlacedText t = choice_text(j);
      text::render_layout(frame, fonts, t.layout, ui_render_options(box, t.x, t.y, t.clip));
    }
  }

  // 4. The history view.
  if (history_open) {
    fill(frame, history_rect, kHistoryBackground);
    for (const HistoryLineTexts& line : history_texts()) {
      if (line.speaker) {
        text::render_layout(frame, fonts, line.speaker->layout,
                            ui_render_options(box, line.speaker->x, line.speaker->y, line.speaker->clip));
      }
      text::render_layout(frame, fonts, line.body.layout, ui_render_options(box, line.body.x, line.body.y, line.body.clip));
    }
  }
}

// Lays the text out anew on each call, so a change of translation, hover or lock shows at the next
// draw. An index outside the list throws.
PlacedText TextUiState::choice_text(std::size_t j) {
  const text::MessageBox& box = message_box;
  const ChoiceEntry& c = choices.at(j);
  text::LayoutOptions o = ui_text_options(box, translation_active());
  o.line_spacing = box.line_spacing;
  o.bk_color = box.choice_bk_color;
  // The lock comes first: a locked list shows no hover colour in its texts.
  o.color = choices_locked ? kDisabledChoiceText : hovered_choice == j ? choice_colors[1] : choice_colors[0];
  o.max_width = c.rect.width;
  PlacedText t{text::layout_markup(fonts, text::tokenize_markup(c.display_text), o), 0, 0, c.rect};
  // Centres the text: a rect 680 wide and a text of 200 give an offset of 240. A text larger than
  // the rect starts at its left or top edge and is clipped there.
  t.x = sat(std::int64_t{c.rect.x} + std::max<std::int64_t>((std::int64_t{c.rect.width} - t.layout.width) / 2, 0));
  t.y = sat(std::int64_t{c.rect.y} + std::max<std::int64_t>((std::int64_t{c.rect.height} - t.layout.height) / 2, 0));
  return t;
}

// Builds only the entries that touch the history area, each with its backlog index, so the cost
// follows the visible rows and not the length of the backlog.
std::vector<HistoryLineTexts> TextUiState::history_texts() {
  std::vector<HistoryLineTexts> out;
  const text::MessageBox& box = message_box;
  const bool translated = translation_active();
  const PixelRect& h = history_rect;
  const std::int64_t line = std::max(history_line_height, 24);
  const std::uint32_t f = std::clamp<std::uint32_t>(box.font_size, 14, 28);
  text::LayoutOptions o = ui_text_options(box, translated);
  o.font_size = f;
  o.bk_color = text::kBlackRgba;
  o.line_spacing = 4;
  // Leaves 16 pixels on each side but never less than 64 of text: a width of 97 gives 65, and 96
  // or below gives 64.
  o.max_width = h.width >= 97 ? h.width - 32 : 64;
  for (std::size_t l = 0; l < backlog.size(); ++l) {
    const std::int64_t y = std::int64_t{h.y} - history_scroll + line * static_cast<std::int64_t>(l);
    // A partly visible row is kept and clipped. With h.y = 50, a scroll of 100 and rows of 40,
    // entry 1 ends at 30 and is skipped, while entry 2 runs from 30 to 70 and stays.
    if (y + line < h.y) continue;
    // y grows with every entry, as a row is at least 24 high, so nothing after this one can be
    // visible.
    if (y >= std::int64_t{h.y} + h.height) break;
    const text::BacklogEntry& e = backlog.at(l);
    // Only entries with a voice cue light up under the pointer.
    o.color = hovered_history_line == l && e.voice_cue ? history_hover_color : history_text_color;
    std::string who = e.speaker;
    std::string body = e.rendered_text;
    if (translated) {
      if (!e.speaker.empty()) {
        if (auto t = translation.lookup_exact(e.speaker)) who = std::move(*t);
      }
      // Looked up by the raw text. If that fails, the translation stored with the entry is used,
      // and failing that the rendered original.
      if (auto t = translation.lookup_message(e.raw_text)) body = std::move(*t);
      else if (e.translated_text) body = *e.translated_text;
    }
    const std::int32_t x = sat(std::int64_t{h.x} + 16);
    HistoryLineTexts texts;
    texts.entry = l;
    if (!who.empty()) {
      // The options object is shared by all rows, so this must be set before each layout; the body
      // below turns it off again.
      o.keep_left = true;
      texts.speaker = PlacedText{text::layout_markup(fonts, text::tokenize_markup(who), o), x, sat(y + 4), h};
    }
    o.keep_left = false;
    // Starts below the speaker's line: with a font size of 20, the speaker is at y + 4 and the
    // body at y + 28. The space is kept even when there is no speaker.
    texts.body = PlacedText{text::layout_markup(fonts, text::tokenize_markup(body), o), x, sat(y + f + 8), h};
    out.push_back(std::move(texts));
  }
  return out;
}

}  // namespace quibrel
