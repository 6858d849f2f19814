// The plug-in's C face: the two exports, the static descriptor and the slot entry functions.
// Each entry checks its arguments, then runs its body inside the panic guard of its slot's
// policy; the bodies live beside this file, one file per area. Every instance slot but the audio
// pull runs inside a SlotScope, so that the host may call back into the plug-in from its
// callbacks.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "quibrel-capi/abi.h"
#include "quibrel-capi/describe_save.h"
#include "quibrel-capi/guard.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-capi/log_bridge.h"
#include "quibrel-capi/probe.h"
#include "quibrel-capi/runtime.h"
#include "quibrel-capi/text_layout.h"

// extern "C" keeps the exported name unmangled so that it can be looked up by symbol, and default
// visibility keeps it in the dynamic symbol table even when the library is built with hidden
// visibility.
#define QBR_EXPORT extern "C" __attribute__((visibility("default")))

namespace quibrel::capi {
namespace {

// No handle exists yet, so there is no SlotScope. A text left by set_last_error during the probe
// can be read with tnquibrel_error(NULL), but only from the same thread, because that text is
// thread-local.
std::int32_t tnquibrel_probe(const char* game_root, void* /*unused*/, char* out, std::size_t capacity) noexcept {
  return guard_slot(PanicPolicy::ThreadText, kPluginError,
                    [&] { return probe_game_root(game_root, out, capacity); });
}

std::int32_t tnquibrel_describe_save(const void* input, std::size_t length, void* /*unused*/, char* out,
                                     std::size_t capacity) noexcept {
  return guard_slot(PanicPolicy::ThreadText, kPluginError,
                    [&] { return describe_save_slot(input, length, out, capacity); });
}

PluginHandle* tnquibrel_create(const AndroidLaunchConfig* config, const HostCallbacks* callbacks) noexcept {
  // The cast gives the failure value the type PluginHandle*; a bare nullptr would have the type
  // std::nullptr_t. Without a handle, the caller can only look for the reason in the text of its
  // own thread.
  return guard_slot(PanicPolicy::ThreadText, static_cast<PluginHandle*>(nullptr),
                    [&] { return create_instance(config, callbacks); });
}

std::int32_t tnquibrel_start(PluginHandle* h) noexcept {
  // The scope is declared before the guard, so it is still alive when the body has ended, by
  // return or by exception, and is left last. It receives h before the NULL test below, so its
  // constructor and destructor also run for a NULL handle.
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] {
    // A NULL handle and a handle without a runtime are refused with the same text. In both cases
    // tnquibrel_error falls back to the thread's text, which is why the message is stored there
    // and not in a runtime.
    if (h == nullptr) {
      set_last_error("runtime is NULL");
      return kPluginError;
    }
    if (!h->runtime) {
      set_last_error("runtime is NULL");
      return kPluginError;
    }
    return h->runtime->start();
  });
}

std::int32_t tnquibrel_tick(PluginHandle* h, double elapsed) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] { return tick_instance(h, elapsed); });
}

// The slot returns void, so a failure in the body cannot reach the host as a result code; the same
// holds for the input, text, reset and stats entries.
void tnquibrel_lifecycle(PluginHandle* h, std::uint32_t event) noexcept {
  const SlotScope scope(h);
  guard_void([&] { lifecycle_event(h, event); });
}

std::int32_t tnquibrel_save_system(PluginHandle* h) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] { return save_system(h); });
}

// The handle goes straight to stop_instance with neither scope nor guard at this level. The entry
// is noexcept, so an exception that left stop_instance would end the process through
// std::terminate.
void tnquibrel_stop(PluginHandle* h) noexcept { stop_instance(h); }

// A scope object made here from h would be destroyed only after destroy_instance had returned,
// when the handle has already been given up. Keep this entry free of locals that refer to h.
void tnquibrel_destroy(PluginHandle* h) noexcept { destroy_instance(h); }

std::int32_t tnquibrel_frame_info(PluginHandle* h, FrameInfo* out) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::Silent, kPluginError, [&] { return frame_info(h, out); });
}

// This entry adds no guard either, so pull_audio must not let an exception out: it would meet the
// noexcept boundary and terminate the process.
void tnquibrel_pull_audio(PluginHandle* h, std::int16_t* out, void* /*unused*/, std::int32_t frames) noexcept {
  pull_audio(h, out, frames);
}

void tnquibrel_input_event(PluginHandle* h, const InputEvent* event) noexcept {
  const SlotScope scope(h);
  guard_void([&] { input_event(h, event); });
}

void tnquibrel_text_input(PluginHandle* h, const char* text) noexcept {
  const SlotScope scope(h);
  guard_void([&] { text_input(h, text); });
}

void tnquibrel_reset_input(PluginHandle* h) noexcept {
  const SlotScope scope(h);
  guard_void([&] { reset_input(h); });
}

std::int32_t tnquibrel_command(PluginHandle* h, std::int32_t code, std::int32_t value) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] { return command_slot(h, code, value); });
}

