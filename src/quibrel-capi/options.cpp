/*
 * Turns a JSON text of launch settings into typed options and tolerates values written in another
 * JSON type, such as a number inside a string. parse_launch_options looks up its keys with pick
 * and hands the values to converters for volumes, flags, integers, encodings and trimmed texts.
 * Number strings are tried as a plain integer first and as a decimal float second. A converter
 * that cannot read a value returns an empty result, so one bad field does not stop the others.
 * Text that is not a JSON object yields the default options instead of an error.
 */
#include "quibrel-capi/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "quibrel-core/path.h"
#include "quibrel-core/rounding.h"

namespace quibrel::capi {
namespace {

using nlohmann::json;

// "+12", "-3", "7": optional sign, one or more digits, fits i64.
std::optional<std::int64_t> integer_text(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::string_view digits = t;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // The loop sees the text after one sign, so "+-3" is refused here although from_chars, given
  // "-3", would take it.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  // from_chars accepts a leading '-' but not a leading '+', so only the plus is skipped.
  const char* first = t.data() + (t[0] == '+' ? 1 : 0);
  const auto [p, ec] = std::from_chars(first, t.data() + t.size(), v);
  // A number too large for i64 also ends here as nullopt; callers then try it as a float.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// Standard decimal float syntax; nullopt unless the whole text parses to a finite value.
std::optional<double> float_text(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const std::string s(t);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The end check refuses trailing text such as "5px", and the finite check refuses an overflow
  // such as "1e999", which strtod returns as infinity.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  // strtod also takes hex floats and "inf"/"nan"; only decimal digits, sign, '.', 'e' are allowed.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
  }
  return v;
}

std::uint8_t clamp_volume(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 100)); }

std::optional<std::string> trimmed_text(const json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string t(trim_ascii(v.get_ref<const std::string&>()));
  if (t.empty()) return std::nullopt;
  return t;
}

// The first key when present, else the second.
const json* pick(const json& obj, const char* first, const char* second) {
  // Presence decides, not usability: with {"encoding": null, "text_encoding": "gbk"} the null is
  // returned and the second key is not consulted.
  if (auto it = obj.find(first); it != obj.end()) return &*it;
  if (second) {
    if (auto it = obj.find(second); it != obj.end()) return &*it;
  }
  return nullptr;
}

}  // namespace

std::optional<std::uint8_t> option_volume(const json& v) {
  if (v.is_number_integer()) {
    // is_number_integer is also true for unsigned values, and the parser stores non-negative
    // integers as unsigned. They must be split off here, before the signed read below.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return clamp_volume(round_sat<std::int64_t>(static_cast<double>(u)));
      }
      return clamp_volume(static_cast<std::int64_t>(u));
    }
    const auto i = v.get<std::int64_t>();
    return i < 0 ? std::uint8_t{0} : clamp_volume(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // A fraction below 1 is a share of full volume: 0.5 becomes 50. From 1 upwards the number is
    // already a percentage, so 35.0 stays 35.
    if (d >= 0 && d < 1) d *= 100;
    return clamp_volume(round_sat<std::int64_t>(d));
  }
  if (v.is_string()) {
    const std::string_view t = trim_ascii(v.get_ref<const std::string&>());
    // Whole numbers are taken as percentages before the fraction rule is reached, so "1" means 1
    // and not 100.
    if (auto i = integer_text(t)) return clamp_volume(*i);
    auto d = float_text(t);
    if (!d) return std::nullopt;
    // The decimal point marks a share: "0.5" gives 50 and "1.0" gives 100, while "35.5" is above 1
    // and is only rounded.
    if (*d >= 0 && *d <= 1 && t.find('.') != std::string_view::npos && (t.size() < 3 || t.substr(0, 3) != "100")) {
      *d *= 100;
    }
    return clamp_volume(round_sat<std::int64_t>(*d));
  }
  return std::nullopt;
}

std::optional<bool> option_bool(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Any non-zero integer counts as true, negative ones included. JSON floats match no branch and
  // give nullopt, and among strings only the listed words count, so "2" is unreadable although the
  // number 2 is true.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return u != 0;
    }
    return v.get<std::int64_t>() != 0;
  }
  if (v.is_string()) {
    const std::string t = ascii_lowercase(trim_ascii(v.get_ref<const std::string&>()));
    if (t == "1" || t == "on" || t == "yes" || t == "true") return true;
    if (t == "0" || t == "no" || t == "off" || t == "false") return false;
  }
  return std::nullopt;
}

