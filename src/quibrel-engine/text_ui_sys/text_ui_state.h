// TextUiState: the engine's text window. It holds the text library's part (fonts, message box,
// translations, backlog), the sixteen button groups addressed as windows, the current message,
// the choice list, the history view's settings, the tips, the click-wait icons, the colour slots,
// the message window's frame and fade, the side effects it leaves for the engine, and the change
// counter by which the frame step decides whether to draw again. The engine record owns one.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quibrel-core/file_source.h"
#include "quibrel-core/framebuffer.h"
#include "quibrel-core/input_state.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-engine/actions/actions.h"
#include "quibrel-engine/text_ui_sys/snapshot.h"
#include "quibrel-engine/text_ui_sys/text_effects.h"
#include "quibrel-engine/text_ui_sys/ui_image.h"
#include "quibrel-gfx/ani.h"
#include "quibrel-gfx/graphic_catalog.h"
#include "quibrel-gfx/image.h"
#include "quibrel-text/render.h"
#include "quibrel-text/text_library.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

using text::PixelRect;

// Element ids of the sprite calls: 0x2000000 + (window << 20) + element.
inline constexpr std::int32_t kUiLayerIdBase = 0x2000000;
inline constexpr std::int32_t kUiLayerIdLast = 0x2FFFFFF;
inline constexpr std::size_t kTextWindowCount = 16;

// An icon of text_set_icon; index 0 is the click-wait icon. Cells of 0 make the image one cell.
struct TextIcon {
  gfx::SharedSurface image;
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
};

// How an icon's image divides into frames: columns x rows of cells when both cell sides are
// non-zero and divide the image exactly, else one cell of the whole image.
struct IconGrid {
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
};
IconGrid icon_grid(const TextIcon& icon) noexcept;
// floor(clock_ms / step_ms) as a frame counter: 0 below zero or for NaN, the largest u64 above it.
std::uint64_t marker_step_count(float clock_ms, float step_ms) noexcept;
// The icon's frame at that count: modulo the cells when there are at least two, else 0.
std::uint64_t icon_frame(const IconGrid& grid, std::uint64_t steps) noexcept;

enum class ButtonState : std::uint8_t { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

// One drawable and clickable part of a button group: a button, a frame image or an icon.
struct WindowElement {
  std::string image_name;
  std::vector<std::array<std::int32_t, 3>> children;
  gfx::SharedSurface image;  // its sheet of frames
  std::optional<gfx::AniInstance> animation;
  bool has_hit_rect = false;
  PixelRect hit_rect;
  std::int32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
  std::int32_t depth = 0;  // smaller is nearer the viewer
  std::int32_t kind = 0;
  std::int32_t state_row = 0;
  std::uint32_t frame_count = 1;
  std::int32_t animation_playing = 0;
  std::uint32_t tint = 0xFFFFFF;  // RGB multiplier; 0xFFFFFF none
  std::int32_t click_value = 0;
  std::int32_t enter_value = 0;
  std::int32_t leave_value = 0;
  std::int32_t slider_axis = 0;  // 0 horizontal
  std::int32_t slider_start = 0;
  std::int32_t slider_end = 100;
  std::int32_t slider_value = 0;
  bool visible = true;
  bool enabled = true;
  bool anim_held = false;  // the animation waits for the next run
  bool dragging = false;
  ButtonState state = ButtonState::Normal;
  std::uint8_t alpha = 255;

  // Takes the image with the frames of its sheet (frame_grid).
  void set_image(gfx::SharedSurface sheet);
  // Runs the animation to its end in 16 ms steps (at most 2000 of them), adds its committed
  // offset and alpha to the element and drops it; the element's animation is then not held and
  // not playing.
  void finish_animation();
  // The frame of the sheet the element shows for its state and state row.
  std::uint32_t shown_frame() const noexcept;
  // The top-left of frame k in the sheet: side by side when the image is wide enough for every
  // frame, else stacked; (0, 0) for a sheet of one frame.
  Point frame_origin(std::uint32_t k) const noexcept;
  // Where it is drawn and hit, and its alpha, with a running (not held) animation's offsets.
  Point shown_position() const noexcept;
  std::uint8_t shown_alpha() const noexcept;
  bool animated() const noexcept { return animation.has_value() && !anim_held; }
};

// A button group.
struct TextWindow {
  double lock_ms = 0;
  double invalid_ms = 0;
  std::map<std::int32_t, WindowElement> elements;
  std::int32_t priority = 0;
  std::int32_t mode = 0;
  std::int32_t pushed_id = -1;
  std::int32_t hover_id = -1;
  std::int32_t left_id = -1;
  std::int32_t current_hover = -1;
  bool initialized = false;
  bool shown = false;
  bool locked = false;
  bool run_skip = false;

