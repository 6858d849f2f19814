#include "quibrel-engine/report/scrub.h"

#include <algorithm>

#include "quibrel-core/text_encoding.h"
#include "quibrel-engine/engine.h"

namespace quibrel {
namespace {

constexpr std::string_view kPathEnds = "\"')],;";

std::uint8_t byte_at(std::string_view s, std::size_t i) noexcept { return static_cast<std::uint8_t>(s[i]); }

// One path token starting at `from`: up to white space, a delimiter or the end.
std::size_t token_end(std::string_view s, std::size_t from) noexcept {
  std::size_t i = from;
  while (i < s.size() && white_space_at(s, i) == 0 && kPathEnds.find(s[i]) == std::string_view::npos) ++i;
  return i;
}

// Every occurrence of `root` (left to right, without overlaps) becomes `tag`.
void replace_root(std::string& s, std::string_view root, std::string_view tag) {
  if (root.size() < 2 || root.front() != '/') return;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = s.find(root); at != std::string::npos; at = s.find(root, from)) {
    if (out.empty()) out.reserve(s.size());
    out.append(s, from, at - from).append(tag);
    from = at + root.size();
  }
  if (from == 0) return;
  out.append(s, from, std::string::npos);
  s = std::move(out);
}

}  // namespace

std::size_t white_space_at(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size()) return 0;
  const std::uint8_t b = byte_at(s, i);
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  const std::size_t left = s.size() - i;
  if (b == 0xC2 && left >= 2) {
    const std::uint8_t c = byte_at(s, i + 1);
    return c == 0x85 || c == 0xA0 ? 2 : 0;
  }
  if (left < 3) return 0;
  const std::uint8_t c = byte_at(s, i + 1);
  const std::uint8_t d = byte_at(s, i + 2);
  if (b == 0xE1) return c == 0x9A && d == 0x80 ? 3 : 0;                          // U+1680
  if (b == 0xE3) return c == 0x80 && d == 0x80 ? 3 : 0;                          // U+3000
  if (b != 0xE2) return 0;
  if (c == 0x80) return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
  return c == 0x81 && d == 0x9F ? 3 : 0;                                         // U+205F
}

std::string_view trim_white_space(std::string_view s) noexcept {
  for (std::size_t n = white_space_at(s, 0); n != 0; n = white_space_at(s, 0)) s.remove_prefix(n);
  for (bool cut = true; cut && !s.empty();) {
    cut = false;
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
      if (white_space_at(s, s.size() - k) == k) {
        s.remove_suffix(k);
        cut = true;
        break;
      }
    }
  }
  return s;
}

std::string redact_user_paths(std::string_view text) {
  std::string s(text);
  for (const std::string_view prefix : kHomePrefixes) {
    // The replacement holds no prefix and ends where a delimiter or the end stands, so nothing
    // before it can match again: the search goes on from where it stood.
    for (std::size_t at = s.find(prefix); at != std::string::npos; at = s.find(prefix, at)) {
      const std::size_t end = token_end(s, at);
      const std::string_view token = std::string_view(s).substr(at, end - at);
      const std::size_t sep = token.find_last_of("/\\");
      std::string_view last = token.substr(sep + 1);
      if (last.empty()) last = "file";
      std::string replacement = "<path>/";
      replacement.append(last);
      s.replace(at, end - at, replacement);
    }
  }
  return s;
}

RootScrubber::RootScrubber(std::string_view game_root, std::string_view save_root,
                           std::optional<std::string_view> cache_root)
    : game_(sanitize_utf8(game_root)), save_(sanitize_utf8(save_root)) {
  if (cache_root) cache_ = sanitize_utf8(*cache_root);
}

RootScrubber::RootScrubber(const EngineRoots& roots)
    : RootScrubber(roots.game.native(), roots.save.native(),
                   roots.cache ? std::optional<std::string_view>(roots.cache->native()) : std::nullopt) {}

std::string RootScrubber::operator()(std::string_view text) const {
  std::string s(text);
  replace_root(s, game_, kGameRootTag);
  replace_root(s, save_, kSaveRootTag);
  if (cache_) replace_root(s, *cache_, kCacheRootTag);
  return redact_user_paths(s);
}

std::string scrub_roots(std::string_view game_root, std::string_view save_root,
                        std::optional<std::string_view> cache_root, std::string_view text) {
  return RootScrubber(game_root, save_root, cache_root)(text);
}

std::string scrub_roots(const EngineRoots& roots, std::string_view text) { return RootScrubber(roots)(text); }

std::string scrub_roots(const QuibrelEngine& engine, std::string_view text) { return scrub_roots(engine.roots, text); }

std::string normalize_report_path(std::string_view text) {
  // The separators are turned first, so that a home folder written with '\' (or with both
  // separators) is found by its '/' prefix.
  std::string s(trim_white_space(text));
  std::replace(s.begin(), s.end(), '\\', '/');
  s = redact_user_paths(s);
  if ((!s.empty() && s.front() == '/') || (s.size() >= 2 && s[1] == ':')) {
    const std::size_t slash = s.rfind('/');
    if (slash != std::string::npos) s.erase(0, slash + 1);
  }
  return s;
}

std::string cap_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Back over at most three continuation bytes: a longer run is no character to keep whole.
  std::size_t n = max_bytes;
  while (n > 0 && max_bytes - n < 3 && (byte_at(text, n) & 0xC0) == 0x80) --n;
  if ((byte_at(text, n) & 0xC0) == 0x80) n = max_bytes;
  return std::string(text.substr(0, n));
}

}  // namespace quibrel
