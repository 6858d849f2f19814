// The handlers of the utility group (0x12), the math group and the debug group, by name. They are
// bound where the catalogue (or a run's extra rows) names them.
#pragma once

#include <map>
#include <optional>
#include <string_view>

#include "quibrel-engine/syscalls/core_groups.h"

namespace quibrel {

// Adds the handlers under their names.
void add_utility_handlers(std::map<std::string_view, CoreHandler>& names);
void add_math_handlers(std::map<std::string_view, CoreHandler>& names);
void add_debug_handlers(std::map<std::string_view, CoreHandler>& names);

// The debug group is the group debug_print is bound into. A number of it that no handler serves
// answers ContinueVoid, or Continue(0) when its catalogue row returns a value, and is not recorded;
// nullopt for a call outside the debug group.
std::optional<SyscallControl> debug_group_answer(const QuibrelEngine& e, const VmContext& vm);

}  // namespace quibrel