// The two unused parameters hold their places in the prototype that SetFrameRateFn fixes. Removing
// them would shift fps and text_scale away from where the host passes them, and the static_assert
// below would stop the build.
std::int32_t tnquibrel_set_frame_rate(PluginHandle* h, void* /*unused1*/, void* /*unused2*/, std::int32_t fps,
                                      float text_scale) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] { return set_frame_rate(h, fps, text_scale); });
}

// The token arrives as a pointer-sized integer and is widened to 64 bits. On a 32-bit ABI the
// upper half becomes zero, because the source type is unsigned.
std::int32_t tnquibrel_set_translation_mode(PluginHandle* h, std::int32_t enabled, std::int32_t mode,
                                            std::uintptr_t token) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::ThreadText, kPluginError,
                    [&] { return set_translation_mode(h, enabled, mode, static_cast<std::uint64_t>(token)); });
}

std::int32_t tnquibrel_copy_translation_text(PluginHandle* h, char* out, std::size_t capacity) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::Silent, kPluginError, [&] { return copy_translation_text(h, out, capacity); });
}

std::int32_t tnquibrel_submit_translation(PluginHandle* h, const char* json) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] { return submit_translation(h, json); });
}

// Each output buffer travels with its own capacity. Keep the pairs together when changing the
// call: both capacities have the same type, so swapping cap1 and cap2 would compile without an
// error.
std::int32_t tnquibrel_take_translation_request(PluginHandle* h, std::uint64_t* id, char* out1, std::size_t cap1,
                                                char* out2, std::size_t cap2) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::Silent, kPluginError,
                    [&] { return take_translation_request(h, id, out1, cap1, out2, cap2); });
}

void tnquibrel_stats(PluginHandle* h, PluginStats* stats) noexcept {
  const SlotScope scope(h);
  // The result of read_stats is dropped on purpose with the void cast, since this slot has no way
  // to return it.
  guard_void([&] { (void)read_stats(h, stats); });
}

std::int32_t tnquibrel_diagnostics(PluginHandle* h, char* out, std::size_t capacity) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] {
    // Unlike tnquibrel_start, this refusal sets no error text, so whatever the thread's last error
    // held before the call stays there.
    if (h == nullptr || !h->runtime) return kPluginError;
    return h->runtime->diagnostics_json(out, capacity);
  });
}

std::int32_t tnquibrel_copy_frame(PluginHandle* h, std::uint8_t* out, std::size_t capacity, std::int32_t* width,
                                  std::int32_t* height) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::Silent, kPluginError, [&] { return copy_frame(h, out, capacity, width, height); });
}

const char* tnquibrel_error(PluginHandle* h) noexcept {
  const SlotScope scope(h);
  // The value for a panic is a string literal, so the pointer stays valid for the life of the
  // library. The cast makes it a const char* like the body's results.
  return guard_slot(PanicPolicy::Silent, static_cast<const char*>("panic in tnquibrel_error"), [&] {
    // A handle with a runtime reports that runtime's own error and hides the thread's text. The
    // thread's text is returned for a NULL handle or a missing runtime, which covers failures of
    // probe, create and an early start. That pointer lasts until the next set_last_error on the
    // same thread.
    if (h != nullptr && h->runtime) return h->runtime->last_error();
    return thread_last_error();
  });
}

std::int32_t tnquibrel_set_setting(PluginHandle* h, const char* key, const char* value) noexcept {
  const SlotScope scope(h);
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] { return set_setting(h, key, value); });
}

// Erases the function's type so that entries with different prototypes fit one table. Converting a
// function pointer to void* is only conditionally supported in C++, but works on Android, where
// dlsym relies on it too. The type checks are lost here, which the static_asserts below make up
// for.
template <class F>
void* slot(F* f) noexcept {
  return reinterpret_cast<void*>(f);
}

// The position in the inner list is the contract: the host finds an entry by its index, so entries
// must not be moved, and an unused slot must keep its nullptr. Dropping the nullptr at 19, for
// example, would move set_translation_mode from 20 to 19 and shift everything after it. The object
// is const and has static storage, so its address can be handed out for as long as the library is
// loaded.
const PluginDescriptor kDescriptor = {
    2,
    kLogTag,
    "Tornavell QuibREL 0.1.0",
    1,
    1,
    {
        slot(&tnquibrel_probe),                     // 0
        slot(&tnquibrel_describe_save),             // 1
        slot(&tnquibrel_create),                    // 2
        slot(&tnquibrel_start),                     // 3
        slot(&tnquibrel_tick),                      // 4
        slot(&tnquibrel_lifecycle),                 // 5
        slot(&tnquibrel_save_system),               // 6
        slot(&tnquibrel_stop),                      // 7
        slot(&tnquibrel_destroy),                   // 8
        slot(&tnquibrel_frame_info),                // 9
        nullptr,                                    // 10
        nullptr,                                    // 11
        nullptr,                                    // 12
        slot(&tnquibrel_pull_audio),                // 13
        slot(&tnquibrel_input_event),               // 14
        slot(&tnquibrel_text_input),                // 15
        slot(&tnquibrel_reset_input),               // 16
        slot(&tnquibrel_command),                   // 17
        slot(&tnquibrel_set_frame_rate),            // 18
        nullptr,                                    // 19
        slot(&tnquibrel_set_translation_mode),      // 20
        slot(&tnquibrel_copy_translation_text),     // 21
        slot(&tnquibrel_submit_translation),        // 22
        slot(&tnquibrel_take_translation_request),  // 23
        slot(&tnquibrel_stats),                     // 24
        slot(&tnquibrel_diagnostics),               // 25
        slot(&tnquibrel_copy_frame),                // 26
        slot(&tnquibrel_error),                     // 27
        slot(&tnquibrel_set_setting),               // 28
        nullptr,                                    // 29
        nullptr,                                    // 30
    },
};

