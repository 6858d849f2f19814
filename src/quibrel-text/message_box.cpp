/*
 * Lays out the speaker name and the dialogue, reveals the dialogue over time and draws both with
 * the click-wait marker. The strings pass through tokenize_markup and layout_markup in relayout;
 * restart then reads the new layout's character count and sets the frontier back, so relayout has
 * to come first. tick moves the frontier from wait mark to wait mark, and render reads that state
 * without changing it.
 */
#include "quibrel-text/message_box.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quibrel-core/rounding.h"
#include "quibrel-text/font_manager.h"

namespace quibrel::text {
namespace {

// Coordinate sums are formed in 64 bits and clamped here, so 2147483647 + 8 stays 2147483647
// instead of turning negative.
std::int32_t sat32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

constexpr float kMaxTickSeconds = 0.25f;
constexpr float kInstantCharsPerSecond = 10000.0f;
// Character i is drawn with (progress - i) / 1.5 of its alpha, so the last of 20 characters has
// just two thirds at progress 20. That is why the reveal runs on to total + fade_chars, here 21.5.
constexpr float kFadeChars = 1.5f;
constexpr std::int32_t kMarkerBob[4] = {0, 2, 3, 2};

}  // namespace

// ---- RevealState ----

void RevealState::tick(const TextLayout& dialogue, double dt) {
  // Negative and NaN frame times advance nothing.
  const float t = dt > 0 ? static_cast<float>(std::min<double>(dt, kMaxTickSeconds)) : 0.0f;
  const float ms = 1000.0f * t;
  clock_ms += ms;
  // revealed stays on the mark while fade_carry grows, so the characters before the mark finish
  // fading in. The clock has already advanced, which keeps the marker bobbing.
  if (waiting_for_click) {
    fade_carry = std::min(fade_carry + chars_per_second * t, fade_chars);
    return;
  }
  if (wait_remaining_ms > 0) {
    fade_carry = std::min(fade_carry + chars_per_second * t, fade_chars);
    wait_remaining_ms = std::max(wait_remaining_ms - ms, 0.0f);
    if (wait_remaining_ms > 0) return;
    paused_at.reset();
    fade_carry = 0;
  }
  const float end = static_cast<float>(total) + fade_chars;
  // Returning ahead of the mark check is what makes complete() pass over the wait marks that are
  // left.
  if (revealed >= end) {
    revealed = end;
    return;
  }
  const float r = std::min(revealed + chars_per_second * t, end);
  if (next_wait < dialogue.waits.size()) {
    const WaitMark& mark = dialogue.waits[next_wait];
    const auto k = static_cast<float>(mark.reveal_index);
    // The frontier is pulled back onto the mark and the overshoot becomes fade. With revealed 9.8,
    // a step of 0.75 and a mark at 10, r is 10.55: revealed becomes 10 and fade_carry 0.55.
    if (k <= r) {
      ++next_wait;
      paused_at = static_cast<std::size_t>(mark.reveal_index);
      fade_carry = std::min(r - k, fade_chars);
      revealed = k;
      if (mark.duration_ms) wait_remaining_ms = static_cast<float>(*mark.duration_ms);
      else waiting_for_click = true;
      return;
    }
  }
  revealed = r;
}

void RevealState::complete() {
  if (is_complete()) return;
  revealed = static_cast<float>(total) + fade_chars;
  paused_at.reset();
  waiting_for_click = false;
  wait_remaining_ms = 0;
  fade_carry = 0;
}

bool RevealState::is_complete() const noexcept {
  return !waiting_for_click && revealed >= static_cast<float>(total) + fade_chars;
}

// ---- MessageBox ----

void MessageBox::restart(bool keep_clock) {
  const std::uint64_t n = dialogue_layout.reveal_count;
  RevealState& r = reveal;
  r.paused_at.reset();
  r.total = static_cast<std::size_t>(n);
  r.next_wait = 0;
  r.fade_chars = kFadeChars;
  r.wait_remaining_ms = 0;
  r.fade_carry = 0;
  r.waiting_for_click = false;
  // The lower bound keeps marker_bob from dividing by zero when marker_frame_ms is 0.
  r.marker_step_ms = static_cast<float>(std::max<std::uint32_t>(marker_frame_ms, 16));
  if (!keep_clock) r.clock_ms = 0;
  if (reveal_speed < 100) {
    // Speed 0 gives 12 characters a second, 50 gives 76 and 99 about 139.
    r.chars_per_second = static_cast<float>(reveal_speed) * 1.28f + 12.0f;
    // An empty text starts at its end, 0 + 1.5, and so counts as complete at once.
    r.revealed = n == 0 ? kFadeChars : 0.0f;
  } else {
    r.chars_per_second = kInstantCharsPerSecond;
    r.revealed = static_cast<float>(n) + kFadeChars;
  }
}

void MessageBox::start_message(FontManager& fonts, std::string new_speaker, std::string new_dialogue) {
  speaker = std::move(new_speaker);
  dialogue = std::move(new_dialogue);
  relayout(fonts);
  restart(false);
}

void MessageBox::reset(FontManager& fonts) { start_message(fonts, std::string(), std::string()); }

void MessageBox::replace_text(std::string new_speaker, std::string new_dialogue, bool is_translated,
                              FontManager& fonts) {
  const bool was_complete = reveal.is_complete();
  const std::uint64_t old_count = dialogue_layout.reveal_count;
  float q = 1.0f;
  // The share carries over: 12 of 40 characters give q 0.3, so a new text of 60 goes on at about
  // 18. An old text without characters leaves q at 1, and the new one is shown whole.
  if (old_count != 0) q = std::clamp(reveal.revealed / static_cast<float>(old_count), 0.0f, 1.0f);
  if (q != q) q = 0.0f;
  translated = is_translated;
  speaker = std::move(new_speaker);
  dialogue = std::move(new_dialogue);
  relayout(fonts);
  restart(true);
  const std::uint64_t n = dialogue_layout.reveal_count;
  if (was_complete || q >= 0.95f) {
    reveal.revealed = static_cast<float>(n) + kFadeChars;
    reveal.fade_carry = 0;
  } else if (n > 0 && q > 0) {
    reveal.revealed = q * static_cast<float>(n);
  }
}

namespace {

// A translated text starting at x wraps before the screen's right edge.
std::int32_t narrowed(std::int32_t width, std::int32_t x, bool translated, std::int32_t screen_width) {
  if (!translated || screen_width == 0) return width;
  // At x 280 on a screen 800 wide, room is 800 - 280 - 16 = 504, so a width of 728 becomes 504.
  // The floor of 64 below keeps a text near the right edge from getting no width.
  const std::int32_t room = sat32(std::int64_t{screen_width} - std::max(x, 0) - 16);
  return std::min(width, std::max(room, 64));
}

}  // namespace

LayoutOptions MessageBox::speaker_options() const {
  LayoutOptions o;
  o.shrink_to_fit = false;
  o.font_id = font_id;
  o.font_number = font_number;
  o.max_width = narrowed(speaker_width, speaker_pos.x, translated, screen_width);
  o.font_size = font_size;
  o.ruby_size = ruby_size;
  o.color = speaker_color;
  o.bk_color = speaker_bk_color;
  o.line_spacing = line_spacing;
  o.letter_spacing = letter_spacing;
  o.line_gap = line_gap;
  o.ruby_gap = 1;
  o.bold = false;
  o.italic = false;
  o.kinsoku = true;
  o.translated = translated;
  o.keep_left = true;
  o.encoding = encoding;
  return o;
}

LayoutOptions MessageBox::dialogue_options() const {
  // Starting from the speaker's options shares the font, spacing and encoding settings; whatever
  // differs for the dialogue has to be overridden here.
  LayoutOptions o = speaker_options();
  o.shrink_to_fit = true;
  o.max_height = dialogue_rect.height;
  o.max_width = narrowed(dialogue_rect.width, dialogue_rect.x, translated, screen_width);
  o.color = dialogue_color;
  o.bk_color = dialogue_bk_color;
  o.keep_left = false;
  return o;
}

void MessageBox::relayout(FontManager& fonts) {
  speaker_layout = layout_markup(fonts, tokenize_markup(speaker), speaker_options());
  dialogue_markup = tokenize_markup(dialogue);
  dialogue_layout = layout_markup(fonts, dialogue_markup, dialogue_options());
}

PixelRect MessageBox::dialogue_clip(float ui_scale) const {
  const PixelRect& r = dialogue_rect;
  // A line is one font size tall, but the descenders of g, j, p, q and y hang below it: the
  // bottom edge leaves them a quarter of the (scaled) font size, so that the last line that
  // fits keeps them.
  const float scale = ui_scale > 1.0f ? ui_scale : 1.0f;
  // Adding 3 rounds the quarter up: size 26 gives 7, and at scale 1.5 size 39 gives 10.
  const std::int64_t descent = (round_sat<std::int64_t>(static_cast<float>(font_size) * scale) + 3) / 4;
  if (!translated && !dialogue_layout.rtl && !(ui_scale > 1.01f)) {
    return PixelRect{r.x, r.y, r.width, sat32(std::int64_t{r.height} + descent)};
  }
  const std::int32_t x0 = std::max(sat32(std::int64_t{r.x} - 4), 0);
  // The top moves up by 8 but not above 0, and the height grows by the distance really moved, so
  // the bottom edge stays right: y 582 and height 128 become 574 and 144.
  const std::int32_t y0 = std::max(sat32(std::int64_t{r.y} - 8), 0);
  return PixelRect{x0, y0, sat32(std::int64_t{r.width} + 8),
                   sat32(std::int64_t{r.height} + (std::int64_t{r.y} - y0) + std::max<std::int64_t>(8, descent))};
}

bool MessageBox::marker_shown() const noexcept {
  return marker_enabled && !dialogue_layout.glyphs.empty() &&
         (reveal.waiting_for_click || reveal.revealed >= static_cast<float>(reveal.total) + reveal.fade_chars);
}

std::int32_t MessageBox::marker_bob() const noexcept {
  const float q = std::floor(reveal.clock_ms / reveal.marker_step_ms);
  std::uint64_t phase = 0;
  if (!(q >= 0.0f)) phase = 0;  // negative or not a number
  else if (q >= 18446744073709551616.0f) phase = 3;
  else phase = static_cast<std::uint64_t>(q) % 4;
  return kMarkerBob[phase];
}

PixelPoint MessageBox::marker_origin() const noexcept {
  if (!marker_follows_text) return marker_pos;
  std::int32_t x = sat32(std::int64_t{dialogue_rect.x} + dialogue_layout.end_x);
  std::int32_t y = sat32(std::int64_t{dialogue_rect.y} + dialogue_layout.end_y);
  // A right-to-left line that ends at the left screen edge leaves no room for the marker, which
  // goes to the right side one line lower. With x 280, width 728 and size 26 that is x 982.
  if (dialogue_layout.rtl && x <= 7) {
    const std::int32_t w = narrowed(dialogue_rect.width, dialogue_rect.x, translated, screen_width);
    const std::int64_t side = std::max<std::uint32_t>(font_size, 16);
    x = std::max(sat32(std::int64_t{dialogue_rect.x} + w - side), 8);
    y = sat32(std::int64_t{y} + std::int64_t{font_size} + line_gap + std::max(line_spacing, 4));
  }
  return {x, y};
}

std::uint32_t MessageBox::marker_size(float ui_scale) const noexcept {
  std::uint32_t s = std::max<std::uint32_t>(font_size, 1);
  if (std::fabs(ui_scale - 1.0f) > 0.0001f) {
    s = static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_sat<std::int64_t>(ui_scale * static_cast<float>(s)), 8, 128));
  }
  // The marker takes three quarters of the font size, at least 10: size 26 gives 19.
  const std::uint32_t px = static_cast<std::uint32_t>(std::uint64_t{3} * s / 4);
  return px >= 11 ? px : 10;
}

