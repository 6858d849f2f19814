// ScriptProgram: a loaded SCRIPT.SRC.
//
// Layout (all integers LE 32-bit): "Sv20", first_setting, era (0..4), entry (from the code base),
// code size, 12 zero bytes, then the code at offset 32 (the code base). SCRIPT.SRC is never
// scrambled. The whole code is decoded once at load.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-script/instruction.h"
#include "quibrel-script/script_era.h"
#include "quibrel-script/syscall_catalogue.h"

namespace quibrel {

inline constexpr std::uint32_t kScriptHeaderSize = 32;

// A count taken from the script that replaces the catalogue's for one call.
struct ArgcOverride {
  std::uint16_t group = 0;
  std::uint16_t number = 0;
  std::uint8_t count = 0;
  bool operator==(const ArgcOverride&) const = default;
};

class ScriptProgram {
 public:
  // InvalidScript with context "ScriptProgram::parse" for a malformed file.
  static Result<ScriptProgram> parse(std::span<const std::uint8_t> bytes);

  ScriptEra era() const noexcept { return era_; }
  std::int32_t first_setting() const noexcept { return first_setting_; }
  // Offset of the code in the file; every pc is a file offset.
  std::uint32_t code_base() const noexcept { return kScriptHeaderSize; }
  // The entry point from the code base, and as a pc.
  std::uint32_t entry() const noexcept { return entry_; }
  std::uint32_t entry_pc() const noexcept { return code_base() + entry_; }
  std::span<const std::uint8_t> code() const noexcept { return code_; }
  std::uint32_t code_end_pc() const noexcept { return code_base() + static_cast<std::uint32_t>(code_.size()); }

  const std::vector<Instruction>& instructions() const noexcept { return instructions_; }
  // The instruction starting at pc (a file offset), or nullptr.
  const Instruction* instruction_at_pc(std::uint32_t pc) const noexcept;

  // True when an operand names a POINT.DAT label, which makes POINT.DAT necessary.
  bool uses_labels() const noexcept { return uses_labels_; }
  // The counts inferred from the script's argc words (infer_syscall_argc), in first-site order.
  const std::vector<ArgcOverride>& argc_overrides() const noexcept { return argc_overrides_; }

 private:
  ScriptEra era_ = ScriptEra::Era0;
  std::int32_t first_setting_ = 0;
  std::uint32_t entry_ = 0;
  std::vector<std::uint8_t> code_;
  std::vector<Instruction> instructions_;
  std::vector<std::int32_t> index_by_word_;  // instruction index per code word, -1 inside one
  std::vector<ArgcOverride> argc_overrides_;
  bool uses_labels_ = false;
};

// Every SYSCALL site with an explicit argc word whose count differs from the catalogue's count for
// the era (or that has no catalogue count) adds one override per call, in first-site order. Counts
// are capped at 16.
std::vector<ArgcOverride> infer_syscall_argc(ScriptEra era, std::span<const Instruction> code);

}  // namespace quibrel
