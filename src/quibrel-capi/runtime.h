// EngineRuntime (one per instance: the engine, a handle of the engine's mixer for the audio pull,
// the log bridge and the error texts) and PluginHandle, the record the host holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quibrel-audio/mixer.h"
#include "quibrel-capi/abi.h"
#include "quibrel-capi/creation_steps.h"
#include "quibrel-capi/log_bridge.h"
#include "quibrel-capi/options.h"
#include "quibrel-core/poisonable.h"
#include "quibrel-engine/engine.h"

namespace quibrel::capi {

// The highest launch sample rate taken (Hz); above it the default of 48000 applies.
inline constexpr std::int32_t kMaxLaunchSampleRate = 384000;

struct RuntimeConfig {
  const char* game_root = nullptr;
  const char* save_root = nullptr;
  const char* cache_root = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t encoding_choice = 0;  // 0 automatic, else TextEncoding + 1
  std::int32_t audio_sample_rate = 0;
  std::int32_t frame_rate_cap = 0;
  std::int32_t skip_unread = 0;
  std::uint64_t seed = 0;
};

struct RuntimeStatus {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t started = 0;
  std::uint32_t paused = 0;
  std::uint32_t skip_mode = 0;
  std::uint32_t auto_mode = 0;
  std::uint32_t frame_rate_cap = 0;
  std::uint64_t frames_drawn = 0;
  std::uint64_t vm_present = 0;
  std::uint64_t frame_serial = 0;
};

struct CursorReport {
  std::uint32_t skip_mode = 0;
  std::uint32_t auto_mode = 0;
  std::int32_t warp_x = 0;
  std::int32_t warp_y = 0;
  std::uint32_t cursor_visible = 0;
  std::uint32_t halted = 0;
  std::uint32_t frame_rate_cap = 0;
  std::uint32_t waiting = 0;
  std::uint64_t vm_present = 0;
  std::uint64_t zero = 0;
  std::uint64_t warp_generation = 0;
  std::uint32_t has_cursor_image = 0;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
  std::uint64_t cursor_generation = 0;
};

class EngineRuntime {
 public:
  // NULL with the thread-local last error set on failure. `log_context` is the instance's copy
  // of the host callbacks (or NULL).
  static std::unique_ptr<EngineRuntime> create(const RuntimeConfig* config, const HostCallbacks* log_context);

  std::int32_t start();
  std::int32_t tick(double elapsed_seconds);
  void stop();

  void set_error(std::string_view text);
  const char* last_error() const noexcept { return last_error_.c_str(); }
  void record_fault(std::string_view message);

  RuntimeStatus status() const;
  CursorReport cursor_state() const;
  // 1 copied, -2 no room (the document is built anyway).
  std::int32_t diagnostics_json(char* out, std::size_t capacity);
  std::string diagnostics_text();
  // Frames mixed; 0 for a NULL buffer or frames <= 0.
  std::size_t pull_audio(std::int16_t* out, std::int32_t frames) noexcept;

  // ---- commands and runtime settings (commands.cpp) ----
  // A host command by its code (1..21, 999): 0; -1 for a NULL runtime (no text), an unknown code
  // ("unknown command id {}", no fault) or an engine error or panic (a fault). Codes 13 and 999
  // reached here change the engine's mute only, not the handle's flag.
  static std::int32_t command(EngineRuntime* rt, std::int32_t code, std::int32_t value) noexcept;
  // The fonts' UI scale, and the message box laid out again when it changed.
  static std::int32_t set_text_scale(EngineRuntime* rt, float scale) noexcept;
  // NULL, empty or blank removes the custom font; otherwise `path` must name a regular file.
  static std::int32_t set_custom_font(EngineRuntime* rt, const char* path) noexcept;
  // "preserve" (also empty) or "force", with their spellings; anything else is refused.
  static std::int32_t set_custom_font_policy(EngineRuntime* rt, const char* policy) noexcept;
  // The script's global values into the system data, then system.dat and access.dat written where
  // they changed: 0, or -1 with the error's text as the last error (no fault is recorded).
  static std::int32_t save_system_data(EngineRuntime* rt) noexcept;
  // Lays the message box's texts out again with the fonts' current settings.
  void relayout_message_box();

