/*
 * Loads the save files at game start, builds and writes slot records, queues loads and decides
 * when system.dat and access.dat are written back. init fills the members and notes for both of
 * these files whether they could be read and parsed; make_way consults that note ahead of a write,
 * so init has to run before either file is written. A save turns a VM and scene snapshot into a
 * record, kept as the save point or written by save_slot. A load ends in pending_load, for the
 * engine to apply. Later changes made here raise dirty flags, which flush turns into writes.
 */
#include "quibrel-engine/save_sys/save_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "quibrel-gfx/compositor.h"
#include "quibrel-save/slot_files.h"

namespace quibrel {
namespace {

// The system.dat version of a fresh record for the script's era.
std::uint16_t fresh_version(ScriptEra era) noexcept {
  // The version also sets how many globals copy_globals stores: 27 passes its test for 20 and
  // gives 1024, while 15 gives 512 unless the stored list already holds 1024.
  return era == ScriptEra::Era3a || era == ScriptEra::Era3b ? 27 : 15;
}

// The record a save writes when there is no save point and no machine to take one from.
SlotSave empty_record() {
  SlotSave r;
  r.local_vars.assign(kSlotValueCount, 0);
  return r;
}

}  // namespace

SaveState::SaveState(std::filesystem::path root, std::shared_ptr<LogSink> log) : log_(std::move(log)) {
  folder.root = std::move(root);
}

void SaveState::note(std::string_view text) const {
  // Without a sink the line is dropped, so callers need no check of their own.
  if (log_) log_->log(1, text);
}

// ---- game start ----

std::optional<std::vector<std::uint8_t>> SaveState::read_kept(std::string_view name, KeptFile& kept) {
  // A repeated init must not inherit the state or the kept bytes of the run before.
  kept = KeptFile{};
  const std::filesystem::path path = resolve_save_path(folder, name);
  auto bytes = read_save_file(path);
  if (!bytes) {
    kept.state = KeptFile::State::Unreadable;
    note(fmt::format("QuibREL save: {} could not be read ({}); it is not written while the game runs", name,
                     bytes.error().fmt()));
    return std::nullopt;
  }
  // A read that succeeds without bytes returns nothing, as a read error does, but its state stays
  // Fine, so a later write may create the file.
  if (*bytes) kept.bad_path = path.parent_path() / fmt::format("{}.bad", name);
  return std::move(bytes).value();
}

void SaveState::init(ScriptEra era, std::int32_t first_setting, std::size_t text_count, std::size_t file_count,
                     std::span<std::int32_t> globals) {
  text_count_ = text_count;
  mark_refusal_logged_ = false;
  text_mark_refusal_logged_ = false;
  system_dirty = false;
  access_dirty = false;

  // 1. system.dat, or a fresh record.
  std::optional<SystemData> loaded;
  if (auto bytes = read_kept("system.dat", system_file_)) {
    if (auto parsed = parse_system_dat(*bytes)) {
      loaded = std::move(parsed).value();
      if (loaded->legacy_tail) {
        note(fmt::format("QuibREL save: system.dat has the old layout of version {}; changes to its global "
                         "values and marks are not stored",
                         loaded->version));
      }
    } else {
      system_file_.state = KeptFile::State::Damaged;
      // The parser was given the bytes without giving them up, so they can be held here until
      // make_way writes them to the .bad file.
      system_file_.original = std::move(*bytes);
      note(fmt::format("QuibREL save: system.dat could not be parsed ({}); it is kept as system.dat.bad before it "
                       "is written again",
                       parsed.error().fmt()));
    }
  }
  system = loaded ? std::move(*loaded) : SystemData::create(fresh_version(era), first_setting, text_count, file_count);

  // 2. The script's first setting where the block holds none.
  if (first_setting != 0 && system.settings_i32(0) == 0) system.set_settings_i32(0, first_setting);

  // 3. The stored global values into the script's.
  std::copy_n(system.globals.begin(), std::min(system.globals.size(), globals.size()), globals.begin());

  // 4. access.dat, or an empty list.
  access.clear();
  if (auto bytes = read_kept("access.dat", access_file_)) {
    if (auto parsed = parse_access_dat(*bytes, folder.encoding)) {
      access = std::move(parsed).value();
    } else {
      access_file_.state = KeptFile::State::Damaged;
      access_file_.original = std::move(*bytes);
      note(fmt::format("QuibREL save: access.dat could not be parsed ({}); it is kept as access.dat.bad before it "
                       "is written again",
                       parsed.error().fmt()));
    }
  }

  // 5. config.dat, or the defaults.
  auto cfg = load_config_dat(folder);
  // A failed load and an absent file both end in the defaults, without a log line.
  config = cfg && *cfg ? **cfg : kDefaultConfigData;
}

// ---- save points and saves ----

std::optional<std::vector<std::uint8_t>> SaveState::make_save_thumbnail(const Framebuffer& frame) const {
  // Sides of zero or less must stop here, since the casts below would turn -1 into 4294967295.
  if (thumb_width <= 0 || thumb_height <= 0) return std::nullopt;
  return gfx::make_thumbnail(frame.pixels, frame.width, frame.height, static_cast<std::uint32_t>(thumb_width),
                             static_cast<std::uint32_t>(thumb_height), thumbnail_mosaic || all_mosaic_thumbnail,
                             kThumbMosaicBlock);
}

namespace {

// pixels and bgm are views into thumb and bgm_name, which must live until the blob is encoded. The
// title and thumbnail size are read from s at this moment, so thumb must have been made at the
// size s holds now.
SlotSave encode_record(FullEngineSnapshot snapshot, const SaveState& s,
                       const std::optional<std::vector<std::uint8_t>>& thumb,
                       const std::optional<std::string>& bgm_name, bool bgm_loop) {
  std::optional<std::span<const std::uint8_t>> pixels;
  if (thumb) pixels = std::span<const std::uint8_t>(*thumb);
  std::optional<std::string_view> bgm;
  if (bgm_name) bgm = *bgm_name;
  return encode_snapshot_blob(std::move(snapshot), s.thumb_width, s.thumb_height, pixels, s.title_text_id,
                              s.current_title(), bgm, bgm_loop);
}

}  // namespace

SlotSave SaveState::build_save_record(VmSnapshot vm, const SaveScene& scene, std::optional<std::string> bgm_name,
                                      bool bgm_loop) const {
  const auto thumb = make_save_thumbnail(scene.frame());
  FullEngineSnapshot snapshot{std::move(vm), scene.gfx_snapshot(), scene.text_ui_snapshot()};
  return encode_record(std::move(snapshot), *this, thumb, bgm_name, bgm_loop);
}

// Takes no thumbnail and no title; capture_save_record adds both when the save point is made from
// this capture.
PendingSavePoint capture_pending_save_point(const VmContext& vm, const SaveScene& scene,
                                            std::optional<std::string> bgm_name) {
  return PendingSavePoint{{VmSnapshot::from_context_at_call(vm), scene.gfx_snapshot(), scene.text_ui_snapshot()},
                          std::move(bgm_name)};
}

void SaveState::set_save_point(const VmState& state, const SaveScene& scene, std::optional<std::string> bgm_name,
                               bool bgm_loop) {
  if (save_point_locked) return;
  save_point = build_save_record(VmSnapshot::capture(state), scene, std::move(bgm_name), bgm_loop);
}

void SaveState::set_save_point(const VmContext& ctx, const SaveScene& scene, std::optional<std::string> bgm_name,
                               bool bgm_loop) {
  if (save_point_locked) return;
  save_point = build_save_record(VmSnapshot::from_context(ctx), scene, std::move(bgm_name), bgm_loop);
}

bool SaveState::capture_save_record(const SaveScene& scene) {
  if (save_point_locked) return true;
  if (!pending_save_point) return false;
  // The picture of the moment of saving, not of the capture.
  const auto thumb = make_save_thumbnail(scene.frame());
  // The snapshot is copied, not moved, so the same capture can serve several saves. A
  // PendingSavePoint holds no loop flag, hence the fixed true.
  save_point = encode_record(pending_save_point->snapshot, *this, thumb, pending_save_point->bgm_name, true);
  return true;
}

namespace {

// Whether the slot's file says it is locked. A file that no longer parses but still holds the lock
// field is read by that field alone; a read error counts as unlocked.
bool slot_is_locked(const SaveFolder& folder, const std::filesystem::path& path) {
  auto bytes = read_save_file(path);
  // An absent or unreadable file does not block the save; trouble with the folder then shows in
  // the write itself.
  if (!bytes || !*bytes) return false;
  const std::vector<std::uint8_t>& b = **bytes;
  if (auto parsed = parse_slot_file(b, folder.encoding)) return parsed->locked;
  if (b.size() < 4) return false;
  // Or-ing the bytes tests for a nonzero field whatever the byte order: 01 00 00 00 and 00 00 00
  // 01 both mean locked.
  return (b[0] | b[1] | b[2] | b[3]) != 0;
}

}  // namespace

Result<bool> SaveState::save_slot(std::int32_t slot, const VmState* vm, const SaveScene& scene,
                                  std::optional<std::string> bgm_name, bool bgm_loop) {
  QBR_ASSIGN(const std::filesystem::path path, slot_file_name(folder, slot));
  // The lock is tested before a record is built, so a locked slot changes neither the file nor the
  // system data.
  if (slot_is_locked(folder, path)) return false;
  SlotSave record;
  if (save_point) {
    // A copy, so the save point remains for further saves.
    record = *save_point;
  } else if (vm) {
    record = build_save_record(VmSnapshot::capture(*vm), scene, std::move(bgm_name), bgm_loop);
  } else {
    record = empty_record();
  }
  // The save point may have been encoded under an older title, so one set since then wins. An
  // empty title leaves the record's own in place, while the text id is replaced in either case.
  if (const std::string& t = current_title(); !t.empty()) record.title = t;
  record.title_text_id = title_text_id;
  QBR_TRY(save_slot_file(folder, slot, record));
  // Reached only once the slot file is written, so a failed save does not become the last slot.
  // The continue slot, -1, leaves the setting alone. system.dat itself is only marked changed
  // here.
  if (slot >= 0) {
    system.set_settings_i32(24, slot);  // the slot saved last
    system_dirty = true;
  }
  return true;
}

// ---- loads ----

Result<bool> SaveState::queue_load(std::optional<SlotSave> record, const ScriptProgram* program,
                                   std::optional<std::int32_t> slot, std::optional<std::uint32_t> history) {
  // With no record the result is false, and a load queued earlier stays queued.
  if (!record) return false;
  std::optional<FullEngineSnapshot> snapshot = decode_snapshot_blob(*record);
  // Where the script would resume: a damaged or foreign save may point anywhere.
  std::optional<std::uint32_t> pc;
  // The snapshot's pc is preferred; the pc of the record's engine state stands in when the blob
  // gave no snapshot. With neither, the check below is skipped and the load is still queued.
  if (snapshot) pc = snapshot->vm.pc;
  else if (record->engine_state) pc = record->engine_state->pc;
  // The end of the code is accepted although no instruction starts there.
  if (program && pc && *pc != program->code_end_pc() && !program->instruction_at_pc(*pc)) {
    // Exactly one of slot and history must be set, as load_slot and load_history do; *history is
    // read whenever slot is empty.
    const std::string what = slot ? fmt::format("save slot {}", *slot) : fmt::format("history save {}", *history);
    return CoreError::invalid_save(fmt::format("{} resumes at pc {:#x}, which is no instruction of this script", what,
                                               *pc));
  }
  PendingLoad load;
  // The record is moved only after the decode and the checks, so a refused load leaves the earlier
  // pending load and the last-load fields as they were.
  load.slot = std::move(*record);
  load.snapshot = std::move(snapshot);
  // The label is fixed at queue time; changing after_load_label afterwards does not alter this
  // load.
  if (after_load_enabled) load.after_load_label = after_load_label;
  pending_load = std::move(load);
  // Both fields are assigned on each load, which clears the one belonging to the other kind.
  last_load_slot = slot;
  last_load_history = history;
  load_after_process = {after_load_enabled, after_load_label};
  return true;
}

Result<bool> SaveState::load_slot(std::int32_t slot, const ScriptProgram* program) {
  QBR_ASSIGN(auto record, load_slot_file(folder, slot));
  return queue_load(std::move(record), program, slot, std::nullopt);
}

Result<bool> SaveState::load_history(std::uint32_t number, const ScriptProgram* program) {
  QBR_ASSIGN(auto record, load_history_slot(folder, number));
  return queue_load(std::move(record), program, std::nullopt, number);
}

// ---- global values and flushes ----

void SaveState::copy_globals(std::span<const std::int32_t> values) {
  std::vector<std::int32_t>& g = system.globals;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // An index past the stored list compares as 0, so script globals that are still 0 neither grow
    // the list nor mark a change.
    const std::int32_t stored = i < g.size() ? g[i] : 0;
    if (stored == values[i]) continue;
    // With version 15 and 512 stored values the limit is 512: a global 600 holding 7 is dropped,
    // compares with 0 again next time and so marks a change on each copy.
    const std::size_t limit = system.version >= 20 || g.size() >= 1024 ? 1024 : 512;
    if (i < limit) {
      if (g.size() < limit) g.resize(limit, 0);
      g[i] = values[i];
    }
    system_dirty = true;
  }
}

