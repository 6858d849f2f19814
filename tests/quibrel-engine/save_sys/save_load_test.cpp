// Whole engines saving and loading assembled games on a temp save folder: the save point before a
// message, the deferred load at the end of the frame's script phase, the quick save and load of
// the host, and what a new engine finds in the save folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>

#include "quibrel-audio/audio_files.h"
#include "quibrel-engine/save_sys/engine_save.h"
#include "quibrel-save/save_files.h"
#include "quibrel-engine/save_sys/save_fixture.h"

namespace quibrel {
namespace {

using C = SyscallControl;

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> tone_wav(double hz) {
  std::vector<std::int16_t> s(2 * 22050);
  for (std::size_t k = 0; k < 22050; ++k) {
    s[2 * k] = s[2 * k + 1] = static_cast<std::int16_t>(std::lround(6000 * std::sin(2 * M_PI * hz * k / 44100.0)));
  }
  return test::make_wav_s16(2, 44100, s);
}

// Two messages with their music and pictures (layer 2, then layer 3 too); the menu (label 1, as a
// system button calls it) saves slot r8 or, when r9 is set, loads it.
constexpr std::string_view kTwoMessages = R"(.era 2
.text t1 "first"
.text t2 "second"
.file theme "theme"
.file other "other"
.file bg1 "#FF204060"
.file bg2 "#FF806040"
.point menu
main:
    push 0
    push #theme
    push 1
    push 0
    push 0
    push 0
    push 0
    syscall 04:00, 7
    push #bg1
    push 2
    push 0
    push 0
    syscall sp_set, 4
    push 0
    push 0
    push 0
    syscall run, 3
    mov r2, 7
    push none
    push 0
    push #t1
    push 0
    syscall text
    add r3, r3, 1
    mov r2, 8
    push 0
    push #other
    push 1
    push 0
    push 0
    push 0
    push 0
    syscall 04:00, 7
    push #bg2
    push 3
    push 5
    push 5
    syscall sp_set, 4
    push 0
    push 0
    push 0
    syscall run, 3
    push none
    push 0
    push #t2
    push 0
    syscall text
    add r3, r3, 1
loop:
    jmp loop
menu:
    jnz r9, menu_load
    push r8
    push 0
    syscall save
    mov r10, r0
    ret
menu_load:
    push r8
    syscall load
    mov r11, r0
    ret
)";

class SaveLoad : public test::SaveGameTest {
 protected:
  void boot_messages() {
    const auto dir = write_game(kTwoMessages);
    write_bytes(dir / "bgm" / "theme.wav", tone_wav(441));
    write_bytes(dir / "bgm" / "other.wav", tone_wav(882));
    e_ = make_engine(dir);
    ASSERT_TRUE(e_->start_game());
    e_->text_ui.set_text_speed(100);  // each message is shown whole at once
  }
  // The text ids of the messages shown so far, from the backlog.
  std::vector<std::int32_t> shown() const {
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < e_->text_ui.backlog.size(); ++i) ids.push_back(e_->text_ui.backlog.at(i).text_id.value_or(-1));
    return ids;
  }
  // Frames until `n` messages were shown and the last one waits (at most 30).
  void until_shown(std::size_t n) {
    for (int i = 0; i < 30 && !(shown().size() >= n && e_->vm->paused_on_script_point()); ++i) step();
  }
  void click() {
    e_->input.pointer_event(PointerEventKind::Press, 1, 1, kPointerLeft);
    e_->input.pointer_event(PointerEventKind::Release, 1, 1, kPointerLeft);
    step();
  }
  // The menu, as a system button calls it.
  void menu(std::int32_t slot, bool load) {
    e_->vm->state().regs[8] = slot;
    e_->vm->state().regs[9] = load ? 1 : 0;
    ASSERT_TRUE(e_->vm->interrupt_call(1, 2));
    step();
    step();
  }
};

