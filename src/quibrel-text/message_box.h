// The message box: the speaker name and the dialogue line of the current message, their layouts,
// the typewriter reveal of the dialogue with its timed and click waits, and the bobbing click-wait
// marker drawn once the line is shown. Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quibrel-core/framebuffer.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-text/line_layout.h"
#include "quibrel-text/markup.h"
#include "quibrel-text/render.h"
#include "quibrel-text/text_types.h"

namespace quibrel::text {

class FontManager;

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// The typewriter progress of the dialogue.
struct RevealState {
  std::optional<std::size_t> paused_at;  // the wait mark the reveal stopped at; nothing from it on is drawn
  std::size_t total = 0;                 // characters to reveal
  std::size_t next_wait = 0;             // index of the next wait mark of the layout
  float revealed = 0;                    // fractional
  float chars_per_second = 45.0f;
  float fade_chars = 1.5f;         // width of the fading frontier
  float wait_remaining_ms = 0;     // countdown of a timed wait
  float fade_carry = 0;            // frontier fade given while paused, at most fade_chars
  float clock_ms = 0;              // since the message started; drives the marker
  float marker_step_ms = 100.0f;   // one marker phase
  bool waiting_for_click = false;  // stopped at a wait mark without time

  // Advances by one frame of `dt` seconds (clamped to 0..0.25); takes at most one wait mark.
  void tick(const TextLayout& dialogue, double dt);
  // Shows everything at once; later wait marks are passed over.
  void complete();
  bool is_complete() const noexcept;

  bool operator==(const RevealState&) const = default;
};

inline constexpr ColorRgba kWhiteRgba{255, 255, 255, 255};
inline constexpr ColorRgba kBlackRgba{0, 0, 0, 255};

struct MessageBox {
  RevealState reveal;
  std::string speaker;  // with markup
  TextLayout speaker_layout;
  std::string dialogue;  // with markup
  ParsedMarkup dialogue_markup;
  TextLayout dialogue_layout;
  std::uint16_t font_id = 0;
  std::uint16_t font_number = 0;
  PixelRect dialogue_rect{280, 582, 728, 128};
  PixelPoint speaker_pos{320, 536};
  std::int32_t speaker_width = 400;
  std::uint32_t font_size = 26;
  std::uint32_t ruby_size = 10;
  ColorRgba dialogue_color = kWhiteRgba;
  ColorRgba dialogue_bk_color = kBlackRgba;  // also the marker's
  ColorRgba speaker_color = kWhiteRgba;
  ColorRgba speaker_bk_color = kBlackRgba;
  std::int32_t line_spacing = 4;
  std::int32_t letter_spacing = 0;
  std::int32_t line_gap = 0;
  std::uint32_t reveal_speed = 50;  // 0..100; 100 and above: instant
  std::uint32_t marker_frame_ms = 100;
  PixelPoint marker_pos;
  ColorRgba choice_bk_color = kBlackRgba;
  bool marker_follows_text = true;  // after the last character, else at marker_pos
  bool marker_enabled = true;
  TextEffect effect = TextEffect::Outline;
  TextEncoding encoding = TextEncoding::ShiftJis;
  bool visible = true;
  std::int32_t screen_width = 0;  // keeps translated lines on screen; 0: off
  bool translated = false;        // the texts are a host translation

  // Shows a new message from its start.
  void start_message(FontManager& fonts, std::string new_speaker, std::string new_dialogue);
  // Empties both texts.
  void reset(FontManager& fonts);
  // Other texts of the same message: the reveal goes on at the same proportion (complete from 95 %
  // on), and the marker clock is kept.
  void replace_text(std::string new_speaker, std::string new_dialogue, bool is_translated, FontManager& fonts);
  // Lays both texts out again with the box's settings; the reveal is not touched.
  void relayout(FontManager& fonts);
  // Draws the speaker, the dialogue as far as revealed, and the marker once the line waits.
  void render(Framebuffer& frame, FontManager& fonts) const;

  // The layout requests of the two texts.
  LayoutOptions speaker_options() const;
  LayoutOptions dialogue_options() const;
  // The dialogue's clip: dialogue_rect with room below for descenders, grown for translated,
  // right-to-left or up-scaled text.
  PixelRect dialogue_clip(float ui_scale) const;
  // Whether the marker is drawn now, its vertical offset (0, 2, 3, 2 px by phase), its top-left
  // before the glyph's own offsets, and its pixel size.
  bool marker_shown() const noexcept;
  std::int32_t marker_bob() const noexcept;
  PixelPoint marker_origin() const noexcept;
  std::uint32_t marker_size(float ui_scale) const noexcept;

 private:
  void restart(bool keep_clock);
};

// The marker character.
inline constexpr char32_t kClickWaitMarker = U'\u25BC';

}  // namespace quibrel::text