Status SaveState::make_way(KeptFile& kept, std::string_view name) {
  switch (kept.state) {
    case KeptFile::State::Fine: return ok();
    case KeptFile::State::Unreadable:
      return CoreError::io(fmt::format("{} could not be read when the game started and is not written over", name));
    case KeptFile::State::Damaged:
      // If the copy fails, the state stays Damaged and the caller's write does not happen, so the
      // next attempt tries the copy again.
      QBR_TRY(write_save_file(folder, kept.bad_path, kept.original));
      // Back to Fine with the bytes released, so the copy is made once.
      kept = KeptFile{};
      return ok();
  }
  return ok();
}

Status SaveState::write_system() {
  // This must precede the save: once system.dat is replaced, the damaged original would exist only
  // in memory.
  QBR_TRY(make_way(system_file_, "system.dat"));
  QBR_TRY(save_system_dat(folder, system));
  system_dirty = false;
  return ok();
}

Status SaveState::write_access() {
  QBR_TRY(make_way(access_file_, "access.dat"));
  QBR_TRY(save_access_dat(folder, access));
  access_dirty = false;
  return ok();
}

Status SaveState::commit_globals(std::span<const std::int32_t> values) {
  copy_globals(values);
  // Writes even when no value differed, unlike flush, which goes by the flag.
  return write_system();
}

