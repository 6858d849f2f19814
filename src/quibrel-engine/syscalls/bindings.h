// The catalogue name -> (group, number) map, built when the VM is built. Handlers of the groups
// whose numbers no Part gives are bound through it, never by guessed numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-script/syscall_catalogue.h"

namespace quibrel {

// A row in the format of the catalogue data file (syscall_catalogue.csv), read at run time: the
// extra rows that tests and quibrel-tool run-engine add for one run. The product never reads any.
struct CatalogueRow {
  std::string name;
  SyscallInfo info{};  // info.name is left empty; name holds it
  std::size_t line = 0;  // in the text it came from
};

// The header line first ('#' lines and blank lines are skipped), then one row per line: group and
// number in hex (at most 0xff), a name of letters, digits and '_', the first era, the four counts
// ('-', '?' or 0..255), returns_value 0 or 1, and an optional remark. Fields are not quoted.
// InvalidConfig "line N: ..." for the first malformed line, or for a row whose id repeats.
Result<std::vector<CatalogueRow>> parse_catalogue_rows(std::string_view text);

class SyscallBindings {
 public:
  // Every name the catalogue gives exactly one entry, existing in the era; then the extra rows
  // that exist in the era.
  static SyscallBindings build(ScriptEra era, std::span<const CatalogueRow> extra = {});
  std::optional<SyscallId> id_of(std::string_view name) const;
  // Whether the row of the id (an extra row first, else the catalogue's) says that a Continue(v)
  // result reaches the script; false for an id no row gives.
  bool returns_value(SyscallId id) const noexcept;
  std::size_t size() const noexcept { return by_name_.size(); }

 private:
  std::map<std::string, SyscallId, std::less<>> by_name_;
  std::map<SyscallId, bool> extra_returns_;
};

}  // namespace quibrel