  // Drops the elements and sets every field back to its reset value.
  void reset() { *this = TextWindow(); }
};

// The last message that got a backlog entry, markup stripped, for the host's copy.
struct LastMessage {
  std::string speaker;
  std::string text;
  std::uint64_t number = 0;
  bool operator==(const LastMessage&) const = default;
};

// One option of a select list.
struct ChoiceEntry {
  std::string text;          // as fetched from TEXT.DAT
  std::string display_text;  // what is drawn: the translation, or the text
  std::size_t index = 0;
  PixelRect rect;            // on screen; zero until laid out
  std::int32_t jump_label = 0;  // 0, or a label that does not resolve: none
  std::int32_t pos_x = 0;       // both 0: placed by the layout
  std::int32_t pos_y = 0;
  std::int32_t extra = 0;
  std::int32_t cell_offset = 0;  // the frame cell of its normal state
  bool operator==(const ChoiceEntry&) const = default;
};

// A button group composed among the sprites instead of over them, with the priority it gets there.
struct OverlayWindow {
  std::size_t window = 0;
  std::int32_t priority = 0;
  bool operator==(const OverlayWindow&) const = default;
};

// A text of the choices or the history view, laid out as it is drawn, with its top-left and clip.
struct PlacedText {
  text::TextLayout layout;
  std::int32_t x = 0;
  std::int32_t y = 0;
  PixelRect clip;
};

// The texts of one line of the history view; `entry` counts every backlog entry from the oldest.
struct HistoryLineTexts {
  std::size_t entry = 0;
  std::optional<PlacedText> speaker;  // none for an empty speaker
  PlacedText body;
};

// A picture loaded for the text window, with where it goes.
struct PlacedImage {
  gfx::SharedSurface image;
  Point position;
};

class TextUiState : public text::TextLibrary {
 public:
  // TextUiState::new: the text library, 16 reset windows, every start value and the message box's
  // geometry for a screen of width x height (sides below 1 count as 1).
  TextUiState(std::uint32_t width, std::uint32_t height, TextEncoding game_encoding);
  // The same with the device font folders looked up under `system_root`.
  TextUiState(std::uint32_t width, std::uint32_t height, TextEncoding game_encoding, std::string system_root);

  // ---- the text window as a whole ----
  // Adds 1; from the largest value it goes on at 1, so it is never 0.
  void bump_change_counter() noexcept { change_counter = change_counter == UINT64_MAX ? 1 : change_counter + 1; }
  // The element a UI-layer id addresses, or null.
  WindowElement* layer_element(std::int32_t id) noexcept;
  // Lets every held element animation play (before run and run_no_wait).
  void clear_element_triggers() noexcept;
  // The picture of a name (through graphic.dat when it lists the name) and its position: the
  // picture's own offset plus the catalogue entry's. None without files or when nothing loads.
  std::optional<PlacedImage> load_frame_image(const FileSource* files, std::string_view name) const;
  void queue_effect(TextUiEffect effect) { side_effects.push_back(std::move(effect)); }
  // Takes the queued side effects in their order, leaving the queue empty.
  std::vector<TextUiEffect> take_effects() noexcept { return std::exchange(side_effects, {}); }

  // ---- script calls ----
  // Every call of the groups 2 (text and tips) and 6 (select). Numbers beyond a group's last
  // answer Continue(0). The change counter is bumped unless the answer is a value (or the select
  // wait saw nothing change).
  SyscallControl dispatch_syscall(VmContext& vm, const TextSyscallEnv& env);
  SyscallControl text_syscall(VmContext& vm, const TextSyscallEnv& env);
  SyscallControl select_syscall(VmContext& vm, const TextSyscallEnv& env);
  // Group 8, the button groups: no call waits; an invalid group or a missing element changes
  // nothing, and the value calls then answer -1 for the id slots, 1 for btn_slide_end and 0 for
  // the others.
  SyscallControl button_syscall(VmContext& vm, const TextSyscallEnv& env);
  // The sprite calls on a UI-layer id (the first argument); nullopt for a number no element serves.
  std::optional<SyscallControl> ui_layer_syscall(VmContext& vm);