Status SaveState::flush() {
  // A file that is not written in this instance is passed over (its flag kept); the other still is.
  std::optional<CoreError> passed_over;
  if (system_dirty) {
    // make_way is called only for its error here; in the Unreadable state it touches no file.
    if (system_file_.state == KeptFile::State::Unreadable) passed_over = make_way(system_file_, "system.dat").error();
    else QBR_TRY(write_system());
  }
  if (access_dirty) {
    if (access_file_.state == KeptFile::State::Unreadable) {
      // When both files are passed over, the error for system.dat is the one reported.
      if (!passed_over) passed_over = make_way(access_file_, "access.dat").error();
    } else {
      QBR_TRY(write_access());
    }
  }
  // The sync also runs when a file was passed over, so the other file's write is still covered.
  sync_save_folder(folder);
  if (passed_over) return std::move(*passed_over);
  return ok();
}

// ---- what the text window asks of the save data ----

void SaveState::mark_text_read(std::int64_t id) {
  // The bound is at least 4194304: a table of 100 texts still accepts id 5000, and a table larger
  // than the floor raises the bound to its own size. It also limits how far the resize below can
  // go.
  if (id < 0 || static_cast<std::uint64_t>(id) >= std::max<std::uint64_t>(text_count_, kMarkIndexFloor)) {
    if (!text_mark_refusal_logged_) {
      text_mark_refusal_logged_ = true;
      note(fmt::format("QuibREL save: read mark of text {} refused (outside the text table)", id));
    }
    return;
  }
  // Eight texts share a byte, lowest bit first: id 10 is byte 1, mask 0x04.
  const auto byte = static_cast<std::size_t>(id / 8);
  const auto bit = static_cast<std::uint8_t>(1u << (id % 8));
  std::vector<std::uint8_t>& bits = system.read_bits;
  if (bits.size() <= byte) bits.resize(byte + 1, 0);
  // A text read before leaves the flag alone, so showing it again causes no write of system.dat.
  if (bits[byte] & bit) return;
  bits[byte] |= bit;
  system_dirty = true;
}

bool SaveState::text_read(std::int64_t id) const noexcept {
  if (id < 0) return false;
  const auto byte = static_cast<std::uint64_t>(id) / 8;
  return byte < system.read_bits.size() && (system.read_bits[byte] >> (id % 8) & 1) != 0;
}

void SaveState::store_text_speed(std::int32_t speed) {
  // A speed of 130 is stored as 100 and -5 as 0. The file is not written here; the flag leaves
  // that to the next flush.
  system.set_settings_i32(28, std::clamp(speed, 0, 100));
  system_dirty = true;
}

}  // namespace quibrel
