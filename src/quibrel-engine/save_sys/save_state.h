// SaveState: the engine's save data for the life of an instance. It holds the save folder, the
// game-wide system data and access entries, the current save point, the state captured before the
// last message, a loaded game waiting to be applied and what the script set for saving (title,
// thumbnail size, locks and a few values that are only stored). On it stand the save points, the
// slot saves and loads, the copy of the script's global values into system.dat, the flushes of
// system.dat and access.dat, and the already-read record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/framebuffer.h"
#include "quibrel-core/log_sink.h"
#include "quibrel-core/result.h"
#include "quibrel-engine/snapshot/blob.h"
#include "quibrel-save/access_dat.h"
#include "quibrel-save/lib.h"
#include "quibrel-save/slot_dat.h"
#include "quibrel-save/system_dat.h"
#include "quibrel-script/data_tables.h"
#include "quibrel-script/script_era.h"
#include "quibrel-script/script_program.h"
#include "quibrel-vm/vm.h"
#include "quibrel-vm/vm_snapshot.h"

namespace quibrel {

// What a save reads of the running engine beside the VM: the picture the host shows (for the
// thumbnail) and the saved forms of the graphics and text-UI parts, absent for a part that has none.
class SaveScene {
 public:
  virtual ~SaveScene() = default;
  virtual const Framebuffer& frame() const = 0;
  virtual std::optional<GfxSnapshot> gfx_snapshot() const = 0;
  virtual std::optional<TextUiSnapshot> text_ui_snapshot() const = 0;
};

// The state the dispatcher captured before the last message, and the music playing then.
struct PendingSavePoint {
  FullEngineSnapshot snapshot;
  std::optional<std::string> bgm_name;
};

// The save point taken before a message, inside its call: the calling instruction with its
// arguments, the scene's graphics and text-UI parts (absent for a part that has no saved form) and
// the music.
PendingSavePoint capture_pending_save_point(const VmContext& vm, const SaveScene& scene,
                                            std::optional<std::string> bgm_name);

// A loaded game that the engine has not applied yet.
struct PendingLoad {
  SlotSave slot;  // as read: its values and its trailer (pc, music)
  // From the slot's blob; none when the blob is empty or unusable. Its graphics and text-UI parts
  // may be absent: a load then leaves that part as it is.
  std::optional<FullEngineSnapshot> snapshot;
  // The after-load label in force when the game was loaded, called once it is applied.
  std::optional<std::int32_t> after_load_label;
};

// The after-load label: read only while enabled.
struct AfterLoadLabel {
  bool enabled = false;
  std::int32_t label = 0;
  bool operator==(const AfterLoadLabel&) const = default;
};

// The thumbnail size of a fresh engine.
inline constexpr std::int32_t kDefaultThumbWidth = 128;
inline constexpr std::int32_t kDefaultThumbHeight = 72;
// The mosaic block size of the save thumbnails.
inline constexpr std::uint32_t kThumbMosaicBlock = 6;
// The marks beyond the file table or the text table that are still recorded: 2^22 (1 MiB of seen
// marks, 512 KiB of read bits); an index at or above max(table size, this) is refused.
inline constexpr std::size_t kMarkIndexFloor = std::size_t{1} << 22;

class SaveState {
 public:
  SaveState() = default;
  // The save folder on `root` with no change counted; default system data, nothing loaded. The log
  // gets the one-time lines about damaged files and refused marks.
  explicit SaveState(std::filesystem::path root, std::shared_ptr<LogSink> log = nullptr);

  // ---- game start ----

  // Loads system.dat (a fresh record of version 15 for Era0 to Era2, 27 for Era3a and Era3b when it
  // is absent or unusable), stores first_setting where the block holds none, copies the stored
  // global values into `globals` (as many as both hold), then loads access.dat and config.dat.
  // A file that could not be read is not written while this instance runs; one that could not be
  // parsed is copied to "<name>.bad" before it is first written.
  void init(ScriptEra era, std::int32_t first_setting, std::size_t text_count, std::size_t file_count,
            std::span<std::int32_t> globals);

  // ---- save points and saves ----

  // The thumbnail of `frame` at the configured size (mosaicked when asked), or none when a side is 0.
  std::optional<std::vector<std::uint8_t>> make_save_thumbnail(const Framebuffer& frame) const;
  // A complete slot record: the VM snapshot with the scene's graphics and text-UI parts, the
  // thumbnail of the scene's frame, the title and the music. Never fails.
  SlotSave build_save_record(VmSnapshot vm, const SaveScene& scene, std::optional<std::string> bgm_name,
                             bool bgm_loop) const;
  // Replaces the save point with a record of the machine as it is (quick save) or, inside a save
  // call, of the state after the call. Nothing while the save point is locked.
  void set_save_point(const VmState& state, const SaveScene& scene, std::optional<std::string> bgm_name,
                      bool bgm_loop);
  void set_save_point(const VmContext& ctx, const SaveScene& scene, std::optional<std::string> bgm_name,
                      bool bgm_loop);
  // Turns the dispatcher's capture into the save point, with the thumbnail of the frame shown now.
  // True when the save point is up to date or locked; false when nothing was captured.
  bool capture_save_record(const SaveScene& scene);
  // Writes slot `slot` (−1: the continue slot): the save point, else a record of `vm`, else an
  // empty record. False (nothing written) when the slot's file is locked. A numbered slot becomes
  // the slot saved last in the system data.
  Result<bool> save_slot(std::int32_t slot, const VmState* vm, const SaveScene& scene,
                         std::optional<std::string> bgm_name, bool bgm_loop);

