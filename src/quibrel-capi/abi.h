// The C records that cross the plug-in boundary, laid out byte for byte as the host reads
// them (64-bit, little-endian). Every offset and size is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PluginHandle;  // opaque to the host

using LogFn = void (*)(void* user, std::int32_t level, const char* tag, const char* text);
using MessageFn = void (*)(void* user, const char* name, const char* json);

// Six pointers in a row, 48 bytes without padding. The reserved ones belong to the size the host
// sees and cannot be dropped.
struct HostCallbacks {
  void* user_data;
  LogFn log;
  MessageFn message;
  void* reserved[3];  // copied, not used
};

// Nine pointers fill the first 72 bytes and six 4-byte fields the last 24, so no padding arises.
// The unused members hold the places of the others: removing one would shift everything behind it
// and the host's values would land in the wrong fields.
struct AndroidLaunchConfig {
  void* unused0;
  const char* game_root;
  const char* save_root;
  const char* cache_root;
  const char* fonts_dir;
  void* unused1[3];
  const char* options_json;
  std::int32_t audio_sample_rate;
  // Covers bytes 76 to 83, which puts frame_rate_cap at 84.
  std::int32_t unused2[2];
  std::int32_t frame_rate_cap;
  float text_scale;
  std::int32_t start_muted;
};

// The four 32-bit fields after the pointer come to 16 bytes, so the 64-bit serial falls on offset
// 24 without padding. An odd number of them would make the compiler insert a gap.
struct FrameInfo {
  const std::uint8_t* pixels;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t stride;
  std::uint32_t format;
  std::uint64_t serial;
  std::uint64_t reserved[2];
};

// The record exists in two lengths that share their first 40 bytes: eight 32-bit fields and
// frames_drawn. The long form adds four 64-bit fields, 40 + 32 = 72. Where only the short form has
// been provided, nothing from frames_counted on may be written, since that memory lies outside the
// record.
struct PluginStats {
  std::uint32_t size;
  std::uint32_t started;
  std::uint32_t paused;
  std::uint32_t frame_state;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t auto_mode;
  std::uint32_t skip_mode;
  std::uint64_t frames_drawn;
  // 72-byte form only:
  std::uint64_t frames_counted;
  std::uint64_t total_nanoseconds;
  std::uint64_t largest_frame_nanoseconds;
  std::uint64_t statistics_present;
};

// Three integers and three floats take 24 bytes, which leaves pointer_id aligned at offset 24.
struct InputEvent {
  std::uint32_t kind;
  std::uint32_t code;
  std::uint32_t action;
  float x;
  float y;
  float value;
  std::uint64_t pointer_id;
};

// Part of the binary layout: the table takes 31 * 8 = 248 bytes after the 32 bytes before it, 280
// in all. Another slot changes the size of the descriptor and stops the build at the last check
// below.
inline constexpr int kPluginSlotCount = 31;

struct PluginDescriptor {
  std::uint64_t version;
  const char* name;
  const char* description;
  std::uint32_t flags0;
  std::uint32_t flags1;
  // The entries carry no type, so the compiler cannot tell whether a function suits its place. The
  // index alone decides which prototype the host calls it with, and the order must not change.
  void* slots[kPluginSlotCount];
};

// Slot prototypes, in slot order. "Not read" positions are pointer-sized.
using ProbeFn = std::int32_t (*)(const char* game_root, void* unused, char* out, std::size_t capacity);
using DescribeSaveFn = std::int32_t (*)(const void* input, std::size_t length, void* unused, char* out,
                                        std::size_t capacity);
using CreateFn = PluginHandle* (*)(const AndroidLaunchConfig* config, const HostCallbacks* callbacks);
using HandleI32Fn = std::int32_t (*)(PluginHandle* h);
using TickFn = std::int32_t (*)(PluginHandle* h, double elapsed);
using LifecycleFn = void (*)(PluginHandle* h, std::uint32_t event);
using HandleVoidFn = void (*)(PluginHandle* h);
using FrameInfoFn = std::int32_t (*)(PluginHandle* h, FrameInfo* out);
using PullAudioFn = void (*)(PluginHandle* h, std::int16_t* out, void* unused, std::int32_t frames);
using InputEventFn = void (*)(PluginHandle* h, const InputEvent* event);
using TextInputFn = void (*)(PluginHandle* h, const char* text);
using CommandFn = std::int32_t (*)(PluginHandle* h, std::int32_t code, std::int32_t value);
using SetFrameRateFn = std::int32_t (*)(PluginHandle* h, void* unused1, void* unused2, std::int32_t fps,
                                        float text_scale);
using SetTranslationModeFn = std::int32_t (*)(PluginHandle* h, std::int32_t enabled, std::int32_t mode,
                                              std::uintptr_t token);
using CopyTextFn = std::int32_t (*)(PluginHandle* h, char* out, std::size_t capacity);
using SubmitTextFn = std::int32_t (*)(PluginHandle* h, const char* json);
using TakeRequestFn = std::int32_t (*)(PluginHandle* h, std::uint64_t* id, char* out1, std::size_t cap1, char* out2,
                                       std::size_t cap2);
using StatsFn = void (*)(PluginHandle* h, PluginStats* stats);
using CopyFrameFn = std::int32_t (*)(PluginHandle* h, std::uint8_t* out, std::size_t capacity, std::int32_t* width,
                                     std::int32_t* height);
