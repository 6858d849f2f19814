/*
 * Compares and normalises names byte by byte, changing only ASCII letters, so the result does not
 * depend on the locale and UTF-8 sequences pass through unchanged. Comparison and normalisation
 * share the same case folding.
 */
#include "quibrel-core/path.h"

namespace quibrel {

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) noexcept {
  // The size test must come first, because the unsigned subtraction would wrap for a longer
  // suffix. An empty suffix matches.
  return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

static bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result points into the caller's text and lives no longer than it.
std::string_view trim_ascii(std::string_view s) noexcept {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string normalize_path(std::string_view name) {
  std::string s(trim_ascii(name));
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  std::size_t start = 0;
  while (s.compare(start, 2, "./") == 0) start += 2;
  while (start < s.size() && s[start] == '/') ++start;
  s.erase(0, start);
  for (char& c : s) c = ascii_lower(c);
  return s;
}

}  // namespace quibrel
