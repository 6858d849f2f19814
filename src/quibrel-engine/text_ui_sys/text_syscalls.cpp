// Group 2: the messages, the message window's set-up, the voice calls and the tips.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-engine/text_ui_sys/ui_values.h"
#include "quibrel-text/markup.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using Kind = TextUiEffect::Kind;

// A position pair of two of these keeps a picture at its own offset.
constexpr std::int32_t kOwnOffset = 0x0FFFFFFF;

std::int32_t max16(std::int32_t v) noexcept { return v >= 17 ? v : 16; }
std::int32_t max32(std::int32_t v) noexcept { return v >= 33 ? v : 32; }

bool ctrl_held(const TextSyscallEnv& env) noexcept { return (env.input.held & key_flag::kCtrl) != 0; }

// None for a text that is empty once trimmed.
std::optional<std::string> unless_blank(std::string s) {
  if (text::trim_white_space(s).empty()) return std::nullopt;
  return s;
}

// The message trace: on whenever QUIBREL_TRACE is present, "0" and an empty value included.
bool message_trace_on() { return std::getenv("QUIBREL_TRACE") != nullptr; }

void trace_message(std::int32_t tid, std::string_view name, std::string_view body) {
  const std::string line = fmt::format("[quibrel-trace] text tid={} name={} body={}\n", tid,
                                       text_ui::debug_quoted(name), text_ui::debug_quoted(body));
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void TextUiState::set_font_color(std::uint32_t fg, std::uint32_t bk) {
  message_box.dialogue_color = text_ui::script_color(fg);
  message_box.dialogue_bk_color = text_ui::script_color(bk);
}

// Keeps the setting, the box's copy and the reveal rate together. 0 gives 12 characters a second,
// so the slowest setting still moves on, and 50 gives 50 * 1.28 + 12 = 76. From 100 on, the
// message being revealed is completed as well.
void TextUiState::set_text_speed(std::int32_t speed) {
  const std::int32_t s = std::clamp(speed, 0, 100);
  text_speed = s;
  message_box.reveal_speed = static_cast<std::uint32_t>(s);
  if (speed <= 99) {
    message_box.reveal.chars_per_second = static_cast<float>(s) * 1.28f + 12.0f;
  } else {
    message_box.reveal.complete();
    message_box.reveal.chars_per_second = 10000.0f;
  }
}

// In the novel mode the rectangle is just stored; set_text_mode moves it into the box when the
// mode changes back.
void TextUiState::set_adv_rect(const PixelRect& r) {
  box_rects[0] = r;
  if (display_mode == DisplayMode::Adv) message_box.dialogue_rect = r;
}

// Numbers 2, 15 to 19, 62 and 63.
SyscallControl TextUiState::show_message(VmContext& vm, const TextSyscallEnv& env, std::uint32_t n) {
  // The number n changes just a few steps: 0x10 and 0x11 join lines and may keep the speaker, 0x13
  // joins without a break, 0x12 leaves the backlog alone, 0x3e keeps a hidden window hidden, and
  // 0x0f, 0x11 and 0x3f do not wait for the player. The speaker and raw text are set on every
  // path; what is shown and logged depends on the line having text.
  const auto regs = vm.string_regs();
  // 1.-2. The line and its speaker.
  const TextLookup line = vm.texts().get(vm.arg(2), regs);
  const TextLookup who = vm.texts().get(vm.arg(1), regs);
  const auto tid = static_cast<std::int32_t>(line.id);
  if (message_trace_on()) trace_message(tid, who.text, line.text);
  // 3. text_a and text_wa keep the speaker when they give none.
  const bool appending = n == 0x10 || n == 0x11;
  std::string shown_speaker = appending && who.text.empty() ? speaker : who.text;
  // 4. The voice.
  if (auto voice = vm.files().get(vm.arg(0), regs); voice && !voice->empty()) {
    // Left pending so that step 6 takes it for the backlog entry. When the call names no voice,
    // one left by text_voice_play or history_set is taken instead. The copy has to come before the
    // name is moved into the effect.
    pending_voice = *voice;
    queue_effect({Kind::PlayVoice, 0, 0, std::move(*voice)});
  }
  // 5. Read before? A negative id has no read bit.
  const bool read = env.text_read(line.id) || backlog.read_text_ids.count(tid) != 0;
  current_text_id = tid;
  current_line_already_read = read;
  if (tid >= 0) queue_effect({Kind::MarkTextRead, 0, tid, {}});
  // 6.
  std::optional<std::string> voice = std::exchange(pending_voice, std::nullopt);
  // 7. The dialogue: joined for text_cat, text_a, text_wa and in the novel mode.
  std::string dialogue;
  if (n == 0x13) {
    dialogue = dialogue_raw + line.text;
  } else if (appending || display_mode == DisplayMode::VisualNovel) {
    dialogue = dialogue_raw;
    // The break goes only between two parts that have text: "A" and "B" give "A\nB", while an
    // empty part adds nothing.
    if (!dialogue.empty() && !line.text.empty()) dialogue += '\n';
    dialogue += line.text;
  } else {
    dialogue = line.text;
  }
  // Stored untranslated and before the test for an empty line, since later joins and a restored
  // snapshot start from these.
  speaker = shown_speaker;
  dialogue_raw = dialogue;
  // 8. An empty line shows nothing new.
  if (!line.text.empty()) {
    if (n == 0x12) {
      // 9. text_n: no backlog entry.
      const std::string plain_speaker = text::strip_markup(shown_speaker);
      translation.current_speaker = unless_blank(plain_speaker);
      translation.current_text = dialogue;
      if (translation.show_translated && translation.enabled && !translation.lookup_message(dialogue)) {
        translation.translate_or_request(dialogue, unless_blank(plain_speaker));
      }
      auto [shown_name, shown_line] = translate_message(shown_speaker, dialogue);
      // Compared with the source texts, so a translation equal to its source does not count as
      // one.
      message_box.translated = translation_active() && (shown_name != shown_speaker || shown_line != dialogue);
      message_box.start_message(fonts, std::move(shown_name), std::move(shown_line));
    } else {
      // 10.
      const std::string plain_speaker = text::strip_markup(shown_speaker);
      std::string plain_dialogue = text::strip_markup(dialogue);
      translation.current_speaker = unless_blank(plain_speaker);
      translation.current_text = dialogue;
      std::optional<std::string> speaker_tr, line_tr;
      if (translation_active()) {
        if (!plain_speaker.empty()) speaker_tr = translation.lookup_exact(plain_speaker);
        // The line with its markup is looked up first, then the plain one. Only when both miss is
        // a request made; its result is not used here, so this showing falls back to the source
        // text.
        line_tr = translation.lookup_message(dialogue);
        if (!line_tr) line_tr = translation.lookup_message(plain_dialogue);
        if (!line_tr && translation.enabled) translation.translate_or_request(dialogue, unless_blank(plain_speaker));
      }
      message_box.translated = speaker_tr.has_value() || line_tr.has_value();
      message_box.start_message(fonts, speaker_tr.value_or(shown_speaker), line_tr.value_or(dialogue));
      text::BacklogEntry entry;
      entry.speaker = plain_speaker;
      // For joined calls this is the whole text so far, whereas the SetLastMessage effect below
      // carries just the added line.
      entry.raw_text = dialogue;
      entry.rendered_text = plain_dialogue;
      // Moved only now, after start_message and the flag above have used it.
      entry.translated_text = std::move(line_tr);
      entry.voice_cue = std::move(voice);
      backlog.push(std::move(entry), tid, read);
      if (message_counter != UINT64_MAX) ++message_counter;
      last_message = LastMessage{plain_speaker, std::move(plain_dialogue), message_counter};
    }
    // 11.
    queue_effect({Kind::SetLastMessage, 0, 0, text::strip_markup(line.text)});
  }
  // 12. A message shows the hidden window again, except text_h.
  if (n != 0x3e && text_hidden) {
    text_hidden = false;
    fade_alpha = window_alpha;
    message_box.visible = true;
  }
  // 13.
  const bool skipped = ctrl_held(env) || vm.history_skip() != 0 || (env.skip_mode && (read || env.skip_unread));
  if (skipped) {
    message_box.reveal.complete();
    bump_change_counter();
    return C::yield_frame();
  }
  if (n == 0x0f || n == 0x11 || n == 0x3f) return C::yield_frame();
  return C::pause_at_current_ip(WaitKind::key_or_click());
}

// With a fade only its start is set up here and fade_alpha is left as it is; skip mode, Ctrl or a
// time of 0 or less jumps to the end state. text_hidden changes at once in both cases, so
// is_text_visible answers for the target, not for the fade.
void TextUiState::hide_or_show(bool hide, std::int32_t fade_ms, const TextSyscallEnv& env) {
  const bool fade = fade_ms > 0 && !env.skip_mode && !ctrl_held(env);
  text_hidden = hide;
  if (!hide) message_box.visible = true;
  if (fade) {
    fade_duration_ms = static_cast<float>(fade_ms);
    fade_elapsed_ms = 0;
    // Starts from the present alpha, so turning a running fade round causes no jump: hiding at 120
    // goes on from 120.
    fade_from = fade_alpha;
  } else {
    fade_alpha = hide ? 0.0f : static_cast<float>(window_alpha);
    fade_duration_ms = 0;
    if (hide) message_box.visible = false;
  }
  // The size is checked here because set_button_group remembers any group below kTextWindowCount,
  // whether or not windows holds it.
  if (text_button_group && *text_button_group < windows.size()) {
    TextWindow& w = windows[*text_button_group];
    if (w.initialized) w.shown = !hide;
  }
}

// Unlocks the group's window, remembers the group and gives the window the message window's
// present visibility; hide_or_show keeps the two in step from then on. A window not yet
// initialized keeps its shown flag.
void TextUiState::set_button_group(std::int32_t g) {
  const bool valid = g >= 0 && static_cast<std::size_t>(g) < windows.size();
  if (valid) {
    windows[static_cast<std::size_t>(g)].locked = false;
    windows[static_cast<std::size_t>(g)].lock_ms = 0;
  }
  if (static_cast<std::uint32_t>(g) < kTextWindowCount) text_button_group = static_cast<std::size_t>(g);
  else text_button_group.reset();
  if (valid && windows[static_cast<std::size_t>(g)].initialized) windows[static_cast<std::size_t>(g)].shown = !text_hidden;
}

// A picture that does not load removes the current frame. Otherwise the name and the resolved
// position are kept, from which restore_snapshot puts the frame back.
void TextUiState::set_base_frame(VmContext& vm, const TextSyscallEnv& env) {
  const std::string name = vm.files().get(vm.arg(0), vm.string_regs()).value_or(std::string());
  std::optional<PlacedImage> placed = load_frame_image(env.files, name);
  if (!placed) {
    base_frame_stem.reset();
    base_frame.reset();
    return;
  }
  Point at{0, 0};
  // argc counts the name: (name, 40) gives 40, 0; (name, 40, 60) gives 40, 60; -1 in either place,
  // or kOwnOffset in both, takes the picture's own offset. The two-argument case comes before the
  // test of a2, which was not given there.
  if (vm.argc() >= 2) {
    const std::int32_t a1 = vm.arg(1), a2 = vm.arg(2);
    if (a1 == -1) at = placed->position;
    else if (vm.argc() == 2) at = {a1, 0};
    else if (a2 == -1 || (a1 == kOwnOffset && a2 == kOwnOffset)) at = placed->position;
    else at = {a1, a2};
  }
  base_frame_stem = name;
  base_frame = std::move(placed->image);
  base_frame_pos = at;
}

void TextUiState::set_icon(VmContext& vm, const TextSyscallEnv& env) {
  const std::int32_t index = vm.arg(0);
  std::int32_t cx = vm.arg(2), cy = vm.arg(3);
  if (auto name = vm.files().get(vm.arg(1), vm.string_regs())) {
    if (std::optional<PlacedImage> placed = load_frame_image(env.files, *name)) {
      const bool four = vm.argc() >= 4;
      // The y value is looked at only when the script gave it; with three arguments, -1 for x
      // alone chooses the picture's offset.
      if (vm.arg(2) == -1 || (four && vm.arg(3) == -1) ||
          (four && vm.arg(2) == kOwnOffset && vm.arg(3) == kOwnOffset)) {
        cx = placed->position.x;
        cy = placed->position.y;
      }
      icons[index] = TextIcon{std::move(placed->image), static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy)};
    }
  }
  // The box's own marker is on just while no icon 0 exists; text_uninit turns it on again when it
  // clears the icons.
  message_box.marker_enabled = icons.count(0) == 0;
  if (index == 0) message_box.marker_pos = {cx, cy};
}