  // ---- the frame ----
  // Once a frame, before the script runs: the reveal and the click-wait marker, the group locks,
  // the element animations, the window fade, the pointer on the button groups (their calls go to
  // the side effects), the history view's input; one bump when anything visible changed. Frame
  // times are taken as 0 to 250 ms.
  void update(const InputEdges& input, double dt_ms);
  // The lowest priority among the button groups that take input now; none while a sound effect
  // is awaited or when no group does.
  std::optional<std::int32_t> front_group_priority() const noexcept;
  // The moves, positions and fades of a frame's action commands aimed at elements (UI-layer ids);
  // one bump when any applied.
  void apply_layer_actions(std::span<const ActionCommand> commands);

  // ---- drawing ----
  // The shown groups whose priority lies more than 133 above `anchor`: they are composed among the
  // sprites at priority - 133.
  std::vector<OverlayWindow> overlay_windows(std::int32_t anchor) const;
  // The visible elements of one group, the nearest (smallest depth) last.
  void draw_window(std::size_t index, Framebuffer& target) const;
  // Over the composed scene: the groups not composed, the message window, the choices and the
  // history view.
  void draw(Framebuffer& frame, std::span<const OverlayWindow> composed);

  // ---- texts the drawing and the host's text blocks share ----
  // Choice j's text as drawn: laid out in its colour, centred in its rectangle and clipped to it.
  PlacedText choice_text(std::size_t j);
  // The lines of the history view that lie in it, oldest first, with their texts as drawn.
  std::vector<HistoryLineTexts> history_texts();

  // ---- snapshot ----
  // The text window's part of a save point or a saved game; it changes nothing.
  TextUiSnapshot capture_snapshot() const;
  // Puts one back: values brought into range, the frame image loaded again by its name from
  // `files` (none without them), the backlog kept when the snapshot's does not read, no choices
  // or history view, the message shown again complete (translated when translation is active),
  // and two steps of the change counter. The button groups, icons and side effects stay.
  void restore_snapshot(const TextUiSnapshot& snapshot, const FileSource* files);

  // ---- history view ----
  SyscallControl history_syscall(VmContext& vm, const TextSyscallEnv& env);
  // The wheel scrolls, the pointer hovers a line, and a click on a line with a voice replays it.
  void history_input(const InputEdges& input);
  // The largest scroll: the lines' total height less the view's, at least 0.
  std::int32_t history_max_scroll() const noexcept;

  // ---- fonts ----
  // DEFAULT_FONT.DAT and FONT_EX.TGA of the game, when they are there and read; errors are dropped.
  void load_builtin_fonts(const FileSource& files);
  // A font file by the script's name: the name, .DAT, .TTF, .OTF (DEFAULT_FONT.DAT for a blank
  // name); a ".dat" name installs the default bitmap font, any other registers a font file.
  bool load_font(const FileSource* files, std::string_view name);
  // An icon sheet by name: the name, then .TGA (FONT_EX.TGA for a blank name).
  bool load_font_ex(const FileSource* files, std::string_view name);
  // The font calls of the system group; nullopt for its other numbers.
  std::optional<SyscallControl> font_syscall(VmContext& vm, const FileSource* files);

  // ---- text settings reached by the engine as well ----
  // Script colours 0xAARRGGBB, alpha 255 when the value is below 0x1000000.
  void set_font_color(std::uint32_t fg, std::uint32_t bk);
  void set_text_speed(std::int32_t speed);
  // Whether translations are shown: show_translated and (enabled or any table entry).
  bool translation_active() const noexcept;
  // The texts to show for a message, translated when translation is active.
  std::pair<std::string, std::string> translate_message(const std::string& speaker_text,
                                                        const std::string& dialogue) const;

  // ---- choices ----
  void layout_choices();
  void retranslate_choices();

  // ---- message state ----
  std::string speaker;       // as the script gave it
  std::string dialogue_raw;  // with its markup, as fetched
  std::int32_t current_text_id = -1;
  bool current_line_already_read = false;
  std::int32_t text_speed = 50;
  bool voice_cut = false;
  DisplayMode display_mode = DisplayMode::Adv;
  std::array<PixelRect, 2> box_rects{};  // by display mode
  std::optional<std::string> pending_voice;
  std::optional<LastMessage> last_message;
  std::uint64_t message_counter = 0;
  TextEncoding encoding = TextEncoding::ShiftJis;

