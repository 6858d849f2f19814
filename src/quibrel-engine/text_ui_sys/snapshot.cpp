// The text window's part of a save point or a saved game: taken without changing anything, and put
// back with every value brought into range, the message shown again complete.
#include <algorithm>

#include "quibrel-engine/text_ui_sys/text_ui_state.h"

namespace quibrel {
namespace {

// The font kind whose font id is the font number.
constexpr std::uint16_t kNumberedFont = 5;

}  // namespace

TextUiSnapshot TextUiState::capture_snapshot() const {
  const text::MessageBox& box = message_box;
  TextUiSnapshot s;
  s.speaker = speaker;
  s.dialogue_raw = dialogue_raw;
  s.text_hidden = text_hidden;
  s.window_alpha = window_alpha;
  s.display_mode = display_mode;
  s.text_speed = text_speed;
  s.voice_cut = voice_cut;
  s.current_text_id = current_text_id;
  s.current_line_already_read = current_line_already_read;
  s.font_size = box.font_size;
  s.ruby_size = box.ruby_size;
  s.font_type_id = box.font_id < kNumberedFont ? box.font_id : box.font_number;
  s.font_effect_id = static_cast<std::int32_t>(box.effect);
  s.color_slots = color_slots;
  s.base_frame_stem = base_frame_stem;
  s.base_frame_pos = base_frame_pos;
  // A backlog that cannot be written travels as nothing; the load then keeps the one it has.
  Result<std::string> backlog_text = backlog.serialize();
  if (backlog_text) s.backlog_json = std::move(*backlog_text);
  s.tips = tips;
  return s;
}

void TextUiState::restore_snapshot(const TextUiSnapshot& s, const FileSource* files) {
  text::MessageBox& box = message_box;
  // 1.-3. The message, the window's visibility (no fade running) and the mode.
  speaker = s.speaker;
  dialogue_raw = s.dialogue_raw;
  text_hidden = s.text_hidden;
  host_hidden = false;
  window_alpha = s.window_alpha;
  fade_alpha = text_hidden ? 0.0f : static_cast<float>(window_alpha);
  fade_duration_ms = 0;
  display_mode = s.display_mode;
  // 4.-5. The speed, clamped; 100 and above shows messages at once.
  set_text_speed(s.text_speed);
  voice_cut = s.voice_cut;
  current_text_id = s.current_text_id;
  current_line_already_read = s.current_line_already_read;
  // 6.-7. The colour slots and the tips.
  color_slots = s.color_slots;
  tips = s.tips;
  // 8. The fonts.
  box.font_size = std::clamp<std::uint32_t>(s.font_size, 8, 128);
  box.ruby_size = std::clamp<std::uint32_t>(s.ruby_size, 6, 48);
  box.font_id = static_cast<std::uint16_t>(std::clamp<std::int32_t>(s.font_type_id, 0, kNumberedFont));
  box.font_number = static_cast<std::uint16_t>(static_cast<std::uint32_t>(s.font_type_id) & 0xFFFFu);
  box.effect = static_cast<std::uint32_t>(s.font_effect_id) <= 3 ? static_cast<text::TextEffect>(s.font_effect_id)
                                                                 : text::TextEffect::Outline;
  // 9. The layout record of the mode.
  box.dialogue_rect = box_rects[display_mode == DisplayMode::VisualNovel ? 1 : 0];
  box.visible = !text_hidden;
  // 10. The frame image, by its own name (not through graphic.dat), where it was.
  base_frame_stem = s.base_frame_stem;
  base_frame_pos = s.base_frame_pos;
  base_frame = base_frame_stem && files ? text_ui::load_ui_image(*files, *base_frame_stem) : nullptr;
  // 11. The backlog, when it reads; otherwise the current one stays.
  if (!s.backlog_json.empty()) {
    if (Result<text::Backlog> read = text::Backlog::deserialize(s.backlog_json)) backlog = std::move(*read);
  }
  // 12. No choices, no history view.
  choices_shown = false;
  clear_choices();
  history_open = false;
  // 13. The message again, translated when translation is active, shown complete.
  auto [shown_speaker, shown_dialogue] = translate_message(speaker, dialogue_raw);
  box.translated = translation_active() && (shown_speaker != speaker || shown_dialogue != dialogue_raw);
  box.start_message(fonts, std::move(shown_speaker), std::move(shown_dialogue));
  text::RevealState& r = box.reveal;
  r.revealed = static_cast<float>(r.total) + r.fade_chars;
  r.waiting_for_click = false;
  r.paused_at.reset();
  r.wait_remaining_ms = 0;
  r.fade_carry = 0;
  // 14. Two steps at once; a count that wraps to 0 goes on at 1.
  change_counter += 2;
  if (change_counter == 0) change_counter = 1;
}

}  // namespace quibrel
