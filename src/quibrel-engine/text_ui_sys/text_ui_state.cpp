/*
 * Places the message box for a given screen size and lets script calls read and change the
 * elements of the button groups. A sprite call carries a layer id, which is split into a window
 * index and an element id and then looked up in the window array. A sprite call that writes to an
 * element also bumps the change counter; reads and ids without an element leave it alone. The
 * picture, translation and tip lookups change no state and hand their results back to the caller.
 */
#include "quibrel-engine/text_ui_sys/text_ui_state.h"

#include <algorithm>

#include "quibrel-core/rounding.h"
#include "quibrel-text/markup.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel {
namespace {

using C = SyscallControl;

// The message box's place on a screen of width x height.
void set_geometry(TextUiState& s, std::uint32_t width, std::uint32_t height) {
  // Signed 64-bit copies keep h - d - 16 from wrapping below zero and 5 * w from overflowing. For
  // 800 x 600, c is 80, d is 150 and e is 434, so the box is 640 wide and the speaker sits at (96,
  // 390).
  const std::int64_t w = width, h = height;
  const std::int64_t c = std::max<std::int64_t>(w / 10, 24);
  const std::int64_t d = std::min<std::int64_t>(std::max<std::int64_t>(h / 4, 96), 220);
  const std::int64_t e = std::max<std::int64_t>(h - d - 16, 0);
  const PixelRect adv{saturate_i32(c), saturate_i32(e), saturate_i32(std::max<std::int64_t>(std::max<std::int64_t>(w - 2 * c, 0), 120)),
                      saturate_i32(d)};
  text::MessageBox& box = s.message_box;
  box.dialogue_rect = adv;
  box.speaker_pos = {saturate_i32(c + 16), saturate_i32(std::max<std::int64_t>(e - 44, 0))};
  box.screen_width = saturate_i32(std::max<std::int64_t>(w, 1));
  box.encoding = s.encoding;
  s.box_rects[0] = adv;
  s.box_rects[1] = PixelRect{saturate_i32(w / 12), saturate_i32(h / 10), saturate_i32(std::max<std::int64_t>(5 * w / 6, 64)),
                             saturate_i32(std::max<std::int64_t>(4 * h / 5, 64))};
  s.screen_width = std::max<std::uint32_t>(width, 1);
  s.screen_height = std::max<std::uint32_t>(height, 1);
}

}  // namespace

TextUiState::TextUiState(std::uint32_t width, std::uint32_t height, TextEncoding game_encoding)
    : encoding(game_encoding) {
  // Runs after the initialiser list because set_geometry copies the encoding into the message box.
  set_geometry(*this, width, height);
}

TextUiState::TextUiState(std::uint32_t width, std::uint32_t height, TextEncoding game_encoding,
                         std::string system_root)
    : TextLibrary(std::move(system_root)), encoding(game_encoding) {
  set_geometry(*this, width, height);
}

void WindowElement::set_image(gfx::SharedSurface sheet) {
  // The grid is read before the sheet is moved away below. A null sheet gives one frame with cells
  // of 0 x 0.
  const text_ui::FrameGrid grid = sheet ? text_ui::frame_grid(*sheet) : text_ui::FrameGrid{1, 0, 0};
  frame_count = grid.frames;
  cell_width = grid.cell_width;
  cell_height = grid.cell_height;
  image = std::move(sheet);
}

// The pointer stays good while other elements are added, as map nodes do not move, but not once
// its element is erased or its window reset.
WindowElement* find_element(std::array<TextWindow, kTextWindowCount>& windows, std::int32_t index,
                            std::int32_t id) noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= windows.size()) return nullptr;
  auto& elements = windows[static_cast<std::size_t>(index)].elements;
  const auto it = elements.find(id);
  return it == elements.end() ? nullptr : &it->second;
}

WindowElement* TextUiState::layer_element(std::int32_t id) noexcept {
  if (id < kUiLayerIdBase || id > kUiLayerIdLast) return nullptr;
  // 0x2300005 gives window 3, element 5. Bits 7 to 19 are ignored, so 0x2300085 reaches the same
  // element.
  return find_element(windows, (id >> 20) & 0xF, id & 0x7F);
}

void TextUiState::clear_element_triggers() noexcept {
  for (TextWindow& w : windows) {
    for (auto& [id, element] : w.elements) element.anim_held = false;
  }
}