  // ---- visibility and fade ----
  bool text_hidden = false;
  bool host_hidden = false;
  std::uint8_t window_alpha = 255;
  float fade_alpha = 255.0f;
  float fade_duration_ms = 0.0f;
  float fade_elapsed_ms = 0.0f;
  float fade_from = 255.0f;
  bool box_fill = false;
  text::ColorRgba box_fill_color;
  bool waiting_for_sound = false;
  bool marker_shown = false;
  std::uint64_t marker_frame = 0;

  // ---- windows and icons ----
  std::array<TextWindow, kTextWindowCount> windows{};
  std::optional<std::size_t> text_button_group;
  std::int32_t default_group_priority = 1000;
  std::unordered_map<std::int32_t, TextIcon> icons;
  gfx::GraphicCatalog catalog;
  std::optional<std::string> base_frame_stem;
  gfx::SharedSurface base_frame;
  Point base_frame_pos;
  std::map<std::int32_t, TextColorSlot> color_slots;
  std::uint32_t screen_width = 1;
  std::uint32_t screen_height = 1;

  // ---- choices ----
  std::vector<ChoiceEntry> choices;
  bool choices_shown = false;
  bool choices_locked = false;
  std::optional<std::size_t> hovered_choice;
  gfx::SharedSurface choice_frame;
  std::array<text::ColorRgba, 3> choice_colors{
      {{255, 255, 255, 255}, {255, 240, 128, 255}, {160, 230, 255, 255}}};
  std::string choice_frame_name;
  std::optional<std::size_t> decided_choice;
  std::optional<std::int32_t> on_move_label;
  std::optional<std::int32_t> on_decide_label;
  std::optional<std::int32_t> on_cancel_label;
  bool options_requested = false;

  // ---- history view ----
  bool history_open = false;
  PixelRect history_rect{80, 60, 640, 480};
  std::int32_t history_scroll = 0;
  std::int32_t history_line_height = 88;
  text::ColorRgba history_text_color{255, 255, 255, 255};
  text::ColorRgba history_hover_color{0, 255, 255, 255};
  std::optional<std::size_t> hovered_history_line;
  std::optional<std::int32_t> history_face_call;   // stored for the script only
  std::optional<std::string> history_face_sound;   // stored for the script only

  // ---- tips ----
  TipsState tips;

  std::vector<TextUiEffect> side_effects;
  std::uint64_t change_counter = 1;

 private:
  SyscallControl show_message(VmContext& vm, const TextSyscallEnv& env, std::uint32_t number);
  void hide_or_show(bool hide, std::int32_t fade_ms, const TextSyscallEnv& env);
  void set_base_frame(VmContext& vm, const TextSyscallEnv& env);
  void set_icon(VmContext& vm, const TextSyscallEnv& env);
  void set_button_group(std::int32_t group);
  void redraw_message();
  void set_adv_rect(const PixelRect& r);
  SyscallControl choice_wait(VmContext& vm, const TextSyscallEnv& env);
  SyscallControl decide(VmContext& vm, std::size_t k);
  void set_select_frame(VmContext& vm, const TextSyscallEnv& env);
  void add_choice(VmContext& vm);
  void clear_choices() noexcept;
  void create_element(VmContext& vm, const TextSyscallEnv& env);
  void set_element_animation(VmContext& vm, const TextSyscallEnv& env);

  // The select wait answers without a bump when nothing about the choices changed.
  bool skip_bump_ = false;
};

// The element of window `index` with id `id`, or null for a window outside 0..15 or an absent id.
WindowElement* find_element(std::array<TextWindow, kTextWindowCount>& windows, std::int32_t index,
                            std::int32_t id) noexcept;

// The first tip, in ascending id, whose term is not empty and occurs byte for byte in `text`.
std::optional<std::int32_t> find_tip_by_substring(const std::map<std::int32_t, TipEntry>& tips, std::string_view text);

// The frames of the choice frame image: frame_grid, else states of the height by the smallest gap
// between the options' fixed y positions.
text_ui::FrameGrid choice_frame_grid(const gfx::ImageSurface& frame, const std::vector<ChoiceEntry>& choices);

}  // namespace quibrel
