/*
 * Turns slot numbers into paths and carries out whole-file operations on them: load, save, delete,
 * copy, move, lock and time queries. slot_file_name is the gate for numbered slots, and its error
 * ends an operation before a file is touched; the boolean and date queries turn that error into
 * false or an empty result. Loads read the bytes and parse them, while copies and lock changes
 * work on the raw bytes without parsing. Content goes out through write_save_file; deletes and
 * moves change directory entries directly, so they flush the folder and count the change
 * themselves.
 */
#include "quibrel-save/slot_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "quibrel-core/path.h"

namespace quibrel {

namespace fs = std::filesystem;

namespace {

// Bounds tv_nsec: set_slot_lock and slot_file_time accept 0 to 999,999,999 and treat a time
// outside that range as having no usable value.
constexpr long kNanosPerSecond = 1'000'000'000;

// The width is a minimum, so each 32-bit number gets its own name: 42 gives "hist00000042.dat",
// and 4294967295 keeps all ten digits.
std::string history_file_name(std::uint32_t number) { return fmt::format("hist{:08}.dat", number); }

// Flushes the folder that holds path; errors are ignored, as for every folder flush.
void sync_folder_of(const fs::path& path) {
  const fs::path folder = path.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  file_system_calls().sync_folder(folder.empty() ? "." : folder.c_str());
}

// The same file named twice: equal bytes, or equal components once empty ones are dropped (a
// trailing separator makes an empty last component).
bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  // The comparison is lexical: "a//b/" matches "a/b", but "a/./b" or a symbolic link to the same
  // file does not.
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& c : p) {
      if (!c.empty()) out.push_back(c.native());
    }
    return out;
  };
  return parts(a) == parts(b);
}

// These codes mean that the kernel or the file system lacks the rename flag, so a plain rename may
// still work. Other codes are real failures and must not start a fallback.
bool exchange_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

// Renames without replacing what is at `to`; where the system cannot promise that, the caller has
// made sure that nothing is there.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  FileSystemCalls& calls = file_system_calls();
  if (calls.renameat2(from.c_str(), to.c_str(), kRenameNoReplace) == 0) return 0;
  if (!exchange_unsupported(errno)) return -1;
  return calls.rename(from.c_str(), to.c_str());
}

// Swaps the files a and b. The fallback through the scratch name refuses to start when a file is
// already there (it can be a save that an interrupted swap left), and undoes its renames when a
// later one fails, so each save stays under one of the three names.
Status swap_files(const fs::path& root, const fs::path& a, const fs::path& b) {
  FileSystemCalls& calls = file_system_calls();
  if (calls.renameat2(a.c_str(), b.c_str(), kRenameExchange) == 0) return ok();
  if (!exchange_unsupported(errno)) return CoreError::io_errno(a.string(), errno);

  const fs::path scratch = root / "save_tmp.dat";
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link under the scratch name stops the
  // swap.
  if (calls.lstat(scratch.c_str(), &st) == 0) return CoreError::io_errno(scratch.string(), EEXIST);
  if (rename_no_replace(a, scratch) != 0) return CoreError::io_errno(a.string(), errno);
  // The name a is free now, since its file waits under the scratch name. errno is kept before the
  // undo, because the undo rename can overwrite it.
  if (calls.rename(b.c_str(), a.c_str()) != 0) {
    const int err = errno;
    calls.rename(scratch.c_str(), a.c_str());
    return CoreError::io_errno(b.string(), err);
  }
  if (calls.rename(scratch.c_str(), b.c_str()) != 0) {
    const int err = errno;
    // The undo runs in reverse: b's file, now at a, must go back first, or the scratch file would
    // replace it.
    calls.rename(a.c_str(), b.c_str());
    calls.rename(scratch.c_str(), a.c_str());
    return CoreError::io_errno(scratch.string(), err);
  }
  return ok();
}

// An absent file gives an empty optional, while a malformed one gives the parser's error, so
// callers can tell an empty slot from a damaged one.
Result<std::optional<SlotSave>> load_slot_at(const fs::path& path, TextEncoding encoding) {
  QBR_ASSIGN(auto bytes, read_save_file(path));
  if (!bytes) return std::optional<SlotSave>{};
  QBR_ASSIGN(SlotSave slot, parse_slot_file(*bytes, encoding));
  return std::optional<SlotSave>(std::move(slot));
}

}  // namespace

