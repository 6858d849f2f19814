// system.dat: the game-wide save data that outlives every slot.
//
//   0        u16     version
//   2        816     settings block (i32 fields at block offsets 0..44, the rest kept)
//   818      M       middle block, kept byte for byte
//   818+M    4*N     global values, i32; N = 512 below version 20, 1024 from version 20
//   D        u32 A   then A bytes: the read-text bits (bit id % 8 of byte id / 8)
//   D+4+A    u32 B   then B bytes: two seen bits per file-table entry; ends the file
//
// The standard layouts put D at 3874 (M = 1008) and 7858 (M = 2944). Files of versions 1 to 14
// whose layout is not recognised are kept as the settings block and an opaque tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-save/lib.h"

namespace quibrel {

inline constexpr std::size_t kSystemSettingsSize = 816;

struct SystemData {
  std::uint16_t version = 0;
  std::vector<std::uint8_t> settings;  // 816 bytes when parsed
  std::vector<std::uint8_t> middle;
  std::vector<std::int32_t> globals;
  std::vector<std::uint8_t> read_bits;
  std::vector<std::uint8_t> seen_marks;
  // Only in the legacy form: every byte after the settings block. Such a record writes back its
  // settings and this tail alone, so changes to the globals and bit vectors are not stored.
  std::optional<std::vector<std::uint8_t>> legacy_tail;

  // Version 15, 3884 bytes written: the default settings, the default middle block, 512 zero
  // globals and one zero byte in each bit vector.
  static SystemData make_default();
  // A fresh record of the given version: the default settings with first_setting at offset 0, the
  // default middle block (2944 bytes from version 20), 512 or 1024 zero globals, text_count / 8 + 1
  // read bytes and file_count / 4 + 1 seen bytes.
  static SystemData create(std::uint16_t version, std::int32_t first_setting, std::size_t text_count,
                           std::size_t file_count);

  // The setters of the system syscalls; each grows the settings block to 816 bytes first.
  void set_settings_i32_at_8(std::int32_t value);
  void set_settings_i32_at_16(std::uint8_t flag);  // the flag byte, stored as an i32
  void set_settings_i32_at_32(std::int32_t value);
  void set_settings_i32_at_36(std::int32_t value);
  // Any i32 field of the block (offset at most 812), grown to 816 bytes first.
  void set_settings_i32(std::size_t offset, std::int32_t value);
  // The i32 at a block offset; 0 where the block is too short.
  std::int32_t settings_i32(std::size_t offset) const noexcept;

  bool operator==(const SystemData&) const = default;
};

// InvalidSave "system.dat too small ({} B)" below 818 bytes, or "system.dat (ver=0x{:04x}, {} B):
// could not locate trailing bitvectors" when no framing fits and the legacy form does not apply.
Result<SystemData> parse_system_dat(std::span<const std::uint8_t> bytes);
// 512 globals while the version is below 20 and fewer than 1024 are held, else 1024.
std::vector<std::uint8_t> write_system_dat(const SystemData& data);

// None when the folder has no system.dat.
Result<std::optional<SystemData>> load_system_dat(const SaveFolder& folder);
Status save_system_dat(SaveFolder& folder, const SystemData& data);

}  // namespace quibrel
