// The script's sound syscall groups: BGM (0x04), SE (0x05) and voice (0x0d). Each works on the
// engine's AudioState with the calling VM context and the mounted game files (nullptr before
// they are mounted), and never fails: numbers a group does not handle answer Continue(0).
#pragma once

#include "quibrel-core/file_source.h"
#include "quibrel-engine/audio_sys/audio_state.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

SyscallControl bgm_syscall(AudioState& audio, VmContext& vm, const FileSource* files);
// `skipping`: the engine skips messages (sounds that would wait are not played).
SyscallControl se_syscall(AudioState& audio, VmContext& vm, const FileSource* files, bool skipping);
SyscallControl voice_syscall(AudioState& audio, VmContext& vm, const FileSource* files, bool skipping);

// sound_ch_to_qbr_ch: the mixer channel m of a script channel c in the mapping mode of the era,
// as m << 16 | index.
std::int32_t map_sound_channel(std::uint8_t mode, std::int32_t channel, std::uint16_t index) noexcept;

}  // namespace quibrel
