/*
 * Implements the engine's timing, click, clock, system-button and settings syscalls, and ties
 * handlers to syscall ids. system_syscall chooses by number, while the other handlers are found by
 * name through core_handler_names and bound to the ids of one era by bind_core_handlers. A handler
 * that has to wait rewinds and yields, so the same call runs again later; whatever it must
 * remember between runs lives in e.run. Changed settings go into save.system and mark it dirty.
 */
#include "quibrel-engine/syscalls/core_groups.h"

#include <fmt/format.h>

#include <algorithm>

#include "quibrel-engine/engine.h"
#include "quibrel-engine/syscalls/service_groups.h"

namespace quibrel {
namespace {

using C = SyscallControl;

Result<SyscallControl> void_result() { return C::continue_void(); }

}  // namespace

// Returns nullopt for a number it does not handle, which differs from a handled call that returns
// no value. The font calls are tried first and so take precedence over the cases below.
std::optional<Result<SyscallControl>> system_syscall(QuibrelEngine& e, VmContext& vm) {
  if (auto font = e.text_ui.font_syscall(vm, e.game_files.get())) return Result<SyscallControl>(*font);
  SaveState& save = e.save;
  switch (vm.number()) {
    case 0x04:  // the auto-mode speed
      e.auto_speed = std::clamp(vm.arg(0), 0, 100);
      // The clamped value is stored, and start_game reads it back from offset 32.
      save.system.set_settings_i32_at_32(e.auto_speed);
      save.system_dirty = true;
      return void_result();
    case 0x06:
      save.system.set_settings_i32_at_8(vm.arg(0));
      save.system_dirty = true;
      return void_result();
    case 0x08:  // the screen-effects switch
      // A call without arguments switches the effects off.
      e.effects_on = vm.argc() >= 1 && vm.arg(0) != 0;
      save.system.set_settings_i32_at_16(e.effects_on ? 1 : 0);
      save.system_dirty = true;
      return void_result();
    case 0x09: return Result<SyscallControl>(C::return_value(save.system.settings_i32(8)));
    case 0x0b: return Result<SyscallControl>(C::return_value(e.effects_on ? 1 : 0));
    case 0x2d:  // set_allmosaicthumbnail
      save.all_mosaic_thumbnail = vm.arg(0) != 0;
      return void_result();
    case 0x30: {  // set_cursor
      const std::string name = vm.texts().get(vm.arg(0), vm.string_regs()).text;
      std::optional<std::pair<std::int32_t, std::int32_t>> hotspot;
      // A hotspot of (0, 0) counts as none given: set_cursor then gets an empty optional, as it
      // does with fewer than three arguments.
      if (vm.argc() >= 3 && (vm.arg(1) != 0 || vm.arg(2) != 0)) hotspot = std::make_pair(vm.arg(1), vm.arg(2));
      e.set_cursor(name, hotspot);
      return void_result();
    }
    case 52:  // clears the VM's history-skip flag
      vm.history_skip() = 0;
      return void_result();
    case 57:  // history_skip
      vm.history_skip() = 1;
      e.history_skip = true;
      return void_result();
    case 58:
      vm.history_skip() = 0;
      e.history_skip = false;
      return void_result();
    default: return std::nullopt;
  }
}

// The first run stores the start and target, and later runs only compare. With an argument of 500
// at clock 1000, a run at 1490 yields again and one at 1510 ends the wait. Without skipping, even
// a wait of 0 yields once.
Result<SyscallControl> wait_time(QuibrelEngine& e, VmContext& vm) {
  WaitTimers& t = e.run.timers;
  if (!t.timed_start) {
    t.timed_start = e.clock_ms;
    t.timed_target = static_cast<std::uint32_t>(std::max(vm.arg(0), 0));
    if (!e.run.skip_flag) return C::rewind_and_yield(WaitKind::timer_ms(t.timed_target));
  }
  if (e.run.skip_flag || e.clock_ms - *t.timed_start >= t.timed_target) {
    // Without this reset the next wait_time would take the old start for its own and ignore its
    // argument.
    t.timed_start.reset();
    return C::continue_void();
  }
  return C::rewind_and_yield(WaitKind::timer_ms(t.timed_target));
}

Result<SyscallControl> wait_click(QuibrelEngine& e, VmContext&) {
  if ((e.edges.advance_pressed() && !e.run.press_consumed) || e.run.skip_flag) {
    // Marks the press as used, so a second wait_click in the same frame does not end on it too,
    // unless skipping is on.
    e.run.press_consumed = true;
    e.waiting = false;
    return C::continue_void();
  }
  e.waiting = true;
  return C::rewind_and_yield(WaitKind::key_or_click());
}

Result<SyscallControl> sync_mark(QuibrelEngine& e, VmContext&) {
  auto& st = e.run.timers.sync_times;
  // Drops the oldest mark when the list is full, which keeps its length bounded.
  if (st.size() >= kMaxSyncTimes) st.pop_front();
  st.push_back(e.clock_ms);
  return C::continue_void();
}

// Waits until the given time has passed since the newest mark, not since the call. After a mark at
// 2000, waits of 300 and then 500 end at 2300 and 2500, because the mark is not removed. With no
// mark, time counts from clock 0.
Result<SyscallControl> sync_wait(QuibrelEngine& e, VmContext& vm) {
  auto& t = e.run.timers;
  const std::uint64_t since = t.sync_times.empty() ? 0 : t.sync_times.back();
  const std::uint64_t ms = static_cast<std::uint64_t>(std::max(vm.arg(0), 0));
  if (e.clock_ms - since >= ms || e.run.skip_flag) {
    t.sync_wait_active = false;
    return C::continue_void();
  }
  t.sync_wait_active = true;
  return C::rewind_and_yield(WaitKind::timer_ms(static_cast<std::uint32_t>(ms)));
}

// Removes the newest mark, so the one before it becomes the base of sync_wait; with no marks it
// does nothing.
Result<SyscallControl> sync_release(QuibrelEngine& e, VmContext&) {
  if (!e.run.timers.sync_times.empty()) e.run.timers.sync_times.pop_back();
  return C::continue_void();
}

Result<SyscallControl> get_clock(QuibrelEngine& e, VmContext&) {
  // Keeps the low 32 bits, so the result turns negative once the clock reaches 2147483648 ms,
  // after nearly 25 days.
  return C::return_value(static_cast<std::int32_t>(static_cast<std::uint32_t>(e.clock_ms)));
}

Result<SyscallControl> sysbtn_set(QuibrelEngine& e, VmContext& vm) {
  // Indices outside 0 to 30 are ignored. Setting a button again replaces its value and enables it.
  if (vm.arg(0) >= 0 && vm.arg(0) < 31) e.run.system_buttons[static_cast<std::uint32_t>(vm.arg(0))] = {vm.arg(1), true};
  return C::continue_void();
}

Result<SyscallControl> sysbtn_enable(QuibrelEngine& e, VmContext& vm) {
  // A negative index becomes a large key that sysbtn_set never stores, so nothing is found and
  // nothing changes.
  auto it = e.run.system_buttons.find(static_cast<std::uint32_t>(vm.arg(0)));
  if (it != e.run.system_buttons.end()) it->second.enabled = vm.arg(1) != 0;
  return C::continue_void();
}

Result<SyscallControl> sysbtn_clear(QuibrelEngine& e, VmContext& vm) {
  if (vm.argc() == 0) e.run.system_buttons.clear();
  else e.run.system_buttons.erase(static_cast<std::uint32_t>(vm.arg(0)));
  return C::continue_void();
}

namespace {

Result<SyscallControl> auto_get_time(QuibrelEngine& e, VmContext&) {
  return C::return_value(e.save.system.settings_i32(32));
}
Result<SyscallControl> set_hide_cursor_time(QuibrelEngine& e, VmContext& vm) {
  e.save.system.set_settings_i32_at_36(std::max(vm.arg(0), 0));
  e.save.system_dirty = true;
  return C::continue_void();
}
Result<SyscallControl> get_hide_cursor_time(QuibrelEngine& e, VmContext&) {
  return C::return_value(e.save.system.settings_i32(36));
}

}  // namespace

// Built once, on the first call, and shared after that. The keys are views, so each name added
// must outlive the map.
const std::map<std::string_view, CoreHandler>& core_handler_names() {
  static const std::map<std::string_view, CoreHandler> names = [] {
    std::map<std::string_view, CoreHandler> m = {
        {"wait_time", wait_time},         {"wait_click", wait_click},
        {"sync_mark", sync_mark},         {"sync_wait", sync_wait},
        {"sync_release", sync_release},   {"get_clock", get_clock},
        {"sysbtn_set", sysbtn_set},       {"sysbtn_enable", sysbtn_enable},
        {"sysbtn_clear", sysbtn_clear},   {"auto_get_time", auto_get_time},
        {"set_hide_cursor_time", set_hide_cursor_time}, {"get_hide_cursor_time", get_hide_cursor_time},
    };
    add_utility_handlers(m);
    add_math_handlers(m);
    add_debug_handlers(m);
    return m;
  }();
  return names;
}

std::map<SyscallId, CoreHandler> bind_core_handlers(const SyscallBindings& b) {
  std::map<SyscallId, CoreHandler> out;
  for (const auto& [name, fn] : core_handler_names()) {
    // A name without an id in this era is left out, so its handler stays unbound.
    if (auto id = b.id_of(name)) out.emplace(*id, fn);
  }
  return out;
}

// Either all rows are added or none: the insertion comes after the last check. They take effect
// when the bindings are next built, which start_game does.
Status QuibrelEngine::add_syscall_rows(std::string_view csv) {
  QBR_ASSIGN(std::vector<CatalogueRow> rows, parse_catalogue_rows(csv));
  const auto& handlers = core_handler_names();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CatalogueRow& r = rows[i];
    auto refuse = [&](std::string_view why) {
      return CoreError::invalid_config(fmt::format("syscall rows, line {}: {}", r.line, why));
    };
    if (!handlers.contains(r.name)) return refuse(fmt::format("no engine handler is named '{}'", r.name));
    // An extra row may reuse a catalogue name but not a catalogue id.
    if (const SyscallInfo* s = find_syscall(r.info.id())) {
      return refuse(fmt::format("{:02x}:{:02x} is the catalogue's {}", r.info.group, r.info.number, s->name));
    }
    auto same = [&](const CatalogueRow& o) { return o.name == r.name || o.info.id() == r.info.id(); };
    if (std::any_of(extra_syscall_rows.begin(), extra_syscall_rows.end(), same) ||
        std::any_of(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(i), same)) {
      return refuse(fmt::format("'{}' or {:02x}:{:02x} is given twice", r.name, r.info.group, r.info.number));
    }
  }
  extra_syscall_rows.insert(extra_syscall_rows.end(), rows.begin(), rows.end());
  return ok();
}

}  // namespace quibrel
