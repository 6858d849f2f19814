// Settings by key (slot 28): a key and a value as texts, turned into one of the instance's
// operations. The values are read like the string values of the launch options.
#include <charconv>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quibrel-capi/options.h"
#include "quibrel-capi/runtime.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-text/font_files.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::capi {
namespace {

// Several keys can lead to one value here. A new enumerator needs a row in kSettingKeys to be
// reachable and a case in set_setting; without the case the call ends at the final kPluginOk and
// changes nothing.
enum class Setting {
  MusicVolume,
  SoundVolume,
  VoiceVolume,
  SkipUnread,
  MouseMode,
  MuteAudio,
  TextScale,
  TextLayoutTracking,
  CustomFontPath,
  CustomFontPolicy,
  TranslationFontPath,
  TranslationFontsDir,
};

struct SettingKey {
  std::string_view key;
  Setting setting;
};

// Compared byte for byte.
constexpr SettingKey kSettingKeys[] = {
    {"bgm_volume", Setting::MusicVolume},
    {"music_volume", Setting::MusicVolume},
    {"se_volume", Setting::SoundVolume},
    {"sound_volume", Setting::SoundVolume},
    {"voice_volume", Setting::VoiceVolume},
    {"skip_unread", Setting::SkipUnread},
    {"skip_unseen", Setting::SkipUnread},
    {"mouse_mode", Setting::MouseMode},
    {"virtual_mouse", Setting::MouseMode},
    {"mute_audio", Setting::MuteAudio},
    {"text_scale", Setting::TextScale},
    {"text_layout_tracking", Setting::TextLayoutTracking},
    {"custom_font_path", Setting::CustomFontPath},
    {"custom_font_policy", Setting::CustomFontPolicy},
    {"font_path", Setting::TranslationFontPath},
    {"translation_font_path", Setting::TranslationFontPath},
    {"translation_fonts_dir", Setting::TranslationFontsDir},
};

// Neither case nor white space is forgiven: "BGM_VOLUME" and " bgm_volume" both give no setting.
std::optional<Setting> find_setting(std::string_view key) {
  for (const SettingKey& k : kSettingKeys) {
    if (k.key.size() == key.size() && k.key == key) return k.setting;
  }
  return std::nullopt;
}

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters pass through and the result
// does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// +1 or -1 by the mouse-mode words, else by the number; none for any other text.
std::optional<std::int32_t> mouse_mode_value(const std::string& value) {
  // The words are tried before the number, trimmed and in lower case: " ON " becomes "on" and
  // gives 1, while "auto" counts as -1.
  const std::string word = ascii_lower(text::trim_white_space(value));
  if (word == "1" || word == "on" || word == "yes" || word == "true") return 1;
  if (word == "0" || word == "-1" || word == "no" || word == "off" || word == "auto" || word == "false") return -1;
  const std::optional<std::int64_t> n = option_i64(nlohmann::json(value));
  if (!n) return std::nullopt;
  // Only the sign of the number counts: 5 gives 1, and both 0 and -7 give -1.
  return *n > 0 ? 1 : -1;
}

// A 32-bit float in decimal syntax, with an optional sign; the words for infinity and
// not-a-number are numbers too.
std::optional<float> float_value(std::string_view text) {
  // from_chars takes a leading minus but no plus, so one plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  float f = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), f, std::chars_format::general);
  // The whole text has to be used up: "1.5x" stops at the x and gives none, and so does text with
  // no number at its start.
  if (end != text.data() + text.size()) return std::nullopt;
  // Out of range: the nearest infinity or zero, as a decimal parse rounds it.
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves f untouched when the value is out of range, so the text is read again as a
    // double. The std::string supplies the NUL that strtod needs and a view does not promise.
    const double d = std::strtod(std::string(text).c_str(), nullptr);
    return static_cast<float>(d);
  }
  if (ec != std::errc()) return std::nullopt;
  return f;
}

bool names_regular_file(const std::string& path) { return text::is_regular_file(path); }

// The engine's mute follows the handle's mute flag and the suspension together.
void apply_silence(PluginHandle& h) noexcept {
  // Both flags are read each time, so clearing the mute while the handle is suspended leaves the
  // engine silent.
  const bool silent = h.audio_muted.load(std::memory_order_relaxed) || h.suspended.load(std::memory_order_relaxed);
  if (h.runtime) h.runtime->engine().set_audio_muted(silent);
}

}  // namespace