std::optional<PlacedImage> TextUiState::load_frame_image(const FileSource* files, std::string_view name) const {
  std::string_view file = text::trim_white_space(name);
  const gfx::CatalogEntry* entry = catalog.lookup(file);
  // From here the view points into the catalogue entry instead of the caller's name.
  if (entry) file = entry->image_file;
  if (!files) return std::nullopt;
  gfx::SharedSurface image = text_ui::load_ui_image(*files, file);
  if (!image) return std::nullopt;
  std::int64_t x = image->offset_x, y = image->offset_y;
  if (entry) {
    x += entry->param(2);
    y += entry->param(3);
  }
  return PlacedImage{std::move(image), Point{saturate_i32(x), saturate_i32(y)}};
}

// A missing element is not an error: setters continue and getters answer a default. Only an
// unserved number gives nullopt.
std::optional<SyscallControl> TextUiState::ui_layer_syscall(VmContext& vm) {
  WindowElement* el = layer_element(vm.arg(0));
  switch (vm.number()) {
    case 0x06:  // sp_set_alpha
      if (el) {
        el->alpha = static_cast<std::uint8_t>(std::clamp(vm.arg(1), 0, 255));
        bump_change_counter();
      }
      return C::continue_void();
    case 0x0e:  // sp_set_pos_ex
      if (el) {
        el->x = vm.arg(1);
        el->y = vm.arg(2);
        bump_change_counter();
      }
      return C::continue_void();
    case 0x19:  // sp_set_pos_move
      if (el) {
        el->x = saturate_i32(std::int64_t{el->x} + vm.arg(1));
        el->y = saturate_i32(std::int64_t{el->y} + vm.arg(2));
        bump_change_counter();
      }
      return C::continue_void();
    case 0x1a:  // sp_get_alpha
      return C::return_value(el ? el->alpha : 0);
    case 0x1c: {  // sp_get_pos
      std::vector<std::int32_t>& vars = vm.frame_vars();
      // Slots outside the frame's variables are skipped, so a bad index writes nothing.
      auto put = [&](std::int32_t index, std::int32_t v) {
        if (index >= 0 && static_cast<std::size_t>(index) < vars.size()) vars[static_cast<std::size_t>(index)] = v;
      };
      put(vm.arg(1), el ? el->x : 0);
      put(vm.arg(2), el ? el->y : 0);
      if (vm.argc() >= 4) put(vm.arg(3), 0);
      return C::continue_void();
    }
    case 0x1d:  // sp_get_width
      // The width of one cell, not of the sheet: 0 for an element without an image, -1 for no
      // element.
      return C::return_value(el ? saturate_i32(el->cell_width) : -1);
    case 0x1e:  // sp_get_height
      return C::return_value(el ? saturate_i32(el->cell_height) : -1);
    case 0x25:  // sp_set_color
      if (el) {
        el->tint = static_cast<std::uint32_t>(vm.arg(1)) & 0xFFFFFFu;
        bump_change_counter();
      }
      return C::continue_void();
    case 0x30:  // sys_03_30
      return C::return_value(el ? 1 : 0);
    case 0x35:  // set_aspect_position_type
      return C::continue_void();
    default:
      return std::nullopt;
  }
}

bool TextUiState::translation_active() const noexcept {
  return translation.show_translated && (translation.enabled || !translation.stripped_translations.empty() ||
                                         !translation.exact_translations.empty());
}

std::pair<std::string, std::string> TextUiState::translate_message(const std::string& speaker_text,
                                                                   const std::string& dialogue) const {
  if (!translation_active()) return {speaker_text, dialogue};
  std::pair<std::string, std::string> out{speaker_text, dialogue};
  // The name is looked up without markup, but a miss keeps the original with its markup. Speaker
  // and dialogue fall back independently.
  const std::string plain = text::strip_markup(speaker_text);
  if (!plain.empty()) {
    if (auto t = translation.lookup_exact(plain)) out.first = std::move(*t);
  }
  if (auto t = translation.lookup_message(dialogue)) out.second = std::move(*t);
  return out;
}

std::optional<std::int32_t> find_tip_by_substring(const std::map<std::int32_t, TipEntry>& tips, std::string_view text) {
  for (const auto& [id, tip] : tips) {
    // An empty term would match at position 0 of every text. The lowest id wins, not the earliest
    // match: with 3 "moon" and 7 "sun", "sun and moon" gives 3.
    if (!tip.term.empty() && text.find(tip.term) != std::string_view::npos) return id;
  }
  return std::nullopt;
}

}  // namespace quibrel
