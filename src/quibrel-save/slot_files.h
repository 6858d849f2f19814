// Slot files by number: −1 is the continue slot "continue.dat", 0 to 999 are "save{:03}.dat"; the
// history saves "hist{:08}.dat" are only read. Names go through resolve_save_path, writes through
// write_save_file, and every change that succeeds is counted once on the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quibrel-core/result.h"
#include "quibrel-save/lib.h"
#include "quibrel-save/slot_dat.h"

namespace quibrel {

inline constexpr std::int32_t kContinueSlot = -1;
inline constexpr std::int32_t kLastSlot = 999;

// A calendar date and time in UTC (proleptic Gregorian).
struct SlotDateTime {
  std::int32_t year = 0;
  std::uint32_t month = 0;    // 1..12
  std::uint32_t day = 0;      // 1..31
  std::uint32_t weekday = 0;  // 0 = Sunday
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  bool operator==(const SlotDateTime&) const = default;
};

// The date of a time in whole seconds since 1970-01-01 UTC; none when its year does not fit the
// year field (from about 6.8e16 seconds on).
std::optional<SlotDateTime> slot_date_time(std::uint64_t unix_seconds);

// The resolved path of a slot; InvalidSave "invalid save slot index {} (expected -1 or 0..=999)"
// for any other number. The operations taking two slots report the source's error first.
Result<std::filesystem::path> slot_file_name(const SaveFolder& folder, std::int32_t slot);

// Slot −1 asks whether the folder holds any save: in the root, or in any sub-folder named "save"
// in any case. Other slots: whether that slot's file exists (false for an invalid number).
bool slot_file_exists(const SaveFolder& folder, std::int32_t slot);
// Whether a folder holds "continue.dat" or a "save###.dat" (any case) that is a regular file.
bool folder_has_saves(const std::filesystem::path& folder);

Result<std::optional<SlotSave>> load_slot_file(const SaveFolder& folder, std::int32_t slot);
// Writes the record; a trailer without a save time gets the current time (the record given is not
// changed).
Status save_slot_file(SaveFolder& folder, std::int32_t slot, const SlotSave& record);
// False when there was no file to delete.
Result<bool> delete_slot_file(SaveFolder& folder, std::int32_t slot);
// False when the source does not exist. The copy's modification time is the time of the copy.
Result<bool> copy_slot_file(SaveFolder& folder, std::int32_t from, std::int32_t to);
// Renames from to to, or swaps the two files when both exist (one change). False when from does
// not exist; true without any change when both name the same file. A swap exchanges the two
// entries atomically where the file system can; elsewhere it goes through "save_tmp.dat" in the
// root, which it never overwrites, and undoes its renames when a later one fails.
Result<bool> move_slot_file(SaveFolder& folder, std::int32_t from, std::int32_t to);
// Rewrites the lock flag (the file's first four bytes) keeping the file's modification time. False
// when the slot has no file; InvalidSave "slot file shorter than 4 bytes".
Result<bool> set_slot_lock(SaveFolder& folder, std::int32_t slot, bool lock);
// The slot file's modification time as a date (a time before 1970 counts as 1970-01-01); none for
// an invalid or missing slot.
std::optional<SlotDateTime> slot_file_time(const SaveFolder& folder, std::int32_t slot);

// History saves by their unsigned number: never an error for the number.
Result<std::optional<SlotSave>> load_history_slot(const SaveFolder& folder, std::uint32_t number);
bool history_file_exists(const SaveFolder& folder, std::uint32_t number);

// Sets the trailer's saved_at_unix to now in whole seconds when the record has a trailer without
// one; a time before 1970 leaves it absent.
void stamp_save_time(SlotSave& record, std::chrono::system_clock::time_point now);

}  // namespace quibrel