  // ---- fonts (fonts.cpp) ----
  // One font file: a folder is only added to the font folders; ".dat" replaces the default
  // bitmap font, ".tga" the font sheet; anything else is a TrueType/OpenType file or collection,
  // registered once however it is reached. 0, or -1 with the text in the runtime's last error
  // (the thread's for a NULL runtime).
  static std::int32_t register_font(EngineRuntime* rt, const char* path) noexcept;
  // Every TrueType/OpenType file of a folder (or the one file named), in path order, skipping
  // what the shared sets have seen; `budget` (NULL: none) counts down per attempted file.
  static void register_fonts_dir(EngineRuntime* rt, const std::string& path, FontRegistrationSets& sets,
                                 std::int32_t* budget);
  // An existing folder joins the font folders once; the shaped runs are made again.
  static void set_translation_fonts_dir(EngineRuntime* rt, const std::string& dir);

  // ---- text-layout export (text_layout.cpp) ----
  // Replaces the snapshot's canvas and blocks and moves its generation; a poisoned snapshot
  // drops them.
  static void store_text_layout(Poisonable<text::TextLayoutSnapshot>& snapshot, std::uint32_t canvas_width,
                                std::uint32_t canvas_height, std::vector<text::LayoutBlock> blocks);
  // On: the blocks on screen collected and stored at once (no document is written). -1 for a
  // NULL runtime.
  static std::int32_t set_text_layout_tracking(EngineRuntime* rt, bool on);
  // The blocks of the text on screen, on the output frame's canvas.
  text::TextLayoutRecorder collect_text_layout();

  // ---- translation and input (translation.cpp, input.cpp) ----
  // A reply document of the host's translator: 0 applied; -1 for a NULL runtime or text, an
  // empty text or a refused document (no text).
  static std::int32_t submit_translation(EngineRuntime* rt, const char* json) noexcept;
  // Committed text of the host's input method (`length` 0: up to the NUL), queued for the
  // script unless empty; -1 for a NULL runtime or text.
  static std::int32_t push_text_input(EngineRuntime* rt, const char* text, std::size_t length);
  // Pointer activity for the engine: the idle timer restarts, then the event goes to the input
  // state (kinds above Cancel count as moves; only mask bits 1, 2 and 4 are kept).
  void pointer_event(PointerEventKind kind, std::int32_t x, std::int32_t y, std::uint32_t mask) noexcept;

  QuibrelEngine& engine() noexcept { return *engine_; }
  const QuibrelEngine& engine() const noexcept { return *engine_; }
  Mixer& mixer() noexcept { return mixer_; }
  HostLogBridge& log() noexcept { return *log_; }
  bool fault_recorded() const noexcept { return fault_recorded_; }
  const std::optional<std::string>& cached_fault() const noexcept { return cached_fault_; }

 private:
  EngineRuntime(std::unique_ptr<QuibrelEngine> engine, std::shared_ptr<HostLogBridge> log)
      : engine_(std::move(engine)), mixer_(engine_->mixer), log_(std::move(log)) {}

  std::unique_ptr<QuibrelEngine> engine_;
  std::optional<std::string> cached_fault_;
  // A copy of the engine's mixer handle (the same mixer): the audio thread reaches the mixer
  // through it without touching the engine.
  Mixer mixer_;
  std::shared_ptr<HostLogBridge> log_;
  std::string last_error_;
  bool fault_recorded_ = false;
};

struct FrameStats {
  std::uint64_t frames_counted = 0;
  std::uint64_t total_ns = 0;
  std::uint64_t max_frame_ns = 0;
  std::optional<std::uint64_t> last_sample_ns;
  std::uint64_t last_frames_drawn = 0;
};

// The statistics step of a tick, given the frames drawn so far and the monotonic time now.
void update_frame_stats(FrameStats& s, std::uint64_t frames_drawn, std::uint64_t now_ns) noexcept;
inline constexpr std::uint64_t kFrameStatsMaxGapNs = 5'000'000'000ULL;

struct CursorState {
  std::uint64_t last_cursor_generation = 0;
  std::uint64_t last_warp_generation = 0;
  float x = 0.0f;
  float y = 0.0f;
  std::uint32_t buttons = 0;
  std::uint8_t last_visibility = 2;  // 0 hidden, 1 shown, 2 nothing sent yet
  bool position_known = false;
  bool last_had_image = false;
};

}  // namespace quibrel::capi