// Example: 951782400 is day 11016, so z = 730484, era = 4 and doe = 146096, the last day of the
// era. Then yoe = 399, doy = 365 and mp = 11, which gives 2000-02-29, weekday 2 (Tuesday).
std::optional<SlotDateTime> slot_date_time(std::uint64_t unix_seconds) {
  const std::uint64_t days = unix_seconds / 86400;
  const std::uint64_t rest = unix_seconds % 86400;
  // Days since 0000-03-01 in 400-year eras of 146097 days, the year starting in March.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // The corrections take the leap days out before dividing by 365. Without them the last day of an
  // era, 146096, would give year 400 instead of 399.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, month lengths repeat in groups of five that hold 153 days; this formula and the
  // one for the day both rest on that.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  // mp counts from March = 0, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Must come before the cast below, which would otherwise cut the year down to 32 bits.
  if (year > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  SlotDateTime t;
  t.year = static_cast<std::int32_t>(year);
  t.month = static_cast<std::uint32_t>(month);
  t.day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  // Day 0, 1970-01-01, was a Thursday, which is 4 when Sunday is 0.
  t.weekday = static_cast<std::uint32_t>((days + 4) % 7);
  t.hour = static_cast<std::uint32_t>(rest / 3600);
  t.minute = static_cast<std::uint32_t>(rest % 3600 / 60);
  t.second = static_cast<std::uint32_t>(rest % 60);
  return t;
}

Result<fs::path> slot_file_name(const SaveFolder& folder, std::int32_t slot) {
  if (slot == kContinueSlot) return resolve_save_path(folder, "continue.dat");
  if (slot < 0 || slot > kLastSlot) {
    return CoreError::invalid_save(fmt::format("invalid save slot index {} (expected -1 or 0..=999)", slot));
  }
  return resolve_save_path(folder, fmt::format("save{:03}.dat", slot));
}

bool folder_has_saves(const fs::path& folder) {
  // A folder that cannot be listed counts as one without saves.
  const auto entries = list_save_folder(folder);
  if (!entries) return false;
  for (const std::string& e : *entries) {
    // The name alone is not enough: a directory called "save001.dat" is not a save.
    if (is_slot_file_name(e) && is_regular_save_file(folder / e)) return true;
  }
  return false;
}

bool slot_file_exists(const SaveFolder& folder, std::int32_t slot) {
  if (slot != kContinueSlot) {
    const auto path = slot_file_name(folder, slot);
    return path && is_regular_save_file(*path);
  }
  if (folder_has_saves(folder.root)) return true;
  const auto entries = list_save_folder(folder.root);
  if (!entries) return false;
  // The search goes on past a "save" folder without saves, since a case-sensitive file system can
  // hold "save" and "SAVE" side by side.
  for (const std::string& e : *entries) {
    if (ascii_iequals(e, "save") && folder_has_saves(folder.root / e)) return true;
  }
  return false;
}

Result<std::optional<SlotSave>> load_slot_file(const SaveFolder& folder, std::int32_t slot) {
  QBR_ASSIGN(fs::path path, slot_file_name(folder, slot));
  return load_slot_at(path, folder.encoding);
}

void stamp_save_time(SlotSave& record, std::chrono::system_clock::time_point now) {
  if (!record.engine_state || record.engine_state->saved_at_unix) return;
  // floor rounds towards the past: half a second before 1970 gives -1 and is rejected below, where
  // truncation would give 0 and pass as a valid time.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (seconds >= 0) record.engine_state->saved_at_unix = static_cast<std::uint64_t>(seconds);
}

Status save_slot_file(SaveFolder& folder, std::int32_t slot, const SlotSave& record) {
  QBR_ASSIGN(fs::path path, slot_file_name(folder, slot));
  // The record is copied only when a stamp has to be added; otherwise it is encoded as given, with
  // any earlier save time kept.
  auto bytes = [&] {
    if (!record.engine_state || record.engine_state->saved_at_unix) return write_slot_file(record, folder.encoding);
    SlotSave stamped = record;
    stamp_save_time(stamped, std::chrono::system_clock::now());
    return write_slot_file(stamped, folder.encoding);
  }();
  // Encoding comes before the write, so a record that cannot be encoded leaves the existing file
  // untouched.
  if (!bytes) return std::move(bytes).error();
  return write_save_file(folder, path, *bytes);
}

Result<bool> delete_slot_file(SaveFolder& folder, std::int32_t slot) {
  QBR_ASSIGN(fs::path path, slot_file_name(folder, slot));
  if (!is_regular_save_file(path)) return false;
  if (file_system_calls().unlink(path.c_str()) != 0) return CoreError::io_errno(path.string(), errno);
  sync_folder_of(path);
  folder.count_change();
  return true;
}

// The bytes go over unparsed, so the lock flag and the save time inside the trailer travel with
// the copy.
Result<bool> copy_slot_file(SaveFolder& folder, std::int32_t from, std::int32_t to) {
  QBR_ASSIGN(fs::path src, slot_file_name(folder, from));
  QBR_ASSIGN(fs::path dst, slot_file_name(folder, to));
  QBR_ASSIGN(auto bytes, read_save_file(src));
  if (!bytes) return false;
  QBR_TRY(write_save_file(folder, dst, *bytes));
  return true;
}

Result<bool> move_slot_file(SaveFolder& folder, std::int32_t from, std::int32_t to) {
  QBR_ASSIGN(fs::path src, slot_file_name(folder, from));
  QBR_ASSIGN(fs::path dst, slot_file_name(folder, to));
  // Tested before the same-path shortcut, so moving a missing slot onto itself gives false, not
  // true.
  if (!is_regular_save_file(src)) return false;
  if (same_path(src, dst)) return true;
  if (is_regular_save_file(dst)) {
    QBR_TRY(swap_files(folder.root, src, dst));
  } else if (file_system_calls().rename(src.c_str(), dst.c_str()) != 0) {
    return CoreError::io_errno(src.string(), errno);
  }
  sync_folder_of(src);
  // The two paths can resolve to different folders, and a rename between them changes both.
  if (src.parent_path() != dst.parent_path()) sync_folder_of(dst);
  // Counts once, even when the swap needed three renames.
  folder.count_change();
  return true;
}

Result<bool> set_slot_lock(SaveFolder& folder, std::int32_t slot, bool lock) {
  QBR_ASSIGN(fs::path path, slot_file_name(folder, slot));
  struct stat st {};
  if (file_system_calls().stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Taken before the rewrite, which would otherwise make the slot look newly saved.
  std::optional<FileTime> mtime;
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < kNanosPerSecond) {
    mtime = FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  }
  QBR_ASSIGN(auto bytes, read_save_file(path));
  // The file can vanish between the stat and the read; that also counts as no file.
  if (!bytes) return false;
  if (bytes->size() < 4) return CoreError::invalid_save("slot file shorter than 4 bytes");
  // The flag is a little-endian i32, so locking writes 01 00 00 00.
  const std::uint8_t flag[4] = {static_cast<std::uint8_t>(lock ? 1 : 0), 0, 0, 0};
  std::memcpy(bytes->data(), flag, 4);
  QBR_TRY(write_save_file(folder, path, *bytes, mtime));
  return true;
}

std::optional<SlotDateTime> slot_file_time(const SaveFolder& folder, std::int32_t slot) {
  const auto path = slot_file_name(folder, slot);
  if (!path) return std::nullopt;
  struct stat st {};
  if (file_system_calls().stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= kNanosPerSecond) return std::nullopt;
  // Clamped before the cast, because a negative time would turn into a huge unsigned one.
  return slot_date_time(st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec));
}

Result<std::optional<SlotSave>> load_history_slot(const SaveFolder& folder, std::uint32_t number) {
  return load_slot_at(resolve_save_path(folder, history_file_name(number)), folder.encoding);
}

bool history_file_exists(const SaveFolder& folder, std::uint32_t number) {
  return is_regular_save_file(resolve_save_path(folder, history_file_name(number)));
}

}  // namespace quibrel