void MessageBox::render(Framebuffer& frame, FontManager& fonts) const {
  if (!visible) return;
  RenderOptions base;
  base.alpha = 255;
  base.effect = effect;
  base.opaque_target = true;
  if (!speaker_layout.glyphs.empty()) {
    RenderOptions o = base;
    o.offset_x = speaker_pos.x;
    o.offset_y = speaker_pos.y;
    render_layout(frame, fonts, speaker_layout, o);
  }
  if (dialogue_layout.glyphs.empty()) return;
  RenderOptions o = base;
  o.offset_x = dialogue_rect.x;
  o.offset_y = dialogue_rect.y;
  // Both limits are needed: max_chars hides everything from the mark on, while the added
  // fade_carry lets the characters before it reach full alpha.
  o.max_chars = reveal.paused_at;
  o.reveal_progress = reveal.revealed + reveal.fade_carry;
  o.fade_chars = reveal.fade_chars;
  o.clip = dialogue_clip(fonts.ui_scale());
  render_layout(frame, fonts, dialogue_layout, o);
  if (!marker_shown()) return;
  GlyphStyle style;
  style.font_id = font_id;
  style.font_number = font_number;
  style.size = marker_size(fonts.ui_scale());
  style.bold = false;
  style.italic = false;
  style.encoding = encoding;
  const GlyphBitmap glyph = fonts.render_glyph(kClickWaitMarker, style);
  const PixelPoint at = marker_origin();
  blit_glyph(frame.pixels, frame.width, frame.height, std::size_t{frame.width} * 4, glyph, sat32(std::int64_t{at.x} + 2),
             sat32(std::int64_t{at.y} + marker_bob()), pack_color(dialogue_color), pack_color(dialogue_bk_color), effect,
             255, dialogue_rect, true);
}

}  // namespace quibrel::text