// The entries must have exactly the prototypes the host casts the slots to.
template <class Want, class Have>
constexpr bool kSameAs = std::is_convertible_v<Have, Want>;
// Convertibility is used because a pointer to a noexcept function converts to the same pointer
// type without noexcept, while a different parameter or return type does not convert. A changed
// signature therefore fails at compile time instead of corrupting arguments at run time.
static_assert(kSameAs<ProbeFn, decltype(&tnquibrel_probe)>);
static_assert(kSameAs<DescribeSaveFn, decltype(&tnquibrel_describe_save)>);
static_assert(kSameAs<CreateFn, decltype(&tnquibrel_create)>);
static_assert(kSameAs<HandleI32Fn, decltype(&tnquibrel_start)>);
static_assert(kSameAs<TickFn, decltype(&tnquibrel_tick)>);
static_assert(kSameAs<LifecycleFn, decltype(&tnquibrel_lifecycle)>);
static_assert(kSameAs<HandleI32Fn, decltype(&tnquibrel_save_system)>);
// These checks cover a function's type, not its place in the table. stop, destroy and reset_input
// share HandleVoidFn, so swapping two of them in kDescriptor would still compile; compare the
// index comments by hand after an edit.
static_assert(kSameAs<HandleVoidFn, decltype(&tnquibrel_stop)>);
static_assert(kSameAs<HandleVoidFn, decltype(&tnquibrel_destroy)>);
static_assert(kSameAs<FrameInfoFn, decltype(&tnquibrel_frame_info)>);
static_assert(kSameAs<PullAudioFn, decltype(&tnquibrel_pull_audio)>);
static_assert(kSameAs<InputEventFn, decltype(&tnquibrel_input_event)>);
static_assert(kSameAs<TextInputFn, decltype(&tnquibrel_text_input)>);
static_assert(kSameAs<HandleVoidFn, decltype(&tnquibrel_reset_input)>);
static_assert(kSameAs<CommandFn, decltype(&tnquibrel_command)>);
static_assert(kSameAs<SetFrameRateFn, decltype(&tnquibrel_set_frame_rate)>);
static_assert(kSameAs<SetTranslationModeFn, decltype(&tnquibrel_set_translation_mode)>);
static_assert(kSameAs<CopyTextFn, decltype(&tnquibrel_copy_translation_text)>);
static_assert(kSameAs<SubmitTextFn, decltype(&tnquibrel_submit_translation)>);
static_assert(kSameAs<TakeRequestFn, decltype(&tnquibrel_take_translation_request)>);
static_assert(kSameAs<StatsFn, decltype(&tnquibrel_stats)>);
static_assert(kSameAs<CopyTextFn, decltype(&tnquibrel_diagnostics)>);
static_assert(kSameAs<CopyFrameFn, decltype(&tnquibrel_copy_frame)>);
static_assert(kSameAs<ErrorFn, decltype(&tnquibrel_error)>);
static_assert(kSameAs<SetSettingFn, decltype(&tnquibrel_set_setting)>);

}  // namespace
}  // namespace quibrel::capi

// Returns the same static object on every call, so the host has nothing to free. The slot
// functions have internal linkage and are reachable from outside only through this table.
QBR_EXPORT const PluginDescriptor* tn_android_engine_plugin_v1() noexcept { return &quibrel::capi::kDescriptor; }

// This function is exported by its own name and has no index in kDescriptor, nor a static_assert
// above. A change to its signature would not be caught here at compile time.
QBR_EXPORT std::int32_t tn_android_copy_text_layout_v1(PluginHandle* h, std::uint64_t* generation, char* out,
                                                       std::size_t capacity) noexcept {
  namespace capi = quibrel::capi;
  // It takes a handle like the table entries, so it needs the same scope and guard, written with
  // the capi alias because it stands outside the namespace.
  const capi::SlotScope scope(h);
  return capi::guard_slot(capi::PanicPolicy::ThreadText, capi::kPluginError,
                          [&] { return capi::copy_text_layout(h, generation, out, capacity); });
}