std::optional<std::int64_t> option_i64(const json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return round_sat<std::int64_t>(static_cast<double>(u));
      }
      return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return round_sat<std::int64_t>(d);
  }
  if (v.is_string()) {
    const std::string_view t = trim_ascii(v.get_ref<const std::string&>());
    // "640" is read exactly as an integer; "640.0" fails there and goes through float_text and
    // rounding.
    if (auto i = integer_text(t)) return i;
    if (auto d = float_text(t)) return round_sat<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::int32_t encoding_choice_from_name(std::string_view name) {
  // Names are compared whole after trimming and lowercasing, so " Shift_JIS " gives 1, but
  // "sjis-win" matches no row and gives 0.
  const std::string n = ascii_lowercase(trim_ascii(name));
  struct Row {
    std::int32_t choice;
    std::initializer_list<std::string_view> names;
  };
  static const Row kRows[] = {
      {1, {"sjis", "cp932", "ms932", "shiftjis", "shift_jis", "shift-jis"}},
      {2, {"gbk", "cp936", "gb2312", "gb18030"}},
      {3, {"big5", "cp950"}},
      {4, {"utf8", "utf-8"}},
      {5, {"cp949", "euckr", "ms949", "euc-kr", "euc_kr", "korean"}},
      {6, {"cp1251", "win1251", "russian", "cyrillic", "windows-1251", "windows_1251"}},
  };
  for (const Row& r : kRows) {
    for (std::string_view s : r.names) {
      if (n == s) return r.choice;
    }
  }
  return 0;  // "auto", "default", "automatic", empty and unknown names
}

LaunchOptions parse_launch_options(std::string_view text) {
  LaunchOptions o;
  json doc;
  try {
    // The parser refuses trailing characters other than white space (blank, tab, CR, LF).
    doc = json::parse(text.begin(), text.end());
  } catch (const json::exception&) {
    return o;
  }
  if (!doc.is_object()) return o;

  auto side = [&](const char* key) -> std::optional<std::int32_t> {
    const json* v = pick(doc, key, nullptr);
    if (!v) return std::nullopt;
    auto i = option_i64(*v);
    // The range test comes before the narrowing cast. A side that is 0, negative, too large or
    // unreadable is treated as absent, and the other side keeps its value.
    if (!i || *i < 1 || *i > kMaxOptionFrameSide) return std::nullopt;
    return static_cast<std::int32_t>(*i);
  };
  o.width = side("width");
  o.height = side("height");

  if (const json* v = pick(doc, "encoding", "text_encoding")) {
    if (v->is_string()) {
      o.encoding_choice = encoding_choice_from_name(v->get_ref<const std::string&>());
    } else if (v->is_number_unsigned()) {  // a non-negative JSON integer
      const auto u = v->get<std::uint64_t>();
      // Numbers above 6 leave the default in place. A digit inside a string goes to the name
      // lookup instead, so "3" gives 0 while 3 gives 3.
      if (u <= 6) o.encoding_choice = static_cast<std::int32_t>(u);
    }
  }
  if (const json* v = pick(doc, "skip_unread", "skip_unseen")) o.skip_unread = option_bool(*v).value_or(false);
  if (const json* v = pick(doc, "seed", nullptr)) {
    // Only a non-negative JSON integer is taken, with its full 64 bits; -1, 5.0 and "5" leave the
    // seed unchanged.
    if (v->is_number_unsigned()) o.seed = v->get<std::uint64_t>();
  }
  if (const json* v = pick(doc, "mouse_mode", "virtual_mouse")) {
    if (v->is_boolean()) {
      o.mouse_mode = v->get<bool>() ? 1 : -1;
    } else if (auto i = option_i64(*v)) {
      // The integer reading goes before the flag reading, so the sign decides: 2 gives 1, while 0
      // and -2 give -1. Words such as "on" fail as integers and are resolved by option_bool below.
      // If nothing matches, mouse_mode keeps its default.
      o.mouse_mode = *i > 0 ? 1 : -1;
    } else if (auto b = option_bool(*v)) {
      o.mouse_mode = *b ? 1 : -1;
    }
  }
  if (const json* v = pick(doc, "bgm_volume", nullptr)) o.bgm_volume = option_volume(*v);
  if (const json* v = pick(doc, "se_volume", nullptr)) o.se_volume = option_volume(*v);
  if (const json* v = pick(doc, "voice_volume", nullptr)) o.voice_volume = option_volume(*v);
  if (const json* v = pick(doc, "translation_font_path", nullptr)) o.translation_font_path = trimmed_text(*v);
  if (const json* v = pick(doc, "translation_fonts_dir", nullptr)) o.translation_fonts_dir = trimmed_text(*v);
  if (const json* v = pick(doc, "custom_font_path", nullptr)) o.custom_font_path = trimmed_text(*v);
  if (const json* v = pick(doc, "custom_font_policy", nullptr)) o.custom_font_policy = trimmed_text(*v);
  if (const json* v = pick(doc, "system_fallback_fonts", nullptr); v && v->is_array()) {
    for (const json& e : *v) {
      // Entries that are not strings or are blank are skipped; the rest keep their order, and
      // duplicates stay.
      if (auto t = trimmed_text(e)) o.system_fallback_fonts.push_back(std::move(*t));
    }
  }
  return o;
}

}  // namespace quibrel::capi
