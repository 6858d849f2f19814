// The script machine's part of the state report: where it stands, its stacks and last syscalls,
// and a privacy-safe summary of its value areas (counts, digests and a small sample of numbers).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quibrel {

class Vm;

inline constexpr std::size_t kReportStackWindow = 32;
inline constexpr std::size_t kReportRecentSyscalls = 64;
inline constexpr std::size_t kReportSampleLimit = 64;

// The values the state document takes from the machine; without one, the defaults of a machine
// that does not exist yet (era "unknown", zeros, empty lists, null thread and queue).
struct VmSections {
  std::string era = "unknown";
  std::uint64_t pc = 0;
  std::uint64_t steps = 0;
  bool exited = false;
  nlohmann::json active_label;                                   // "bg_thread" or null
  nlohmann::json call_stack_entries = nlohmann::json::array();   // execution.callStack
  nlohmann::json recent_ops = nlohmann::json::array();           // execution.recentOps
  nlohmann::json call_stack = nlohmann::json::array();           // engineSpecific.*
  nlohmann::json interrupt_stack = nlohmann::json::array();
  nlohmann::json recent_syscalls = nlohmann::json::array();
  nlohmann::json argc_overrides = nlohmann::json::array();
  nlohmann::json script_point_stack = nlohmann::json::array();
  nlohmann::json bg_thread;       // null without a machine
  nlohmann::json message_queue;   // null without a machine
  nlohmann::json vars_summary = nlohmann::json::object();
  nlohmann::json data = nlohmann::json::object();  // the top-level "data"
};

// `vm` may be null; `script_path` is the report form of the script file name.
VmSections vm_sections(const Vm* vm, std::string_view script_path);

// FNV-1a 64 of the values as little-endian bytes, as "fnv1a64:" and 16 lower-case hex digits.
std::string area_digest(std::span<const std::int32_t> values);

}  // namespace quibrel
