/*
 * Turns the state of a script machine into the JSON pieces of a report and keeps nothing between
 * calls. vm_sections first fills in defaults, so the two summaries have their keys even without a
 * machine, then replaces them from the live state. The stacks and the syscall log are cut to a
 * fixed window, while the value areas are scanned once and the counts feed both summaries. Digests
 * cover whole areas, so a change outside the small samples can still show.
 */
#include "quibrel-engine/report/vm_sections.h"

#include <fmt/format.h>

#include "quibrel-engine/diagnostics.h"
#include "quibrel-engine/report/json_object.h"
#include "quibrel-engine/report/report_readers.h"
#include "quibrel-vm/vm.h"

namespace quibrel {
namespace {

using json = nlohmann::json;

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

json frame_object(const CallFrame& f) {
  return report::ObjectWriter().add("call_stack_base", f.call_stack_base).add("kind", f.kind).add("return_ip", f.return_ip).take();
}

// Filling an array_t first makes a call without arguments give [] and not null.
json args_array(const RecentSyscall& r) {
  json::array_t a;
  a.reserve(r.args.size());
  for (const std::int32_t v : r.args) a.emplace_back(v);
  return json(std::move(a));
}

// The last `window` entries (all when there are fewer).
template <class T>
std::span<const T> last_window(const std::vector<T>& v, std::size_t window) {
  // Both sizes are unsigned, so the test comes before the subtraction: 40 entries with a window of
  // 32 skip 8, but 5 entries would wrap to a huge offset. The span only points into v, which has
  // to outlive it.
  const std::size_t skip = v.size() > window ? v.size() - window : 0;
  return std::span<const T>(v).subspan(skip);
}

// The objects start as {} and not as null, so areas without a non-zero value still report an empty
// object.
struct Samples {
  json numbers = json::object();
  json switches = json::object();
  std::uint64_t regs_nonzero = 0;
  std::uint64_t locals_nonzero = 0;
  std::uint64_t flags_nonzero = 0;
};

// One scan: registers, then locals, then global flags; every non-zero value counts, the first 64
// of each object are sampled.
Samples sample_areas(const VmState& s) {
  Samples out;
  auto add_number = [&](const char* key, std::size_t i, std::int32_t v) {
    // All three areas share this limit in scan order: 60 non-zero registers leave room for 4
    // locals or flags, 64 leave none.
    if (out.numbers.size() < kReportSampleLimit) out.numbers[fmt::format("{}[{}]", key, i)] = v;
  };
  for (std::size_t i = 0; i < s.regs.size(); ++i) {
    if (s.regs[i] == 0) continue;
    ++out.regs_nonzero;
    add_number("reg", i, s.regs[i]);
  }
  for (std::size_t i = 0; i < s.local_vars.size(); ++i) {
    if (s.local_vars[i] == 0) continue;
    ++out.locals_nonzero;
    add_number("local", i, s.local_vars[i]);
  }
  for (std::size_t i = 0; i < s.globals.size(); ++i) {
    if (s.globals[i] == 0) continue;
    // Switches have their own limit, so flags can appear here after registers and locals have
    // filled the numbers. Flag 3 holding 5 is true here and 5 there.
    if (out.switches.size() < kReportSampleLimit) out.switches[fmt::format("flag[{}]", i)] = true;
    ++out.flags_nonzero;
    add_number("flag", i, s.globals[i]);
  }
  return out;
}

}  // namespace

// An empty area gives the offset basis itself, fnv1a64:cbf29ce484222325.
std::string area_digest(std::span<const std::int32_t> values) {
  std::uint64_t h = kFnvOffsetBasis;
  for (const std::int32_t v : values) {
    // The shifts work on the plain 32-bit pattern, so -1 gives four 0xff bytes. Taking the low
    // byte first keeps the digest the same on hosts of either byte order.
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) {
      h ^= (u >> shift) & 0xFFu;
      h *= kFnvPrime;
    }
  }
  return fmt::format("fnv1a64:{:016x}", h);
}

