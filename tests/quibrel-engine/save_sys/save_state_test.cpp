/*
 * Drives a SaveState directly, without an engine or a running script, and compares its fields and
 * the files it leaves in a temp save folder. Machine states come from a small helper and pictures
 * from FixedScene, so each record's source values are known. The tests go from the copy of script
 * globals and the start from a folder, through building a record and fixing the save point, to
 * writing slots, queuing loads and flushing the shared files. State passes between these steps
 * inside the SaveState: a save slot takes the save point set earlier, and a load just fills
 * pending_load, which nothing here applies to a machine.
 */
#include "quibrel-engine/save_sys/save_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "quibrel-core/file_seam.h"
#include "quibrel-gfx/compositor.h"
#include "quibrel-save/save_files.h"
#include "quibrel-engine/save_sys/save_fixture.h"

namespace quibrel {
namespace {

using test::Bytes;
using test::FixedScene;

// Holds one SaveState on base_/"save". A test that needs the system record, the settings block or
// the script's globals set up calls init() itself; the others set the fields they need by hand.
class SaveStateTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(dir());
    s_ = SaveState(dir());
  }
  std::filesystem::path dir() const { return base_ / "save"; }
  // Opening the stream truncates, so a second put() under the same name replaces the file. The
  // folder must exist already, which SetUp sees to.
  void put(const std::string& name, const Bytes& bytes) const {
    std::ofstream(dir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A file that can't be read comes back as empty bytes, so a comparison of two missing files
  // would hold; check for existence where that matters.
  Bytes file(const std::string& name) const { return test::read_file_bytes(dir() / name).value_or(Bytes{}); }
  // Starts from 1024 zero globals, then lets SaveState::init overwrite the ones the folder has
  // stored. The 40 and 20 decide the lengths of read_bits and seen_marks. It may be called again
  // in one test to read the folder anew.
  void init(ScriptEra era = ScriptEra::Era2, std::int32_t first_setting = 0) {
    globals_.assign(1024, 0);
    s_.init(era, first_setting, 40, 20, globals_);
  }
  // A small machine state with recognisable values.
  static VmState machine(std::uint32_t pc = 0x40) {
    VmState st;
    st.pc = pc;
    st.era = ScriptEra::Era2;
    st.regs.assign(256, 0);
    st.local_vars.assign(1024, 0);
    // A single value other than zero, so a test can tell that the local variables reached the
    // record.
    st.local_vars[2] = 22;
    st.eval_stack = {7, 8};
    return st;
  }

  SaveState s_;
  // The script's side of the globals; init() passes it to SaveState, which writes the stored
  // values into it.
  std::vector<std::int32_t> globals_;
};

// ---- the global-value copy ----

struct GlobalCase {
  const char* name;
  std::uint16_t version;
  std::size_t stored;  // values held before
  // An index into the script's 1024 values, so it may lie past the end of the stored ones.
  std::size_t index;   // the script value that differs (none: npos)
  std::int32_t value;
  std::size_t size_after;
  // Whether the value is in the store afterwards. This is separate from `dirty`: a value that is
  // dropped still marks the record as changed.
  bool kept;
  bool dirty;
};

// The copy works on differences: with nothing different, a short store keeps its length. A
// difference at index 200 of 300 stored values grows the store to 512, and one at index 700 needs
// 1024, which version 20 allows and version 15 doesn't, unless the store is that long already.
TEST_F(SaveStateTest, CopyGlobalsFollowsThe512And1024Rule) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const GlobalCase cases[] = {
      {"index 100 at version 15", 15, 512, 100, 5, 512, true, true},
      {"index 600 at version 15 is dropped", 15, 512, 600, 5, 512, false, true},
      {"index 200 of 300 values grows to 512", 15, 300, 200, -9, 512, true, true},
      {"index 700 at version 20 grows to 1024", 20, 512, 700, 3, 1024, true, true},
      {"index 700 at version 15 with 1024 values", 15, 1024, 700, 3, 1024, true, true},
      {"equal values", 15, 512, kNone, 0, 512, false, false},
      {"zeros past the end", 15, 300, kNone, 0, 300, false, false},
  };
  for (const GlobalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Version, store and dirty flag are set anew for each case, because copy_globals changes the
    // store and the flag in place.
    s_.system.version = c.version;
    s_.system.globals.assign(c.stored, 0);
    s_.system_dirty = false;
    std::vector<std::int32_t> script(1024, 0);
    if (c.index != kNone) script[c.index] = c.value;
    s_.copy_globals(script);
    EXPECT_EQ(s_.system.globals.size(), c.size_after);
    // Keeps the read in range: index 600 with a store of 512 has no element to look at, so that
    // case rests on the size and the dirty flag.
    if (c.index != kNone && c.index < s_.system.globals.size()) {
      EXPECT_EQ(s_.system.globals[c.index], c.kept ? c.value : 0);
    }
    EXPECT_EQ(s_.system_dirty, c.dirty);
  }
}

// ---- game start ----

TEST_F(SaveStateTest, InitWithoutFilesMakesAFreshRecordOfTheEra) {
  const std::pair<ScriptEra, std::uint16_t> eras[] = {
      {ScriptEra::Era0, 15}, {ScriptEra::Era2, 15}, {ScriptEra::Era3a, 27}, {ScriptEra::Era3b, 27}};
  for (const auto& [era, version] : eras) {
    SCOPED_TRACE(script_era_name(era));
    init(era);
    EXPECT_EQ(s_.system.version, version);
    EXPECT_EQ(s_.system.globals, std::vector<std::int32_t>(version >= 20 ? 1024 : 512, 0));
    // Eight marks go into one entry here and four into one below, plus one spare entry: 40 / 8 + 1
    // = 6 and 20 / 4 + 1 = 6.
    EXPECT_EQ(s_.system.read_bits.size(), 40u / 8 + 1);
    EXPECT_EQ(s_.system.seen_marks.size(), 20u / 4 + 1);
    EXPECT_TRUE(s_.access.empty());
    EXPECT_EQ(s_.config, kDefaultConfigData);
    EXPECT_FALSE(s_.system_dirty);
    EXPECT_FALSE(s_.access_dirty);
  }
  EXPECT_TRUE(test::folder_names(dir()).empty());  // nothing is written by a start
}

TEST_F(SaveStateTest, InitReadsTheFolderAndHandsTheGlobalsToTheScript) {
  test::RawSystemDat raw;  // global i = i + 1, settings all zero
  raw.read_bits = {1};
  raw.seen_marks = {3};
  // The name is in upper case, so init has to find the file whatever its letter case.
  put("SYSTEM.DAT", raw.build());
  put("access.dat", test::access_dat_bytes({{"SCENE01", 3}}));
  put("config.dat", test::config_dat_bytes({10, 20, 800, 600, 1, 2, 3, 4, 5}));
  init(ScriptEra::Era2, 0x1234);
  EXPECT_EQ(s_.system.version, 15);
  // A first value of zero counts as not set and takes init's argument; filling it in doesn't make
  // the record dirty, as checked below.
  EXPECT_EQ(s_.system.settings_i32(0), 0x1234);  // the block held none
  // Index 0 gives 1, index 1 gives 2 and index 511, the last stored one, gives 512.
  for (std::size_t i : {0u, 1u, 511u}) EXPECT_EQ(globals_[i], static_cast<std::int32_t>(i + 1));
  EXPECT_EQ(globals_[512], 0);  // beyond the stored values
  EXPECT_EQ(s_.access, (std::vector<AccessEntry>{{"SCENE01", 3}}));
  EXPECT_EQ(s_.config.values, (std::array<std::int32_t, 9>{10, 20, 800, 600, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(s_.system_dirty);

  // A block whose first value is set keeps it.
  raw.settings_fill = 1;
  put("SYSTEM.DAT", raw.build());
  init(ScriptEra::Era2, 0x1234);
  // Each byte of the block is 1, so the 32-bit value is 0x01010101; as it isn't zero, the 0x1234
  // is ignored.
  EXPECT_EQ(s_.system.settings_i32(0), 0x01010101);
}

// ---- thumbnails and records ----

TEST_F(SaveStateTest, ThumbnailsFollowTheSizeAndBothMosaicFlags) {
  FixedScene scene(64, 48);
  const Framebuffer& f = scene.frame();
  s_.thumb_width = 16;
  s_.thumb_height = 12;
  const auto plain = gfx::make_thumbnail(f.pixels, 64, 48, 16, 12, false, 6);
  const auto mosaicked = gfx::make_thumbnail(f.pixels, 64, 48, 16, 12, true, 6);
  // If both pictures were equal, the checks below would pass whatever the flags did.
  ASSERT_NE(plain, mosaicked);
  EXPECT_EQ(s_.make_save_thumbnail(f), plain);
  s_.all_mosaic_thumbnail = true;
  EXPECT_EQ(s_.make_save_thumbnail(f), mosaicked);
  s_.all_mosaic_thumbnail = false;
  // Either flag alone is enough for the mosaic; the first one is switched off again above to show
  // this for the second.
  s_.thumbnail_mosaic = true;
  EXPECT_EQ(s_.make_save_thumbnail(f), mosaicked);

  // In the record, as the slot file stores it (B, G, R, A).
  SlotSave r = s_.build_save_record(VmSnapshot::capture(machine()), scene, "bgm07", false);
  EXPECT_EQ(r.thumb_width, 16u);
  EXPECT_EQ(r.thumb_height, 12u);
  EXPECT_EQ(r.thumb_flag, 1);
  EXPECT_EQ(r.thumbnail, convert_thumbnail_pixels(mosaicked));
  ASSERT_TRUE(r.engine_state);
  EXPECT_EQ(r.engine_state->bgm_name, "bgm07");
  EXPECT_FALSE(r.engine_state->bgm_loop);
  EXPECT_EQ(r.local_vars[2], 22);

  // A width of zero turns the thumbnail off. The record is still built, with no size and no
  // pixels.
  s_.thumb_width = 0;
  EXPECT_FALSE(s_.make_save_thumbnail(f));
  r = s_.build_save_record(VmSnapshot::capture(machine()), scene, std::nullopt, true);
  EXPECT_EQ(r.thumb_width, 0u);
  EXPECT_TRUE(r.thumbnail.empty());
}

TEST_F(SaveStateTest, RecordsCarryTheScenePartsThatExist) {
  FixedScene scene;
  // Both optional parts of a new FixedScene are empty, and the decoded blob must keep them absent
  // instead of holding default ones.
  SlotSave r = s_.build_save_record(VmSnapshot::capture(machine()), scene, std::nullopt, true);
  auto back = decode_snapshot_blob(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->vm, VmSnapshot::capture(machine()));
  EXPECT_FALSE(back->gfx);
  EXPECT_FALSE(back->text_ui);
  scene.gfx.emplace().default_priority = 7;
  scene.text_ui.emplace().dialogue_raw = "line";
  // The record is a copy made at the time of the call, so it has to be built again to pick up the
  // parts added to the scene.
  back = decode_snapshot_blob(s_.build_save_record(VmSnapshot::capture(machine()), scene, std::nullopt, true));
  ASSERT_TRUE(back && back->gfx && back->text_ui);
  EXPECT_EQ(back->gfx->default_priority, 7);
  EXPECT_EQ(back->text_ui->dialogue_raw, "line");
}

TEST_F(SaveStateTest, CaptureTakesThePendingPointWithThePictureOfNow) {
  FixedScene scene(32, 18);
  s_.thumb_width = 32;
  s_.thumb_height = 18;
  EXPECT_FALSE(s_.capture_save_record(scene));  // nothing captured yet
  EXPECT_FALSE(s_.save_point);
  // A point with a machine state and music but neither graphics nor text window parts. It holds no
  // picture, which is why capture_save_record needs the scene.
  s_.pending_save_point = PendingSavePoint{{VmSnapshot::capture(machine(0x80)), std::nullopt, std::nullopt}, "bgm02"};
  // Painted after the point was queued. FixedScene starts pixel (0, 0) with red 0, so the 255
  // found below can come only from the picture at the time of capture; the thumbnail has the
  // picture's own size, 32 by 18.
  scene.picture().fill_rect(0, 0, 32, 18, 0xFF0000FFu);  // red now
  s_.title = "Chapter";
  EXPECT_TRUE(s_.capture_save_record(scene));
  ASSERT_TRUE(s_.save_point);
  EXPECT_EQ(s_.save_point->pc, 0x80u);
  EXPECT_EQ(s_.save_point->title, "Chapter");
  EXPECT_EQ(s_.save_point->thumbnail[2], 255);  // R of the first pixel (stored B, G, R, A)
  EXPECT_EQ(s_.save_point->engine_state->bgm_name, "bgm02");
  EXPECT_TRUE(s_.save_point->engine_state->bgm_loop);
  EXPECT_TRUE(s_.pending_save_point);  // left as it was

  // Locked: true, and neither form changes the save point.
  const SlotSave before = *s_.save_point;
  s_.save_point_locked = true;
  // Gives the pending point a different pc, so that a capture despite the lock would show up as a
  // changed save point.
  s_.pending_save_point->snapshot.vm.pc = 0x90;
  // True here means that there is a save point to use, not that a new one was taken.
  EXPECT_TRUE(s_.capture_save_record(scene));
  s_.set_save_point(machine(0xA0), scene, std::nullopt, true);
  EXPECT_EQ(*s_.save_point, before);
  s_.save_point_locked = false;
  s_.set_save_point(machine(0xA0), scene, std::nullopt, true);
  EXPECT_EQ(s_.save_point->pc, 0xA0u);
}

// ---- saving to a slot ----

TEST_F(SaveStateTest, SaveSlotWritesTheSavePointAndNotesTheSlot) {
  init();
  FixedScene scene;
  // Makes the block too short for the value at 24, so the save has to grow it to full size before
  // it can note the slot number.
  s_.system.settings.resize(20);
  s_.set_save_point(machine(0x44), scene, "bgm03", true);
  s_.title_text_id = 9;
  // The result has two levels: the outer one fails on an error, the inner bool tells whether the
  // slot was written. The music passed here is none, yet the file has "bgm03", because an existing
  // save point wins over the arguments.
  ASSERT_TRUE(*s_.save_slot(7, nullptr, scene, std::nullopt, true));
  auto written = load_slot_file(s_.folder, 7);
  ASSERT_TRUE(written && *written);
  EXPECT_EQ((*written)->pc, 0x44u);
  // The id was set after the save point was made, so it is taken at the time of the save.
  EXPECT_EQ((*written)->title_text_id, 9);
  EXPECT_EQ((*written)->engine_state->bgm_name, "bgm03");
  EXPECT_TRUE((*written)->engine_state->saved_at_unix);
  EXPECT_EQ(s_.system.settings.size(), kSystemSettingsSize);
  EXPECT_EQ(s_.system.settings_i32(24), 7);
  EXPECT_TRUE(s_.system_dirty);

  // The continue slot does not touch the block.
  s_.system_dirty = false;
  // The continue slot is written like the others, but the noted slot stays 7 and the record stays
  // unchanged.
  ASSERT_TRUE(*s_.save_slot(kContinueSlot, nullptr, scene, std::nullopt, true));
  EXPECT_EQ(s_.system.settings_i32(24), 7);
  EXPECT_FALSE(s_.system_dirty);
  EXPECT_TRUE(std::filesystem::exists(dir() / "continue.dat"));
  // A slot number outside -1..999 is an error.
  EXPECT_FALSE(s_.save_slot(1000, nullptr, scene, std::nullopt, true));
}

TEST_F(SaveStateTest, SaveSlotChoosesTheRecordAndTheTitle) {
  init();
  FixedScene scene;
  // No save point and no machine: an empty record with the current title.
  s_.title = "Title";
  ASSERT_TRUE(*s_.save_slot(1, nullptr, scene, std::nullopt, true));
  SlotSave r = **load_slot_file(s_.folder, 1);
  EXPECT_EQ(r.title, "Title");
  EXPECT_EQ(r.thumb_width, 0u);
  EXPECT_EQ(r.local_vars, std::vector<std::int32_t>(1024, 0));
  EXPECT_FALSE(r.engine_state);
  EXPECT_TRUE(r.snapshot.empty());

  // A machine without a save point: its record (the save point lock does not apply here).
  s_.save_point_locked = true;
  const VmState st = machine(0x50);
  ASSERT_TRUE(*s_.save_slot(2, &st, scene, "bgm05", true));
  r = **load_slot_file(s_.folder, 2);
  EXPECT_EQ(r.pc, 0x50u);
  EXPECT_EQ(r.engine_state->bgm_name, "bgm05");
  // Saving straight from a machine builds a record for that one file and leaves no save point
  // behind.
  EXPECT_FALSE(s_.save_point);
  s_.save_point_locked = false;

  // save_text wins over title; with both empty the save point keeps the title it was built with.
  s_.set_save_point(machine(), scene, std::nullopt, true);
  s_.save_text = "Text";
  ASSERT_TRUE(*s_.save_slot(3, nullptr, scene, std::nullopt, true));
  EXPECT_EQ((**load_slot_file(s_.folder, 3)).title, "Text");
  s_.title.clear();
  s_.save_text.clear();
  ASSERT_TRUE(*s_.save_slot(4, nullptr, scene, std::nullopt, true));
  EXPECT_EQ((**load_slot_file(s_.folder, 4)).title, "Title");
}

TEST_F(SaveStateTest, ALockedSlotIsNeverOverwritten) {
  init();
  FixedScene scene;
  s_.set_save_point(machine(), scene, std::nullopt, true);
  test::SampleSlot locked;
  locked.locked = true;
  // A locked slot that parses, and one that no longer parses but still holds its lock field.
  test::RawSlot damaged;
  // The lock has to be honoured even though the rest of the file can't be parsed, so it must be
  // read on its own and not through a full load.
  damaged.lock = 1;
  damaged.width = 2;
  damaged.height = 2;
  damaged.flag = 1;
  damaged.byte_length = 99;  // not width * height * 4
  test::RawSlot damaged_open = damaged;
  damaged_open.lock = 0;
  const std::pair<const char*, Bytes> files[] = {
      {"save003.dat", locked.bytes()}, {"save004.dat", damaged.build()}, {"save005.dat", {1, 0, 0}}};
  for (const auto& [name, bytes] : files) put(name, bytes);
  put("save006.dat", damaged_open.build());
  for (std::int32_t n : {3, 4}) {
    SCOPED_TRACE(n);
    const Bytes before = file(fmt::format("save{:03}.dat", n));
    s_.system_dirty = false;
    auto r = s_.save_slot(n, nullptr, scene, std::nullopt, true);
    ASSERT_TRUE(r);
    // A refused save is no error: the outer result holds and the inner bool is false. The file,
    // the dirty flag and the noted slot number all stay as they were.
    EXPECT_FALSE(*r);
    EXPECT_EQ(file(fmt::format("save{:03}.dat", n)), before);
    EXPECT_FALSE(s_.system_dirty);
    EXPECT_NE(s_.system.settings_i32(24), n);
  }
  // Shorter than the lock field, or an open damaged slot: written over.
  for (std::int32_t n : {5, 6}) EXPECT_TRUE(*s_.save_slot(n, nullptr, scene, std::nullopt, true)) << n;
  EXPECT_TRUE(load_slot_file(s_.folder, 5));
}

// ---- loads ----

TEST_F(SaveStateTest, LoadsQueueTheLastGameAndCopyTheAfterLoadLabel) {
  init();
  FixedScene scene;
  s_.set_save_point(machine(0x60), scene, "bgm01", true);
  ASSERT_TRUE(*s_.save_slot(1, nullptr, scene, std::nullopt, true));
  s_.set_save_point(machine(0x64), scene, "bgm02", true);
  ASSERT_TRUE(*s_.save_slot(2, nullptr, scene, std::nullopt, true));
  const SlotSave save_point = *s_.save_point;

  // A missing slot is reported as a successful call with the answer false, unlike a damaged file,
  // which gives an error.
  EXPECT_FALSE(*s_.load_slot(9, nullptr));  // missing: nothing changes
  EXPECT_FALSE(s_.pending_load);
  EXPECT_FALSE(s_.last_load_slot);

  s_.after_load_enabled = true;
  s_.after_load_label = 4;
  ASSERT_TRUE(*s_.load_slot(1, nullptr));
  // Switched off between the two loads: the label is copied into the pending load when the load is
  // queued, so the second one carries none although the first had 4.
  s_.after_load_enabled = false;
  ASSERT_TRUE(*s_.load_slot(2, nullptr));  // replaces the first
  ASSERT_TRUE(s_.pending_load && s_.pending_load->snapshot);
  EXPECT_EQ(s_.pending_load->snapshot->vm.pc, 0x64u);
  EXPECT_FALSE(s_.pending_load->after_load_label);
  EXPECT_EQ(s_.last_load_slot, 2);
  EXPECT_FALSE(s_.last_load_history);
  // The label number is kept even while it is disabled, so enabling it again brings back 4.
  EXPECT_EQ(s_.load_after_process, (AfterLoadLabel{false, 4}));
  EXPECT_EQ(*s_.save_point, save_point);  // a load does not replace the save point

  // A history save.
  std::filesystem::copy_file(dir() / "save001.dat", dir() / "hist00000012.dat");
  s_.after_load_enabled = true;
  EXPECT_FALSE(*s_.load_history(13, nullptr));
  ASSERT_TRUE(*s_.load_history(12, nullptr));
  EXPECT_EQ(s_.pending_load->snapshot->vm.pc, 0x60u);
  EXPECT_EQ(s_.pending_load->after_load_label, 4);
  // The slot and history numbers exclude each other: a history load clears the slot noted before,
  // as a slot load leaves no history number.
  EXPECT_FALSE(s_.last_load_slot);
  EXPECT_EQ(s_.last_load_history, 12u);

  // Errors pass through and leave the pending load as it was.
  put("save008.dat", {1, 2, 3, 4, 5});
  EXPECT_FALSE(s_.load_slot(8, nullptr));
  // The lowest valid number is -1, the continue slot.
  EXPECT_FALSE(s_.load_slot(-2, nullptr));
  EXPECT_EQ(s_.last_load_history, 12u);
}

// The resume address is checked when the load is queued, so a bad save is refused before it can
// replace the pending load.
TEST_F(SaveStateTest, ALoadMustResumeAtAnInstructionOfTheProgram) {
  init();
  // Three instructions of 4 bytes each, at base, base + 4 and base + 8. The code ends at base +
  // 12, which is still accepted as a place to resume, while base + 16 is not.
  auto game = qasm::assemble(".era 2\n    nop\n    nop\n    end\n");
  ASSERT_TRUE(game);
  auto program = ScriptProgram::parse(game->script_src);
  ASSERT_TRUE(program);
  const std::uint32_t base = program->code_base();
  FixedScene scene;
  struct Case {
    const char* name;
    std::uint32_t pc;
    bool snapshot;  // else a slot without blob, resumed at its trailer's pc
    bool loads;
  };
  const Case cases[] = {
      {"first instruction", base, true, true},    {"second instruction", base + 4, true, true},
      {"end of the code", base + 12, true, true}, {"inside an instruction", base + 2, true, false},
      {"past the end", base + 16, true, false},   {"trailer pc inside", base + 1, false, false},
      {"trailer pc", base + 8, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotSave r = s_.build_save_record(VmSnapshot::capture(machine(c.pc)), scene, std::nullopt, true);
    // Without the blob, the load falls back to the pc in the trailer, which has to pass the same
    // check.
    if (!c.snapshot) r.snapshot.clear();
    ASSERT_TRUE(save_slot_file(s_.folder, 1, r));
    // The unchecked load at the end of each round leaves a pending load behind, which would hide a
    // refusal in the next case.
    s_.pending_load.reset();
    auto loaded = s_.load_slot(1, &*program);
    EXPECT_EQ(loaded.has_value(), c.loads);
    EXPECT_EQ(s_.pending_load.has_value(), c.loads);
    if (!loaded) {
      EXPECT_EQ(loaded.error().kind(), CoreError::Kind::InvalidSave);
    }
    EXPECT_TRUE(s_.load_slot(1, nullptr));  // without a program nothing is checked
  }
}

// ---- writing system.dat and access.dat ----

TEST_F(SaveStateTest, CommitAndFlushWriteWhatChanged) {
  init();
  std::vector<std::int32_t> script(1024, 0);
  script[5] = 55;
  // Copies the values and writes system.dat in the same call, so the dirty flag is already clear
  // again afterwards.
  ASSERT_TRUE(s_.commit_globals(script));
  EXPECT_FALSE(s_.system_dirty);
  EXPECT_EQ((**load_system_dat(s_.folder)).globals[5], 55);
  // Nothing changed: the flush writes nothing.
  const std::uint64_t changes = s_.folder.change_count;
  ASSERT_TRUE(s_.flush());
  EXPECT_EQ(s_.folder.change_count, changes);
  // Access entries alone.
  mark_access_name(s_.access, "intro", 3);
  // mark_access_name is given just the list and can't reach the flag; without this line flush
  // would see nothing to write.
  s_.access_dirty = true;
  ASSERT_TRUE(s_.flush());
  EXPECT_FALSE(s_.access_dirty);
  // One more change, not two: system.dat is not dirty, so access.dat alone is written.
  EXPECT_EQ(s_.folder.change_count, changes + 1);
  // The name was marked in lower case and is stored in upper case.
  EXPECT_EQ(*load_access_dat(s_.folder), (std::vector<AccessEntry>{{"INTRO", 3}}));
  EXPECT_FALSE(std::filesystem::exists(dir() / "system.dat.bad"));
}

}  // namespace
}  // namespace quibrel
