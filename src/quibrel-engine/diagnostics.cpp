#include "quibrel-engine/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>

#include "quibrel-engine/engine.h"
#include "quibrel-engine/report/scrub.h"

namespace quibrel {
namespace {

std::string report_name(const RootScrubber& scrub, std::string_view name) {
  return normalize_report_path(scrub(name));
}

}  // namespace

void record_unimplemented_syscall(std::set<std::uint32_t>& set, std::uint32_t group, std::uint32_t number) {
  set.insert(static_cast<std::uint32_t>(group << 16) | (number & 0xFFFFu));
}

std::string syscall_text(std::uint32_t group, std::uint32_t number) {
  return fmt::format("{:02x}:{:02x}", group, number);
}

std::string missing_syscalls_text(const std::set<std::uint32_t>& set) {
  std::string out;
  for (const std::uint32_t id : set) {
    if (!out.empty()) out += ',';
    out += syscall_text(id >> 16, id & 0xFFFFu);
  }
  return out;
}

void record_missing_resource(QuibrelEngine& engine) {
  if (!engine.game_files) return;
  Diagnostics& d = engine.diagnostics;
  const RootScrubber scrub(engine.roots);
  for (const std::string& name : engine.game_files->missing_assets()) {
    std::string r = report_name(scrub, name);
    if (r.empty() || d.missing_resource_set.contains(r)) continue;
    d.missing_resource_set.insert(r);
    while (d.missing_resource_ring.size() >= kMissingResourceRingSize) d.missing_resource_ring.pop_front();
    d.missing_resource_ring.push_back(r);
    d.add_warning();
    engine.log(1, fmt::format("QuibREL missing asset: {}", r));
  }
}

std::vector<std::string> missing_resource_list(const QuibrelEngine& engine) {
  const Diagnostics& d = engine.diagnostics;
  std::vector<std::string> list(d.missing_resource_ring.begin(), d.missing_resource_ring.end());
  if (!engine.game_files) return list;
  const RootScrubber scrub(engine.roots);
  for (const std::string& name : engine.game_files->missing_assets()) {
    if (list.size() >= kMissingResourceRingSize) break;
    std::string r = report_name(scrub, name);
    if (r.empty() || std::find(list.begin(), list.end(), r) != list.end()) continue;
    list.push_back(std::move(r));
  }
  return list;
}

}  // namespace quibrel
