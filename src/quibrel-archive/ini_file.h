// The game's INI files: sections of key=value lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quibrel {

class IniFile {
 public:
  // Never fails. `alternative_order` selects the decoding order of the alternative INI
  // (strict cp932, else UTF-8); clear means strict UTF-8, else cp932. A UTF-8 BOM always wins.
  static IniFile parse(std::span<const std::uint8_t> bytes, bool alternative_order);
  static IniFile parse(std::string_view bytes, bool alternative_order);

  // Section and key compare ASCII case-insensitively; keys before any section are in "".
  std::optional<std::string> get(std::string_view section, std::string_view key) const;

  bool empty() const noexcept { return sections_.empty(); }
  // Lower-cased section -> lower-cased key -> value.
  const std::map<std::string, std::map<std::string, std::string>>& sections() const noexcept {
    return sections_;
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

}  // namespace quibrel