// start_message begins the reveal anew, so whether it was finished has to be noted first. With 20
// characters and fade_chars 2 it is finished from 22 on; a message in mid-reveal starts over.
void TextUiState::redraw_message() {
  const text::RevealState& r = message_box.reveal;
  const bool was_done = !r.waiting_for_click && r.revealed >= static_cast<float>(r.total) + r.fade_chars;
  message_box.start_message(fonts, message_box.speaker, message_box.dialogue);
  if (was_done) message_box.reveal.complete();
}

// The kind of result matters beyond the script: dispatch_syscall steps the change counter after a
// call unless it answers a value or skip_bump_ is set. A case that returns a value and must show
// its change at once steps it itself, as 0x31 does.
SyscallControl TextUiState::text_syscall(VmContext& vm, const TextSyscallEnv& env) {
  const std::uint32_t n = vm.number();
  const std::size_t argc = vm.argc();
  auto a = [&](std::size_t i) { return vm.arg(i); };
  text::MessageBox& box = message_box;
  switch (n) {
    case 0x00: {  // text_init
      const std::int32_t size = a(0);
      box.font_size = static_cast<std::uint32_t>(size >= 128 ? 128 : size >= 8 ? size : 8);
      // Half the font size, held to 8..18: 24 gives 12, 12 gives 8 and 48 gives 18.
      box.ruby_size = std::clamp<std::uint32_t>(box.font_size / 2, 8, 18);
      const std::int64_t width = max16(a(3));
      // The width is rounded up to a multiple of 4, so 101 becomes 104. The sum is done in 64 bits
      // because the largest width plus 3 would overflow 32.
      const PixelRect r{a(1), a(2), saturate_i32((width + 3) / 4 * 4), max16(a(4))};
      box_rects[0] = r;
      box.dialogue_rect = r;
      if (argc >= 7) box.speaker_pos = {a(5), a(6)};
      text_hidden = false;
      box.visible = true;
      return C::continue_void();
    }
    case 0x01: set_icon(vm, env); return C::continue_void();
    case 0x02: case 0x0f: case 0x10: case 0x11: case 0x12: case 0x13: case 0x3e: case 0x3f:
      return show_message(vm, env, n);
    case 0x03: hide_or_show(true, a(0), env); return C::yield_frame();
    case 0x04: hide_or_show(false, a(0), env); return C::yield_frame();
    case 0x05: set_button_group(a(0)); return C::continue_void();
    case 0x06:  // text_uninit
      base_frame_stem.reset();
      base_frame.reset();
      icons.clear();
      box.marker_enabled = true;
      dialogue_raw.clear();
      speaker.clear();
      box.visible = false;
      return C::continue_void();
    case 0x07:  // text_set_rect
      // 1 means the speaker's place and width; any other value sets the dialogue rectangle of the
      // Adv record, even in the novel mode.
      if (a(0) == 1) {
        box.speaker_pos = {a(1), a(2)};
        box.speaker_width = max16(a(3));
      } else {
        set_adv_rect({a(1), a(2), max16(a(3)), max16(a(4))});
      }
      return C::continue_void();
    case 0x08:  // text_clear
      dialogue_raw.clear();
      speaker.clear();
      box.reset(fonts);
      return C::continue_void();
    case 0x09: {  // text_set_speed
      const std::int32_t v = std::clamp(a(0), 0, 100);
      set_text_speed(v);
      queue_effect({Kind::SaveTextSpeed, 0, v, {}});
      return C::continue_void();
    }
    case 0x0a: return C::return_value(text_speed);  // text_get_time
    case 0x0b: {  // text_window_set_alpha
      const std::int32_t alpha = std::clamp(a(0), 0, 255);
      window_alpha = static_cast<std::uint8_t>(alpha);
      // A second argument of 0 stores the alpha for later without touching the window; a hidden
      // window also stays as it is and takes the new value when it is next shown.
      if (!(argc > 1 && a(1) == 0) && !text_hidden) fade_alpha = static_cast<float>(alpha);
      return C::continue_void();
    }
    case 0x0c:  // text_voice_play
      if (auto name = vm.files().get(a(0), vm.string_regs()); name && !name->empty()) {
        pending_voice = *name;
        queue_effect({Kind::PlayVoice, 0, 0, std::move(*name)});
      }
      return C::continue_void();
    case 0x0e:  // text_set_icon_animation_time
      box.marker_frame_ms = static_cast<std::uint32_t>(max16(a(1)));
      return C::continue_void();
    case 0x15: return C::return_value(!text_hidden && !host_hidden ? 1 : 0);  // is_text_visible
    case 0x16: set_base_frame(vm, env); return C::continue_void();            // text_set_base
    case 0x17:  // enable_voice_cut
      voice_cut = a(0) != 0;
      queue_effect({Kind::SetVoiceCut, static_cast<std::uint8_t>(voice_cut ? 1 : 0), 0, {}});
      return C::continue_void();
    case 0x18: return C::return_value(voice_cut ? 1 : 0);  // is_voice_cut
    case 0x19:  // sys_02_19
      box.speaker_pos = {a(0), a(1)};
      box.speaker_width = max32(a(2));
      return C::continue_void();
    case 0x1c:  // sys_02_1c
      color_slots[a(0)] = TextColorSlot{text_ui::opaque_color(static_cast<std::uint32_t>(a(1))),
                                        text_ui::opaque_color(static_cast<std::uint32_t>(a(2))), a(3)};
      return C::continue_void();
    case 0x1d: redraw_message(); return C::continue_void();  // text_redraw
    case 0x1e:  // set_text_mode
      display_mode = argc > 0 && a(0) != 0 ? DisplayMode::VisualNovel : DisplayMode::Adv;
      box.dialogue_rect = box_rects[static_cast<std::size_t>(display_mode)];
      return C::continue_void();
    case 0x1f:  // text_init_visualnovelmode
      box_rects[1] = {a(0), a(1), max32(a(2)), max32(a(3))};
      if (display_mode == DisplayMode::VisualNovel) box.dialogue_rect = box_rects[1];
      return C::continue_void();
    case 0x20: box.marker_follows_text = a(0) != 0; return C::continue_void();  // text_set_icon_mode
    case 0x21:  // text_vn_br
      // A line joined in the novel mode adds its own break too, so "A", this call and "B" give
      // "A", an empty line and "B".
      dialogue_raw += '\n';
      box.start_message(fonts, speaker, dialogue_raw);
      return C::continue_void();
    case 0x26: {  // tips_get_str
      const auto it = tips.entries.find(a(0));
      if (it == tips.entries.end()) return C::return_value(0);
      text_ui::store_string_register(vm, a(2), a(1) == 0 ? it->second.term : it->second.text);
      return C::return_value(1);
    }
    case 0x27: {  // tips_get_param
      const auto it = tips.entries.find(a(0));
      return C::return_value(it != tips.entries.end() && it->second.flag ? 1 : 0);
    }
    case 0x28:  // tips_reset
      tips.last_matched_id = -1;
      for (auto& [id, tip] : tips.entries) tip.flag = false;
      return C::continue_void();
    case 0x29: {  // tips_search
      const std::string searched = vm.texts().get(a(0), vm.string_regs()).text;
      tips.last_matched_id = find_tip_by_substring(tips.entries, searched).value_or(-1);
      return C::return_value(tips.last_matched_id);
    }
    case 0x2a:  // tips_set_color
      tips.highlight_fg = text_ui::opaque_color(static_cast<std::uint32_t>(a(0)));
      tips.highlight_bk = text_ui::opaque_color(static_cast<std::uint32_t>(a(1)));
      return C::continue_void();
    case 0x2b: tips.paused = true; return C::continue_void();                                    // tips_stop
    case 0x2c: return C::return_value(tips.initialized && !tips.paused ? 1 : 0);                 // tips_get_flag
    case 0x2d: tips.initialized = true; tips.paused = false; return C::continue_void();          // tips_init
    case 0x2e: return C::return_value(tips.paused ? 1 : 0);                                      // tips_pause
    case 0x2f: {  // text_animation_set_mode
      float chars = 0.0f;
      // (0) gives 0, (1) gives 1, (1, 25) gives 10 and (1, 0) gives 1, so a mode that is on never
      // gets a value below 1.
      if (argc == 1 && a(0) != 0) chars = 1.0f;
      else if (argc >= 2 && a(0) != 0) chars = std::max(static_cast<float>(std::clamp(a(1), 0, 10)), 1.0f);
      box.reveal.fade_chars = chars;
      return C::continue_void();
    }
    case 0x31: {  // text_set_paint_color
      const std::int32_t before = box_fill ? static_cast<std::int32_t>(text_ui::to_script_color(box_fill_color)) : 0;
      if (argc > 0 && a(0) != 0) {
        box_fill = true;
        box_fill_color = text_ui::script_color(static_cast<std::uint32_t>(a(0)));
      } else {
        box_fill = false;
      }
      bump_change_counter();  // the fill shows at once, though the call answers a value
      return C::return_value(before);
    }
    case 0x32: {  // text_set_line_interval
      const std::int32_t before = box.line_spacing;
      box.line_spacing = a(0);
      box.letter_spacing = a(1);
      box.line_gap = a(2);
      return C::return_value(before);
    }
    case 0x43:  // text_init_ex
      // Ignored as a whole unless all four values are given and both sides are positive; a side
      // from 1 to 15 then becomes 16.
      if (argc >= 4 && a(2) > 0 && a(3) > 0) set_adv_rect({a(0), a(1), max16(a(2)), max16(a(3))});
      return C::continue_void();
    case 0x0d: case 0x14: case 0x1a: case 0x1b: case 0x22: case 0x24: case 0x33: case 0x34: case 0x36:
    case 0x39: case 0x3a: case 0x41: case 0x42:
      return C::continue_void();
    // These answer 0 and, being value results, do not step the change counter, whereas the numbers
    // above do.
    case 0x23: case 0x25: case 0x30: case 0x35: case 0x37: case 0x38: case 0x3b: case 0x3c: case 0x3d:
    case 0x40:
      return C::return_value(0);
    default:
      return C::continue_with(0);
  }
}

}  // namespace quibrel
