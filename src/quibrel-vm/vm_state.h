// The machine's state: everything a snapshot, the state report and the save flows read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quibrel-script/script_era.h"

namespace quibrel {

inline constexpr std::size_t kRegisterCount = 256;
inline constexpr std::size_t kStringRegisterCount = 32;      // at start
inline constexpr std::size_t kMaxStringRegisters = 256;
inline constexpr std::size_t kLocalCount = 1024;
inline constexpr std::size_t kGlobalCount = 1024;
inline constexpr std::size_t kEra0ArgSlots = 16;
inline constexpr std::size_t kMaxEvalStack = 4096;
inline constexpr std::size_t kMaxCallStack = 1024;
inline constexpr std::size_t kMaxFrameStack = 65536;
inline constexpr std::size_t kMaxScriptPoints = 32;
inline constexpr std::size_t kRecentSyscallCount = 64;
inline constexpr std::size_t kMessageSlotCount = 8;

// Temp array size: 128 in the early eras, 4096 later.
constexpr std::size_t temp_count_for(ScriptEra era) noexcept { return is_early_era(era) ? 128 : 4096; }

struct CallFrame {
  std::uint32_t return_ip = 0;
  std::uint8_t kind = 0;  // 0 for CALL; the caller's value for an interrupt call
  std::uint64_t call_stack_base = 0;
  bool operator==(const CallFrame&) const = default;
};

struct ScriptThreadState {
  bool active = false;
  bool enabled = false;
  std::uint32_t ip = 0;
  std::uint32_t label_id = 0;
  bool operator==(const ScriptThreadState&) const = default;
};

struct MessageSlot {
  bool pending = false;
  std::uint32_t param = 0;
  bool operator==(const MessageSlot&) const = default;
};

struct MessageQueueState {
  std::uint32_t handler_ip = 0;
  std::uint32_t handler_label = 0;
  std::array<MessageSlot, kMessageSlotCount> slots{};
  bool operator==(const MessageQueueState&) const = default;
};

struct RecentSyscall {
  std::array<std::int32_t, 4> args{};  // the first four, 0 where absent
  std::uint64_t step = 0;
  std::uint32_t pc = 0;  // the SYSCALL's own start
  std::uint8_t group = 0;
  std::uint8_t number = 0;
  bool operator==(const RecentSyscall&) const = default;
};

struct VmState {
  std::uint32_t pc = 0;  // the main script's pc
  ScriptEra era = ScriptEra::Era0;
  std::vector<std::int32_t> eval_stack;  // Era0: the 16 argument slots
  std::vector<std::int32_t> regs;
  std::vector<std::int32_t> local_vars;
  std::vector<std::int32_t> temp_arr;
  std::vector<std::int32_t> frame_stack;
  std::int32_t frame_base_reg = 0;
  std::vector<std::int32_t> mem_values;
  std::vector<std::string> string_vars;
  std::vector<CallFrame> call_stack;
  std::vector<CallFrame> interrupt_stack;
  std::vector<std::vector<std::int32_t>> memory_stack;
  std::vector<std::int32_t> user_list_stack;
  ScriptThreadState bg_thread;
  MessageQueueState message_queue;
  std::vector<std::uint32_t> script_points;
  std::vector<std::int32_t> globals;
  std::uint8_t history_skip = 0;  // also the fast-forward flag
  bool exited = false;
  bool in_background = false;
  std::uint64_t step_count = 0;
};

}  // namespace quibrel
