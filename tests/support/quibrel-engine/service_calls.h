// Test programs that call the engine's utility, math and debug handlers by their catalogue names,
// and read back what each call returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quibrel::test {

// A register operand (bit 28 set), as text and string-register operands take it.
inline std::string sreg(std::uint32_t i) { return std::to_string(0x10000000u | i); }

struct ServiceCall {
  std::string name;               // a catalogue name of an engine handler
  std::vector<std::string> args;  // qasm operands, pushed in order
};

// Value left in r0 by a call that stores no result.
inline constexpr std::int32_t kNoResult = 0x5A5A5A5A;

// An Era2 program: the texts (".text" lines: name and already-escaped content), then for call i:
// r0 := kNoResult, the arguments pushed, the syscall by name with its explicit argc, g<i> := r0;
// then end.
std::string service_program(const std::vector<std::pair<std::string, std::string>>& texts,
                            const std::vector<ServiceCall>& calls, std::string_view encoding = "cp932");

}  // namespace quibrel::test
