// Asset-name normalisation and ASCII case-insensitive name comparison.
#pragma once

#include <string>
#include <string_view>

namespace quibrel {

// Trim white space, '\' -> '/', drop leading "./" sequences then leading '/', ASCII lower-case.
// Repeated '/' inside are kept. Never fails.
std::string normalize_path(std::string_view name);

char ascii_lower(char c) noexcept;
char ascii_upper(char c) noexcept;
std::string ascii_lowercase(std::string_view s);
std::string ascii_uppercase(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;
bool ascii_iends_with(std::string_view s, std::string_view suffix) noexcept;
bool ascii_istarts_with(std::string_view s, std::string_view prefix) noexcept;
// Trims ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim_ascii(std::string_view s) noexcept;

}  // namespace quibrel
