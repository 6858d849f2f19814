// The game's built-in fonts, the fonts and icon sheets a script loads by name, and the font calls
// of the system group.
#include <algorithm>
#include <string>
#include <vector>

#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-engine/text_ui_sys/ui_values.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel {
namespace {

using C = SyscallControl;

constexpr std::string_view kDefaultFontFile = "DEFAULT_FONT.DAT";
constexpr std::string_view kExFontFile = "FONT_EX.TGA";

// Setting bit 0x20 turns ASCII capitals into small letters and leaves the dot as it is, so "A.DAT"
// and "a.dat" both match. The length test must come first, since size() - 4 would wrap for a
// shorter name.
bool ends_with_dat(std::string_view name) noexcept {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(c | 0x20); });
  return tail == ".dat";
}

// Calls `take` with the bytes of each candidate in turn until it accepts them. Only candidates
// the files hold are read; when none is held the first is read once, so that the miss is recorded.
template <class Take>
bool try_candidates(const FileSource& files, const std::vector<std::string>& candidates, Take take) {
  // Tells a miss from a refusal: when a held file was read and refused, the fallback below must
  // not read the first name again.
  bool any_held = false;
  for (const std::string& name : candidates) {
    if (!files.exists(name)) continue;
    any_held = true;
    if (auto bytes = files.read(name); bytes && take(name, std::move(bytes).value())) return true;
  }
  if (!any_held && !candidates.empty()) {
    if (auto bytes = files.read(candidates.front()); bytes) return take(candidates.front(), std::move(bytes).value());
  }
  return false;
}

// The name as given comes first, then the name with each suffix, and this order decides which file
// wins. "menu" with .DAT, .TTF and .OTF gives "menu", "menu.DAT", "menu.TTF", "menu.OTF"; a blank
// name gives just `blank`, without suffixes.
std::vector<std::string> candidates_for(std::string_view name, std::string_view blank, std::initializer_list<std::string_view> suffixes) {
  const std::string_view trimmed = text::trim_white_space(name);
  if (trimmed.empty()) return {std::string(blank)};
  std::vector<std::string> out{std::string(trimmed)};
  for (const std::string_view s : suffixes) out.push_back(std::string(trimmed) + std::string(s));
  return out;
}

}  // namespace

void TextUiState::load_builtin_fonts(const FileSource& files) {
  // Both files are optional: only what the game holds is read.
  if (files.exists(kDefaultFontFile)) {
    if (auto bytes = files.read(kDefaultFontFile)) (void)fonts.set_default_font(std::move(bytes).value());
  }
  if (files.exists(kExFontFile)) {
    if (auto bytes = files.read(kExFontFile)) {
      if (auto sheet = text::ExFont::from_tga(*bytes)) fonts.set_ex_font(std::move(sheet).value());
    }
  }
}

// False without files or when no candidate is accepted. A loader that refuses its bytes lets
// try_candidates go on, so a bad "x.DAT" still leaves "x.TTF" a chance.
bool TextUiState::load_font(const FileSource* files, std::string_view name) {
  if (!files) return false;
  return try_candidates(*files, candidates_for(name, kDefaultFontFile, {".DAT", ".TTF", ".OTF"}),
                        [this](const std::string& candidate, std::vector<std::uint8_t> bytes) {
                          // The name decides the loader, not the bytes.
                          if (ends_with_dat(candidate)) return fonts.set_default_font(std::move(bytes)).has_value();
                          return fonts.add_font_bytes(candidate, std::move(bytes), 0, true, 0).has_value();
                        });
}

bool TextUiState::load_font_ex(const FileSource* files, std::string_view name) {
  if (!files) return false;
  return try_candidates(*files, candidates_for(name, kExFontFile, {".TGA"}),
                        [this](const std::string&, const std::vector<std::uint8_t>& bytes) {
                          // Parsed before anything is set: a refusal leaves the present sheet in
                          // place and lets the next candidate be tried.
                          auto sheet = text::ExFont::from_tga(bytes);
                          if (!sheet) return false;
                          fonts.set_ex_font(std::move(sheet).value());
                          return true;
                        });
}

// nullopt means that the number is none of the font calls, which a caller can tell from a handled
// call without a value. Calls 15 and 20 continue whether or not the load succeeded, so the script
// gets no sign of a failure.
std::optional<SyscallControl> TextUiState::font_syscall(VmContext& vm, const FileSource* files) {
  text::MessageBox& box = message_box;
  // Argument 0 is taken as a file name first, and as a text when that gives none.
  auto name_of_first = [&vm] {
    if (auto file = vm.files().get(vm.arg(0), vm.string_regs())) return *file;
    return vm.texts().get(vm.arg(0), vm.string_regs()).text;
  };
  switch (vm.number()) {
    case 15: (void)load_font(files, name_of_first()); return C::continue_void();
    case 16:  // unload_font
      box.font_id = 0;
      fonts.clear_caches();
      bump_change_counter();
      return C::continue_void();
    case 17: {  // set_font_type
      const std::int32_t v = vm.arg(0);
      // Two views of one argument: the id is held to 0..5, the number keeps the low 16 bits. 3
      // gives id 3 and number 3; 12 gives id 5 and number 12, and get_font_type then answers 12.
      box.font_id = static_cast<std::uint16_t>(std::clamp(v, 0, 5));
      box.font_number = static_cast<std::uint16_t>(v);
      bump_change_counter();
      return C::continue_void();
    }
    case 19:  // set_font_color
      set_font_color(static_cast<std::uint32_t>(vm.arg(0)), static_cast<std::uint32_t>(vm.arg(1)));
      bump_change_counter();
      return C::continue_void();
    case 20: (void)load_font_ex(files, name_of_first()); return C::continue_void();
    case 27: {  // set_font_size
      // The size before the change is the answer, so a script can put it back later. 4 is stored
      // as 8 and 200 as 128.
      const auto before = static_cast<std::int32_t>(box.font_size);
      box.font_size = static_cast<std::uint32_t>(std::clamp(vm.arg(0), 8, 128));
      bump_change_counter();
      return C::return_value(before);
    }
    case 28: return C::return_value(static_cast<std::int32_t>(box.font_size));  // get_font_size
    case 29: return C::return_value(box.font_id <= 4 ? box.font_id : box.font_number);  // get_font_type
    case 30: {  // set_font_effect
      // No argument means effect 0, while a value outside 0..3 means effect 1, so the cast sees
      // only 0 to 3.
      const std::int32_t v = vm.argc() == 0 ? 0 : vm.arg(0);
      box.effect = static_cast<text::TextEffect>(v >= 0 && v <= 3 ? v : 1);
      bump_change_counter();
      return C::continue_void();
    }
    case 31: return C::return_value(static_cast<std::int32_t>(box.effect));  // get_font_effect
    case 55: {  // get_font_color
      const text::ColorRgba c = vm.arg(0) == 0 ? box.dialogue_color : box.dialogue_bk_color;
      return C::return_value(static_cast<std::int32_t>(text_ui::to_script_color(c)));
    }
    default: return std::nullopt;
  }
}

}  // namespace quibrel