VmSections vm_sections(const Vm* vm, std::string_view script_path) {
  VmSections v;
  // These keys repeat the ones set at the end; a key added there has to be added here too, or it
  // is absent without a machine.
  v.data = json{{"bankDigests", json::object()},
                {"flagCount", 0},
                {"nonZeroFlagCount", 0},
                {"numericVarCount", 0},
                {"redactionPolicy", "safe_primitives_only"},
                {"sampleNumbers", json::object()},
                {"sampleSwitches", json::object()},
                {"stringVarCount", 0}};
  v.vars_summary = json{{"global_flags_nonzero", 0}, {"global_flags_total", 0}, {"local_vars_nonzero", 0},
                        {"local_vars_total", 0},     {"regs_nonzero", 0},       {"regs_total", 0},
                        {"string_vars_count", 0}};
  if (vm == nullptr) return v;
  const VmState& s = vm->state();
  const std::string script(script_path);

  v.era = std::string(script_era_name(vm->era()));
  v.pc = s.pc;
  v.steps = s.step_count;
  v.exited = s.exited;
  if (s.in_background) v.active_label = "bg_thread";

  // Each frame goes into two lists, as a script position and as the raw frame. Both use the same
  // window, so equal indexes mean the same frame.
  for (const CallFrame& f : last_window(s.call_stack, kReportStackWindow)) {
    v.call_stack_entries.push_back(
        report::ObjectWriter().add("label", nullptr).add("line", 0).add("pc", f.return_ip).add("script", script).take());
    v.call_stack.push_back(frame_object(f));
  }
  for (const CallFrame& f : last_window(s.interrupt_stack, kReportStackWindow)) {
    v.interrupt_stack.push_back(frame_object(f));
  }
  const std::size_t points = std::min(s.script_points.size(), kReportStackWindow);
  for (std::size_t i = 0; i < points; ++i) v.script_point_stack.push_back(s.script_points[i]);

  // Held in a local because last_window returns a view into it that the loop reads throughout.
  const std::vector<RecentSyscall> recent = vm->recent_syscalls();
  for (const RecentSyscall& r : last_window(recent, kReportRecentSyscalls)) {
    const std::string op = syscall_text(r.group, r.number);
    // Both entries below use it and the second moves it away, so the first has to be built before.
    json args = args_array(r);
    v.recent_ops.push_back(report::ObjectWriter()
                               .add("args", args)
                               .add("line", 0)
                               .add("op", op)
                               .add("pc", r.pc)
                               .add("script", script)
                               .add("step", r.step)
                               .take());
    v.recent_syscalls.push_back(report::ObjectWriter()
                                    .add("args", std::move(args))
                                    .add("func_id", r.number)
                                    .add("module_id", r.group)
                                    .add("pc", r.pc)
                                    .add("step", r.step)
                                    .take());
  }
  for (const ArgcOverride& o : vm->argc_overrides()) {
    v.argc_overrides.push_back(report::ObjectWriter().add("argc", o.count).add("syscall", syscall_text(o.group, o.number)).take());
  }

  v.bg_thread = json{{"active", s.bg_thread.active},
                     {"enabled", s.bg_thread.enabled},
                     {"in_bg_thread", s.in_background},
                     {"ip", s.bg_thread.ip},
                     {"label_id", s.bg_thread.label_id}};
  json pending = json::array();
  auto slots = pending_message_slots(s.message_queue.slots);
  while (auto o = slots.next()) pending.push_back(std::move(*o));
  // List elements are evaluated left to right, so the size is read before pending is moved.
  v.message_queue = json{{"handler_ip", s.message_queue.handler_ip},
                         {"handler_label", s.message_queue.handler_label},
                         {"pending_count", pending.size()},
                         {"pending_slots", std::move(pending)}};

  Samples samples = sample_areas(s);
  v.vars_summary = json{{"global_flags_nonzero", samples.flags_nonzero},
                        {"global_flags_total", s.globals.size()},
                        {"local_vars_nonzero", samples.locals_nonzero},
                        {"local_vars_total", s.local_vars.size()},
                        {"regs_nonzero", samples.regs_nonzero},
                        {"regs_total", s.regs.size()},
                        {"string_vars_count", s.string_vars.size()}};
  // Strings appear as a count only. temp_arr has a digest but no count or sample, and
  // numericVarCount leaves the flags out: 16 registers and 100 locals give 116.
  v.data = json{{"bankDigests", json{{"global_flags", area_digest(s.globals)},
                                     {"local_vars", area_digest(s.local_vars)},
                                     {"regs", area_digest(s.regs)},
                                     {"temp_arr", area_digest(s.temp_arr)}}},
                {"flagCount", s.globals.size()},
                {"nonZeroFlagCount", samples.flags_nonzero},
                {"numericVarCount", s.regs.size() + s.local_vars.size()},
                {"redactionPolicy", "safe_primitives_only"},
                {"sampleNumbers", std::move(samples.numbers)},
                {"sampleSwitches", std::move(samples.switches)},
                {"stringVarCount", s.string_vars.size()}};
  return v;
}

}  // namespace quibrel