  // ---- loads ----

  // Reads the slot (or history save) and queues it for the engine: true when a game waits, false
  // when there is no such file. With a program, a slot that would resume at no instruction of it is
  // refused (InvalidSave) and nothing is queued. The running game is untouched.
  Result<bool> load_slot(std::int32_t slot, const ScriptProgram* program);
  Result<bool> load_history(std::uint32_t number, const ScriptProgram* program);

  // ---- global values and flushes ----

  // The 512/1024 rule: each script value that differs from the stored one is stored when its index
  // is below the limit (growing the list with zeros to the limit); any difference marks the system
  // data changed, also when the value is dropped.
  void copy_globals(std::span<const std::int32_t> values);
  // copy_globals, then system.dat is written.
  Status commit_globals(std::span<const std::int32_t> values);
  // Writes system.dat now; a success clears its changed flag, a failure keeps it.
  Status write_system();
  // Writes access.dat now; likewise.
  Status write_access();
  // Writes whichever of system.dat and access.dat changed, then syncs the folder. The first write
  // error is returned at once with its changed flag kept; a file that is not written in this
  // instance (it could not be read at start) is passed over, keeps its flag and is reported last.
  Status flush();

  // ---- the already-read record ----

  // Whether the file reference (a FILE.DAT index, or a string register holding a name when bit
  // 0x10000000 is set) was marked as seen.
  bool is_text_read(const FileTable& files, std::span<const std::string> string_regs, std::int32_t operand) const;
  // Marks it as seen: two bits per FILE.DAT entry in the system data, other names in access.dat.
  // Names beginning with "http" are never recorded; an index at or above
  // max(FILE.DAT entries, kMarkIndexFloor) is refused (logged once).
  void mark_read(const FileTable& files, std::span<const std::string> string_regs, std::int32_t operand);

  // ---- what the text window asks of the save data ----

  // Sets the read bit of text `id` (marking the system data changed when it was clear); a negative
  // id or one at or above max(TEXT.DAT entries, kMarkIndexFloor) is refused (logged once).
  void mark_text_read(std::int64_t id);
  // Whether the read bit of text `id` is set (false beyond the bits).
  bool text_read(std::int64_t id) const noexcept;
  // The text speed (clamped to 0..100) at offset 28 of the settings block.
  void store_text_speed(std::int32_t speed);
  // The title of the next save: save_text when not empty, else title.
  const std::string& current_title() const noexcept { return save_text.empty() ? title : save_text; }

  // ---- the record ----

  std::optional<SlotSave> save_point;  // what a save writes; survives loads
  std::optional<PendingLoad> pending_load;
  std::optional<std::int32_t> last_load_slot;      // none after a history load
  std::optional<std::uint32_t> last_load_history;  // none after a slot load
  AfterLoadLabel load_after_process;               // copied by each load
  SaveFolder folder;
  SystemData system = SystemData::make_default();
  std::vector<AccessEntry> access;
  std::string title;      // save_set_title
  std::string save_text;  // save_set_text; wins over title when not empty
  std::optional<PendingSavePoint> pending_save_point;
  bool after_load_enabled = false;
  std::int32_t after_load_label = 0;
  std::array<std::int32_t, 4> text_rect{0, 0, 320, 64};  // x, y, width, height; stored only
  ConfigData config = kDefaultConfigData;
  std::int32_t title_text_id = 0;
  std::int32_t thumb_width = kDefaultThumbWidth;  // 0 in either: no thumbnail
  std::int32_t thumb_height = kDefaultThumbHeight;
  std::int32_t save_font_size = 16;  // the save-font values are stored only
  std::int32_t save_font_type = 0;
  std::int32_t save_font_effect = 1;
  std::array<std::int32_t, 2> save_font_color{-1, -16777216};
  bool save_point_locked = false;
  bool thumbnail_mosaic = false;
  bool all_mosaic_thumbnail = false;
  bool autosave_enabled = false;
  bool system_dirty = false;
  bool access_dirty = false;
  // The message on screen without its markup, as the text window last gave it; stored only.
  std::string last_message;

 private:
  // How a file found at start stands for the writes of this instance.
  struct KeptFile {
    enum class State : std::uint8_t { Fine, Unreadable, Damaged };
    State state = State::Fine;
    std::vector<std::uint8_t> original;  // Damaged: the bytes to keep before the first write
    std::filesystem::path bad_path;      // Damaged: where they go
  };

  Result<bool> queue_load(std::optional<SlotSave> record, const ScriptProgram* program,
                          std::optional<std::int32_t> slot, std::optional<std::uint32_t> history);
  // Reads a file of the folder for init, noting how it stands; the bytes when there are some.
  std::optional<std::vector<std::uint8_t>> read_kept(std::string_view name, KeptFile& kept);
  // Keeps `kept` apart before its file is written: Io for a file that is not to be written, or when
  // the ".bad" copy failed.
  Status make_way(KeptFile& kept, std::string_view name);
  void note(std::string_view text) const;

  std::shared_ptr<LogSink> log_;
  KeptFile system_file_;
  KeptFile access_file_;
  std::size_t text_count_ = 0;
  bool mark_refusal_logged_ = false;
  bool text_mark_refusal_logged_ = false;
};

}  // namespace quibrel