struct PluginHandle {
  std::unique_ptr<HostCallbacks> callbacks;  // its address is the log bridge's context
  std::unique_ptr<quibrel::capi::EngineRuntime> runtime;
  quibrel::Poisonable<std::optional<std::uint64_t>> active_touch;
  quibrel::Poisonable<quibrel::capi::CursorState> cursor;
  quibrel::Poisonable<quibrel::capi::FrameStats> frame_stats;
  quibrel::Poisonable<std::optional<std::string>> announced_request;
  std::int32_t last_pointer_x = 0;
  std::int32_t last_pointer_y = 0;
  quibrel::Poisonable<float> wheel_remainder;
  std::atomic<bool> audio_muted{false};
  std::atomic<bool> suspended{false};
  std::atomic<bool> backgrounded{false};
  bool exit_requested = false;
  std::uint8_t stick_directions = 0;
  // Slots in progress on this handle (see SlotScope) and what a stop or destroy called inside
  // one of them left for the outermost slot to do.
  int slots_in_progress = 0;
  bool stop_pending = false;
  bool destroy_pending = false;

  // Sends a named message to the host (nothing without a message function).
  void send(const char* name, const std::string& body) const;
};

namespace quibrel::capi {

// One instance slot in progress, for every slot but the audio pull (which may come from another
// thread and never calls the host). The host may call back into the plug-in from its log and
// message callbacks, slots 7 and 8 included; a stop or destroy called inside another slot only
// marks the handle, and the outermost slot carries it out as it returns, so no slot finds its
// handle freed under it.
class SlotScope {
 public:
  explicit SlotScope(PluginHandle* h) noexcept : h_(h) {
    if (h_ != nullptr) ++h_->slots_in_progress;
  }
  ~SlotScope();
  SlotScope(const SlotScope&) = delete;
  SlotScope& operator=(const SlotScope&) = delete;
  // True inside another slot of the same handle.
  bool nested() const noexcept { return h_ != nullptr && h_->slots_in_progress > 1; }

 private:
  PluginHandle* h_;
};

// Slot bodies (the entries in lib.cpp only add the guards and the slot scope).
PluginHandle* create_instance(const AndroidLaunchConfig* config, const HostCallbacks* callbacks);
// The same with the given font, text and command steps (slot 2 passes default_creation_steps()).
PluginHandle* create_instance(const AndroidLaunchConfig* config, const HostCallbacks* callbacks,
                              CreationSteps& steps);
std::int32_t tick_instance(PluginHandle* h, double elapsed_seconds);
// Slots 7 and 8: at once, or when the slot they were called inside returns. A destroy inside
// another slot also ends the callbacks: the host has let go of the instance.
void stop_instance(PluginHandle* h) noexcept;
void destroy_instance(PluginHandle* h) noexcept;
std::int32_t frame_info(PluginHandle* h, FrameInfo* out);
std::int32_t copy_frame(PluginHandle* h, std::uint8_t* out, std::size_t capacity, std::int32_t* width,
                        std::int32_t* height);
// Slots 5, 6, 17 and 18 (commands.cpp).
void lifecycle_event(PluginHandle* h, std::uint32_t event);
std::int32_t save_system(PluginHandle* h);
std::int32_t command_slot(PluginHandle* h, std::int32_t code, std::int32_t value);
std::int32_t set_frame_rate(PluginHandle* h, std::int32_t fps, float text_scale);
// Slots 20 to 23 (translation.cpp).
std::int32_t set_translation_mode(PluginHandle* h, std::int32_t enabled, std::int32_t mode, std::uint64_t token);
std::int32_t copy_translation_text(PluginHandle* h, char* out, std::size_t capacity);
std::int32_t submit_translation(PluginHandle* h, const char* json);
std::int32_t take_translation_request(PluginHandle* h, std::uint64_t* id, char* out1, std::size_t capacity1,
                                      char* out2, std::size_t capacity2);
// The text-layout generation moves on (never to 0) and the text window draws again.
void bump_text_layout_generation(QuibrelEngine& engine) noexcept;
// Slots 14 to 16 (input.cpp). The input reset is also the background event's.
void input_event(PluginHandle* h, const InputEvent* event);
void text_input(PluginHandle* h, const char* text);
void reset_input(PluginHandle* h);
// Tells the host once about each new translation request that waits for it (the pending text
// differs from the one last announced).
void notify_translation_request_ready(PluginHandle& h);
// Slot 28 (settings.cpp).
std::int32_t set_setting(PluginHandle* h, const char* key, const char* value);
// -2 (nothing written) for a size of 1..39.
std::int32_t read_stats(PluginHandle* h, PluginStats* stats);
void pull_audio(PluginHandle* h, std::int16_t* out, std::int32_t frames) noexcept;

}  // namespace quibrel::capi