using ErrorFn = const char* (*)(PluginHandle* h);
using SetSettingFn = std::int32_t (*)(PluginHandle* h, const char* key, const char* value);
using CopyTextLayoutFn = std::int32_t (*)(PluginHandle* h, std::uint64_t* generation, char* out,
                                          std::size_t capacity);

}  // extern "C"

namespace quibrel::capi {

// Both failure codes are negative, while kPluginOk and kPluginData are not, so the sign separates
// failure from the rest.
inline constexpr std::int32_t kPluginOk = 0;
inline constexpr std::int32_t kPluginData = 1;
inline constexpr std::int32_t kPluginError = -1;
inline constexpr std::int32_t kPluginBufferTooSmall = -2;

// All offsets below count pointers as eight bytes. A 32-bit build stops here with a readable
// message, besides the failing offsets that follow.
static_assert(sizeof(void*) == 8, "the plug-in records assume a 64-bit ABI");

static_assert(offsetof(HostCallbacks, user_data) == 0);
static_assert(offsetof(HostCallbacks, log) == 8);
static_assert(offsetof(HostCallbacks, message) == 16);
// The reserved pointers have no check of their own; the total covers them, as 24 + 3 * 8 = 48.
static_assert(sizeof(HostCallbacks) == 48);

static_assert(offsetof(AndroidLaunchConfig, game_root) == 8);
static_assert(offsetof(AndroidLaunchConfig, save_root) == 16);
static_assert(offsetof(AndroidLaunchConfig, cache_root) == 24);
static_assert(offsetof(AndroidLaunchConfig, fonts_dir) == 32);
// Together with fonts_dir at 32 this fixes the unnamed stretch between them: 8 bytes for the
// pointer and 24 for the three unused ones.
static_assert(offsetof(AndroidLaunchConfig, options_json) == 64);
static_assert(offsetof(AndroidLaunchConfig, audio_sample_rate) == 72);
static_assert(offsetof(AndroidLaunchConfig, frame_rate_cap) == 84);
static_assert(offsetof(AndroidLaunchConfig, text_scale) == 88);
static_assert(offsetof(AndroidLaunchConfig, start_muted) == 92);
// 92 + 4 = 96 is a multiple of the 8-byte alignment, so there is no padding at the end.
static_assert(sizeof(AndroidLaunchConfig) == 96);

static_assert(offsetof(FrameInfo, pixels) == 0);
static_assert(offsetof(FrameInfo, width) == 8);
static_assert(offsetof(FrameInfo, height) == 12);
static_assert(offsetof(FrameInfo, stride) == 16);
static_assert(offsetof(FrameInfo, format) == 20);
static_assert(offsetof(FrameInfo, serial) == 24);
static_assert(offsetof(FrameInfo, reserved) == 32);
static_assert(sizeof(FrameInfo) == 48);

static_assert(offsetof(PluginStats, size) == 0);
static_assert(offsetof(PluginStats, started) == 4);
static_assert(offsetof(PluginStats, paused) == 8);
static_assert(offsetof(PluginStats, frame_state) == 12);
static_assert(offsetof(PluginStats, width) == 16);
static_assert(offsetof(PluginStats, height) == 20);
static_assert(offsetof(PluginStats, auto_mode) == 24);
static_assert(offsetof(PluginStats, skip_mode) == 28);
static_assert(offsetof(PluginStats, frames_drawn) == 32);
// The short form ends exactly here, so fields common to both forms have to stay in front of this
// one.
static_assert(offsetof(PluginStats, frames_counted) == 40);
static_assert(offsetof(PluginStats, total_nanoseconds) == 48);
static_assert(offsetof(PluginStats, largest_frame_nanoseconds) == 56);
static_assert(offsetof(PluginStats, statistics_present) == 64);
static_assert(sizeof(PluginStats) == 72);
// The same number as the offset of frames_counted. It is written as a literal, so the two have to
// be kept equal by hand.
inline constexpr std::uint32_t kPluginStatsShortSize = 40;

// These checks see position and size but not type: turning a float into a 32-bit integer would
// pass them and still change what the host's bytes mean.
static_assert(offsetof(InputEvent, kind) == 0);
static_assert(offsetof(InputEvent, code) == 4);
static_assert(offsetof(InputEvent, action) == 8);
static_assert(offsetof(InputEvent, x) == 12);
static_assert(offsetof(InputEvent, y) == 16);
static_assert(offsetof(InputEvent, value) == 20);
static_assert(offsetof(InputEvent, pointer_id) == 24);
static_assert(sizeof(InputEvent) == 32);

static_assert(offsetof(PluginDescriptor, version) == 0);
static_assert(offsetof(PluginDescriptor, name) == 8);
static_assert(offsetof(PluginDescriptor, description) == 16);
static_assert(offsetof(PluginDescriptor, flags0) == 24);
static_assert(offsetof(PluginDescriptor, flags1) == 28);
// Three 8-byte members and two 4-byte flags come before the table: 24 + 8 = 32. Slot n therefore
// lies at 32 + 8 * n, slot 17 for example at 168.
static_assert(offsetof(PluginDescriptor, slots) == 32);
static_assert(sizeof(PluginDescriptor) == 280);

}  // namespace quibrel::capi