// The result depends on the setting. A volume, skip, mouse or mute value that cannot be read gives
// kPluginOk and changes nothing, while an unreadable text_scale or text_layout_tracking gives
// kPluginError.
std::int32_t set_setting(PluginHandle* h, const char* key_text, const char* value_text) {
  if (h == nullptr || key_text == nullptr) return kPluginError;
  const std::string key = sanitize_utf8(key_text);
  if (key.empty()) return kPluginError;
  // A NULL value counts as an empty text, so a NULL custom_font_path acts like "".
  const std::string value = value_text != nullptr ? sanitize_utf8(value_text) : std::string();
  // The option readers take a JSON value. The text is wrapped as a JSON string, not parsed, so "1"
  // reaches them as a string and not as a number.
  const nlohmann::json as_json = value;
  const std::optional<Setting> setting = find_setting(key);
  // An unknown key is accepted and ignored; only a NULL or empty key is an error.
  if (!setting) return kPluginOk;
  // Null when the handle has no runtime. The pointer is passed on as it is;
  // set_text_layout_tracking, for one, answers null with kPluginError.
  EngineRuntime* rt = h->runtime.get();
  const std::string trimmed(text::trim_white_space(value));

  // Codes 14, 15 and 16 are the ones apply_option_commands sends for the same volumes at creation,
  // so the two places must change together.
  auto volume = [&](std::int32_t code) {
    const std::optional<std::uint8_t> v = option_volume(as_json);
    return v ? EngineRuntime::command(rt, code, *v) : kPluginOk;
  };
  switch (*setting) {
    case Setting::MusicVolume: return volume(14);
    case Setting::SoundVolume: return volume(15);
    case Setting::VoiceVolume: return volume(16);
    case Setting::SkipUnread: {
      const std::optional<bool> on = option_bool(as_json);
      return on ? EngineRuntime::command(rt, 20, *on ? 1 : 0) : kPluginOk;
    }
    case Setting::MouseMode: {
      const std::optional<std::int32_t> mode = mouse_mode_value(value);
      return mode ? EngineRuntime::command(rt, 21, *mode) : kPluginOk;
    }
    case Setting::MuteAudio: {
      const std::optional<bool> on = option_bool(as_json);
      if (!on) return kPluginOk;
      // Stored before apply_silence, which reads the flag back. Without a runtime the flag is
      // still kept and the result is kPluginOk.
      h->audio_muted.store(*on, std::memory_order_relaxed);
      apply_silence(*h);
      return kPluginOk;
    }
    case Setting::TextScale: {
      // The trimmed text is used because float_value accepts no white space around the number.
      const std::optional<float> scale = float_value(trimmed);
      return scale ? EngineRuntime::set_text_scale(rt, *scale) : kPluginError;
    }
    case Setting::TextLayoutTracking: {
      const std::optional<bool> on = option_bool(as_json);
      return on ? EngineRuntime::set_text_layout_tracking(rt, *on) : kPluginError;
    }
    case Setting::CustomFontPath:
      // A NUL inside the path would end c_str() early, and the file checked could then differ from
      // the one passed on.
      if (trimmed.find('\0') != std::string::npos) return kPluginError;
      // An empty value is passed as nullptr and has to be handled before the file check, since it
      // names no file.
      if (trimmed.empty()) return EngineRuntime::set_custom_font(rt, nullptr);
      if (!names_regular_file(trimmed)) return kPluginError;  // no text: refused here, not by the font code
      return EngineRuntime::set_custom_font(rt, trimmed.c_str());
    case Setting::CustomFontPolicy:
      if (trimmed.find('\0') != std::string::npos) return kPluginError;
      return EngineRuntime::set_custom_font_policy(rt, trimmed.c_str());
    case Setting::TranslationFontPath:
      if (!trimmed.empty()) {
        const std::filesystem::path path(trimmed);
        // Only the folder is used: "/data/fonts/a.ttf" passes on "/data/fonts". A bare "/" has no
        // relative part and is skipped. The result of the call is dropped, so this key answers
        // kPluginOk either way.
        if (path.has_relative_path()) EngineRuntime::set_translation_fonts_dir(rt, path.parent_path().string());
      }
      return kPluginOk;
    case Setting::TranslationFontsDir:
      if (!trimmed.empty()) EngineRuntime::set_translation_fonts_dir(rt, trimmed);
      return kPluginOk;
  }
  return kPluginOk;
}

}  // namespace quibrel::capi