TEST_F(SaveLoad, ALoadRestartsTheMessageThatWasShownWithItsMusic) {
  boot_messages();
  until_shown(1);
  ASSERT_EQ(shown(), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(e_->audio.current_bgm(), "theme");
  ASSERT_TRUE(e_->save.pending_save_point);
  // The picture at the moment of saving is what the thumbnail shows.
  e_->frame.fill_rect(0, 0, 64, 48, 0xFF2040C0u);
  menu(1, false);
  EXPECT_EQ(reg(10), 1);
  const std::optional<SlotSave> saved = slot(1);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->thumb_width, 128u);
  EXPECT_EQ(saved->thumb_height, 72u);
  ASSERT_EQ(saved->thumbnail.size(), 128u * 72 * 4);
  EXPECT_EQ((std::vector<std::uint8_t>(saved->thumbnail.begin(), saved->thumbnail.begin() + 4)),
            (std::vector<std::uint8_t>{0x20, 0x40, 0xC0, 0xFF}));  // B, G, R, A
  EXPECT_EQ(saved->engine_state->bgm_name, "theme");
  const auto blob = decode_snapshot_blob(*saved);
  ASSERT_TRUE(blob && blob->gfx);
  ASSERT_EQ(blob->gfx->layers.size(), 1u);
  EXPECT_EQ(blob->gfx->layers[0].filename, "#FF204060");

  // On to the second message with its music and picture.
  click();
  until_shown(2);
  EXPECT_EQ(shown(), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(reg(3), 1);
  EXPECT_EQ(e_->audio.current_bgm(), "other");
  EXPECT_TRUE(e_->gfx.layers.contains(3));

  // The load applies at the end of the frame's script phase: the machine stands at the first
  // message's call again with the registers of then, and its music plays on BGM slot 0. The
  // backlog is the one of the save point (taken before the first message), so the first message
  // is its only entry again.
  menu(1, true);
  until_shown(1);
  EXPECT_EQ(shown(), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(reg(2), 7);
  EXPECT_EQ(reg(3), 0);
  EXPECT_EQ(reg(11), 0);  // the menu never went on past the load
  EXPECT_EQ(e_->audio.current_bgm(), "theme");
  EXPECT_EQ(e_->audio.current_bgm_slot, 0);
  ASSERT_EQ(e_->gfx.layers.size(), 1u);  // the picture of the first message
  EXPECT_EQ(e_->gfx.layers.at(2).filename, "#FF204060");
  EXPECT_FALSE(e_->save.pending_load);
  EXPECT_TRUE(e_->save.save_point);  // a load does not replace the save point
  click();
  until_shown(2);
  EXPECT_EQ(shown(), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(reg(3), 1);
}

TEST_F(SaveLoad, ASaveBeforeAnyMessageResumesAfterTheSaveCall) {
  boot(R"(.era 2
main:
    mov r2, 5
    push 2
    push 0
    syscall save
    mov r5, r0
    add r4, r4, 1
    jnz g0, done
    mov g0, 1
    mov r2, 6
    push 2
    syscall load
    mov r6, 1
done:
    end
)");
  finish();
  EXPECT_FALSE(e_->started);
  EXPECT_EQ(reg(4), 1);  // the load took the registers back to the save
  EXPECT_EQ(reg(2), 5);
  EXPECT_EQ(reg(5), 0);  // the state was taken before the save's answer reached r0
  EXPECT_EQ(reg(6), 0);
  EXPECT_EQ(e_->vm->state().globals[0], 1);  // global values are not part of a save
  EXPECT_EQ(e_->save.last_load_slot, 2);
  auto system = load_system_dat(e_->save.folder);
  ASSERT_TRUE(system && *system);
  EXPECT_EQ((*system)->settings_i32(24), 2);
}

TEST_F(SaveLoad, ALockedSavePointKeepsTheMessageOfTheLock) {
  boot(R"(.era 2
.text t1 "first"
.text t2 "second"
main:
    push 1
    syscall save_point_lock
    push 3
    push 0
    syscall save
    push 0
    syscall save_point_lock
    mov r2, 1
    push none
    push 0
    push #t1
    push 0
    syscall text
    push 4
    push 0
    syscall save
    push 1
    syscall save_point_lock
    mov r2, 2
    push none
    push 0
    push #t2
    push 0
    syscall text
    push 5
    push 0
    syscall save
    end
)");
  // The messages go on by themselves.
  e_->skip_mode = true;
  e_->skip_unread = true;
  finish();
  // Locked with no save point: an empty slot.
  const auto empty = slot(3);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->snapshot.empty());
  EXPECT_FALSE(empty->engine_state);
  // Locked after the first message: the later save writes the first message's point.
  const auto first = slot(4), later = slot(5);
  ASSERT_TRUE(first && later);
  const auto a = decode_snapshot_blob(*first), b = decode_snapshot_blob(*later);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->vm, b->vm);
  EXPECT_EQ(b->vm.regs[2], 1);
  EXPECT_EQ(e_->vm->program().instruction_at_pc(b->vm.pc)->op, Opcode::Syscall);
}

TEST_F(SaveLoad, OnlyTheSecondOfTwoLoadsApplies) {
  boot(".era 2\nmain:\n    add r1, r1, 1\n    jmp main\n");
  e_->vm->state().regs[2] = 20;
  ASSERT_TRUE(e_->host_command({HostCommandKind::QuickSave, 0, 1}));
  e_->vm->state().regs[2] = 30;
  ASSERT_TRUE(e_->host_command({HostCommandKind::QuickSave, 0, 2}));
  e_->vm->state().regs[2] = 40;
  ASSERT_TRUE(*e_->save.load_slot(2, &e_->vm->program()));
  ASSERT_TRUE(*e_->save.load_slot(1, &e_->vm->program()));
  EXPECT_EQ(reg(2), 40);  // nothing applied yet
  step();
  EXPECT_EQ(reg(2), 20);
  EXPECT_EQ(e_->save.last_load_slot, 1);
}

TEST_F(SaveLoad, ASlotWithoutBlobTakesItsValuesPcAndMusic) {
  const auto dir = write_game(R"(.era 2
.point after
main:
    jmp main
later:
    mov r6, l5
    mov r7, l1023
    end
after:
    add r8, r8, 1
    ret
)");
  write_bytes(dir / "bgm" / "theme.wav", tone_wav(441));
  e_ = make_engine(dir);
  ASSERT_TRUE(e_->start_game());
  // Values i * 3, the trailer at `later` with music, no blob.
  test::SampleSlot sample;
  sample.blob.clear();
  sample.pc = e_->vm->program().code_base() + 8;
  SlotSave record = sample.record();
  record.engine_state->bgm_name = "theme";
  record.engine_state->eval_stack = {11, 12};  // the machine takes the trailer's stack too
  ASSERT_TRUE(save_slot_file(e_->save.folder, 6, record));
  std::filesystem::copy_file(save_dir() / "save006.dat", save_dir() / "hist00000003.dat");

  // With the after-load label set, through the history save that the text window asks for (a
  // negative number asks for none).
  e_->save.after_load_enabled = true;
  e_->save.after_load_label = 1;
  e_->text_ui.queue_effect({TextUiEffect::Kind::LoadHistorySave, 0, -1, {}});
  step();
  EXPECT_FALSE(e_->save.last_load_history);
  e_->text_ui.queue_effect({TextUiEffect::Kind::LoadHistorySave, 0, 3, {}});
  finish();
  EXPECT_EQ(reg(6), 15);
  EXPECT_EQ(reg(7), 1023 * 3);
  EXPECT_EQ(reg(8), 1);  // the after-load label ran first, with interrupt kind 1
  EXPECT_EQ(e_->vm->state().eval_stack, (std::vector<std::int32_t>{11, 12}));
  EXPECT_TRUE(e_->vm->state().call_stack.empty());
  EXPECT_EQ(e_->audio.current_bgm(), "theme");
  EXPECT_EQ(e_->save.last_load_history, 3u);
}

TEST_F(SaveLoad, TheScriptsAfterLoadLabelRunsAfterEveryLoad) {
  boot(R"(.era 2
.point after
main:
    push 1
    syscall set_load_after_process
    push 1
    push 0
    syscall save
    add r4, r4, 1
    jnz g0, done
    mov g0, 1
    push 1
    syscall load
done:
    end
after:
    add r9, r9, 1
    ret
)");
  finish();
  EXPECT_EQ(reg(9), 1);
  EXPECT_EQ(reg(4), 1);
  EXPECT_EQ(e_->save.load_after_process, (AfterLoadLabel{true, 1}));
}

TEST_F(SaveLoad, AResumePointOutsideTheProgramIsNotLoaded) {
  boot(".era 2\nmain:\n    add r1, r1, 1\n    jmp main\n");
  test::SampleSlot bad;  // trailer pc 0x1234, no usable blob
  bad.pc = e_->vm->program().code_base() + 2;
  write_bytes(save_dir() / "save001.dat", bad.bytes());
  const auto r = e_->host_command({HostCommandKind::QuickLoad, 0, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
  EXPECT_FALSE(e_->save.pending_load);
  EXPECT_TRUE(step());  // the game goes on
  EXPECT_GT(reg(1), 0);
}

TEST_F(SaveLoad, QuickSaveAndQuickLoadThroughTheHostCommands) {
  boot_messages();
  until_shown(1);
  ASSERT_EQ(shown(), (std::vector<std::int32_t>{0}));
  e_->vm->state().globals[7] = 70;
  const std::uint64_t changes = e_->status().save_change_count;
  ASSERT_TRUE(e_->host_command({HostCommandKind::QuickSave, 0, 2}));
  EXPECT_EQ(e_->status().save_change_count, changes + 2);  // the slot and system.dat
  EXPECT_EQ((**load_system_dat(e_->save.folder)).globals[7], 70);
  EXPECT_FALSE(e_->save.system_dirty);
  click();
  until_shown(2);
  ASSERT_EQ(shown(), (std::vector<std::int32_t>{0, 1}));
  // Applied at once: the next frame shows the first message again.
  e_->waiting = true;
  ASSERT_TRUE(e_->host_command({HostCommandKind::QuickLoad, 0, 2}));
  EXPECT_FALSE(e_->save.pending_load);
  EXPECT_FALSE(e_->waiting);
  EXPECT_EQ(reg(2), 7);
  EXPECT_EQ(e_->audio.current_bgm(), "theme");
  until_shown(1);
  EXPECT_EQ(shown(), (std::vector<std::int32_t>{0}));
  // A missing slot is no error and changes nothing; a damaged one is an error.
  ASSERT_TRUE(e_->host_command({HostCommandKind::QuickLoad, 0, 9}));
  write_bytes(save_dir() / "save008.dat", {1, 0, 0, 0, 5});
  EXPECT_FALSE(e_->host_command({HostCommandKind::QuickLoad, 0, 8}));
  // A locked slot: no error, nothing written, the globals still committed.
  ASSERT_TRUE(*set_slot_lock(e_->save.folder, 2, true));
  const auto before = test::read_file_bytes(save_dir() / "save002.dat");
  e_->vm->state().globals[7] = 71;
  ASSERT_TRUE(e_->host_command({HostCommandKind::QuickSave, 0, 2}));
  EXPECT_EQ(test::read_file_bytes(save_dir() / "save002.dat"), before);
  EXPECT_EQ((**load_system_dat(e_->save.folder)).globals[7], 71);
}

TEST_F(SaveLoad, QuickSaveWithoutAMessageSavesTheMachineAsItIs) {
  boot(".era 2\nmain:\n    add r1, r1, 1\n    jmp main\n");
  step();
  ASSERT_TRUE(e_->host_command({HostCommandKind::QuickSave, 0, -1}));
  const auto saved = slot(-1);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->pc, e_->vm->state().pc);
  EXPECT_EQ(decode_snapshot_blob(*saved)->vm, VmSnapshot::capture(e_->vm->state()));
  // Without a VM there is nothing to save, and a load is discarded.
  auto idle = make_engine(base_ / "none");
  ASSERT_TRUE(idle->host_command({HostCommandKind::QuickSave, 0, 1}));
  EXPECT_FALSE(std::filesystem::exists(save_dir() / "save001.dat"));
  ASSERT_TRUE(idle->host_command({HostCommandKind::QuickLoad, 0, -1}));
  EXPECT_FALSE(idle->save.pending_load);
}

TEST_F(SaveLoad, ANewEngineFindsTheGlobalsMarksAndSettings) {
  boot(R"(.era 2
.file scene "SCENE"
.text movie "Op_Movie"
main:
    mov g0, 5
    mov g511, 9
    push #scene
    syscall 12:0d, 1
    sset s3, #movie
    push str(3)
    syscall 12:0d, 1
    syscall 12:0e, 0
    push 30
    syscall 09:04, 1
    push 0
    syscall 09:08, 1
    end
)");
  finish();
  // update_access wrote access.dat at once, with the name the file table does not list.
  EXPECT_FALSE(e_->save.access_dirty);
  const auto access = load_access_dat(e_->save.folder);
  ASSERT_TRUE(access);
  ASSERT_EQ(access->size(), 1u);
  EXPECT_EQ((*access)[0].name, "OP_MOVIE");
  e_->save.mark_text_read(3);
  e_->save.store_text_speed(80);
  ASSERT_TRUE(sync_global_flags(*e_));  // as the host's stop does
  EXPECT_FALSE(e_->save.system_dirty);

  e_.reset();
  auto dir = write_game(R"(.era 2
.file scene "SCENE"
.text movie "op_movie"
main:
    push #scene
    syscall 12:0c, 1
    mov r1, r0
    push 1
    syscall 12:0c, 1
    mov r2, r0
    mov r3, g0
    mov r4, g511
    sset s3, #movie
    push str(3)
    syscall 12:0c, 1
    mov r5, r0
    end
)");
  e_ = make_engine(dir);
  ASSERT_TRUE(e_->start_game());
  EXPECT_EQ(e_->auto_speed, 30);
  EXPECT_EQ(e_->text_speed, 80);
  EXPECT_FALSE(e_->effects_on);
  EXPECT_TRUE(e_->save.text_read(3));
  finish();
  EXPECT_EQ(reg(1), 1);
  EXPECT_EQ(reg(2), 0);
  EXPECT_EQ(reg(3), 5);
  EXPECT_EQ(reg(4), 9);
  EXPECT_EQ(reg(5), 1);  // the access entry, in any letter case
}

// A game clicked through as a player would: it saves slot 1 after its second line and loads it
// once after its third, so the second and third lines come twice, and the backlog is the saved
// one again (its first line) before they do; the save folder keeps global 0 in system.dat and
// slot 1 with its thumbnail.
TEST_F(SaveLoad, AGameSavesAndLoadsOnce) {
  e_ = make_engine(write_game(R"(.era 2
.text t_name "quibrel"
.text t_line1 "One."
.text t_line2 "Two."
.text t_line3 "Three."
main:
    push none
    push #t_name
    push #t_line1
    push 0
    syscall text
    push none
    push #t_name
    push #t_line2
    push 0
    syscall text
    push 1
    push 0
    syscall save
    push none
    push #t_name
    push #t_line3
    push 0
    syscall text
    jnz g0, ending
    mov g0, 1
    push 1
    syscall load
ending:
    end
)"));
  ASSERT_TRUE(e_->start_game());
  for (int i = 0; i < 3000 && e_->started; ++i) {
    if (e_->vm->paused_on_script_point()) click();
    else step();
  }
  EXPECT_FALSE(e_->started);
  EXPECT_EQ(shown(), (std::vector<std::int32_t>{1, 2, 3}));
  const auto system = load_system_dat(e_->save.folder);
  ASSERT_TRUE(system && *system);
  EXPECT_EQ((*system)->globals[0], 1);
  const auto saved = slot(1);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->thumb_width, 128u);
  EXPECT_EQ(saved->thumb_height, 72u);
  EXPECT_EQ(saved->thumb_flag, 1);
  EXPECT_TRUE(decode_snapshot_blob(*saved));
  EXPECT_EQ(test::folder_names(save_dir()), (std::vector<std::string>{"save001.dat", "system.dat"}));
}

}  // namespace
}  // namespace quibrel
