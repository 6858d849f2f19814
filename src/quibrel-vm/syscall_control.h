// What a syscall handler answers, and what the machine waits for.
#pragma once

#include <cstdint>
#include <string_view>

namespace quibrel {

// The tag says what kind of event a handler waits for, and ms carries a length only for a timer.
// The defaulted equality compares both fields, so two timers of 100 and 200 ms differ. The
// factories put 0 into ms for the other kinds, which lets those compare by tag alone.
struct WaitKind {
  enum class Tag : std::uint8_t { KeyOrClick = 0, Choice = 1, TimerMs, Transition, Movie, Audio, Action };
  Tag tag = Tag::KeyOrClick;
  std::uint32_t ms = 0;  // TimerMs only

  static constexpr WaitKind key_or_click() noexcept { return {Tag::KeyOrClick, 0}; }
  static constexpr WaitKind choice() noexcept { return {Tag::Choice, 0}; }
  static constexpr WaitKind timer_ms(std::uint32_t ms) noexcept { return {Tag::TimerMs, ms}; }
  static constexpr WaitKind transition() noexcept { return {Tag::Transition, 0}; }
  static constexpr WaitKind movie() noexcept { return {Tag::Movie, 0}; }
  static constexpr WaitKind audio() noexcept { return {Tag::Audio, 0}; }
  static constexpr WaitKind action() noexcept { return {Tag::Action, 0}; }
  bool operator==(const WaitKind&) const = default;
};

// The tag selects which of the other two fields means anything, and the factories leave the unused
// ones at zero, so the memberwise equality holds between like answers. Vm::syscall acts on the tag
// and value but does not look at wait: the reason for a wait does not reach the caller through
// RunEnd. A default-constructed answer is ContinueVoid, which drops the call's stack arguments and
// lets the script run on.
struct SyscallControl {
  enum class Tag : std::uint8_t {
    Continue = 0,
    ContinueVoid,
    ReturnValue,
    YieldFrame,
    RewindAndYield,
    PauseAtCurrentIp,
    WaitInput,
    ExitGame,
  };
  Tag tag = Tag::ContinueVoid;
  std::int32_t value = 0;  // Continue, ReturnValue
  WaitKind wait{};         // RewindAndYield, PauseAtCurrentIp, WaitInput

  // Continue(v): v reaches the result register only for calls the catalogue marks as returning one.
  static constexpr SyscallControl continue_with(std::int32_t v) noexcept { return {Tag::Continue, v, {}}; }
  static constexpr SyscallControl continue_void() noexcept { return {Tag::ContinueVoid, 0, {}}; }
  static constexpr SyscallControl return_value(std::int32_t v) noexcept { return {Tag::ReturnValue, v, {}}; }
  static constexpr SyscallControl yield_frame() noexcept { return {Tag::YieldFrame, 0, {}}; }
  static constexpr SyscallControl rewind_and_yield(WaitKind w) noexcept { return {Tag::RewindAndYield, 0, w}; }
  static constexpr SyscallControl pause_at_current_ip(WaitKind w) noexcept { return {Tag::PauseAtCurrentIp, 0, w}; }
  static constexpr SyscallControl wait_input(WaitKind w) noexcept { return {Tag::WaitInput, 0, w}; }
  static constexpr SyscallControl exit_game() noexcept { return {Tag::ExitGame, 0, {}}; }
  bool operator==(const SyscallControl&) const = default;
};

std::string_view syscall_control_name(SyscallControl::Tag t) noexcept;

}  // namespace quibrel
