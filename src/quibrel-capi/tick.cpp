// Instance creation and destruction, and the host side of a tick: frame statistics, cursor
// messages and the exit request.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "quibrel-capi/base64.h"
#include "quibrel-capi/guard.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-capi/options.h"
#include "quibrel-capi/runtime.h"

// The host gets a pointer into the caller's string, good only until the call returns. Without a
// message callback the message is dropped.
void PluginHandle::send(const char* name, const std::string& body) const {
  if (callbacks && callbacks->message) callbacks->message(callbacks->user_data, name, body.c_str());
}

namespace quibrel::capi {
namespace {

// A steady clock does not jump when the system time is set, so differences between two readings
// are real elapsed time.
std::uint64_t monotonic_ns() noexcept {
  const auto t = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count());
}

// In pixels, for width and height alike; it bounds a cursor message to 256 * 256 * 4 = 262144
// bytes of pixels before base64. A larger image is not sent.
constexpr std::uint32_t kMaxCursorSide = 256;

}  // namespace

// Adds the frames drawn since the last sample. Going from 10 to 13 frames in 48 ms counts 3 frames
// and 48 ms, and offers 16 ms as the longest frame.
void update_frame_stats(FrameStats& s, std::uint64_t frames_drawn, std::uint64_t now_ns) noexcept {
  // Without a new frame the sample time stays too, so the next measurement covers the whole wait
  // since the last drawn frame.
  if (frames_drawn <= s.last_frames_drawn) return;
  const std::uint64_t fresh = frames_drawn - s.last_frames_drawn;
  s.last_frames_drawn = frames_drawn;
  if (s.last_sample_ns && now_ns > *s.last_sample_ns) {
    const std::uint64_t elapsed = now_ns - *s.last_sample_ns;
    // A longer gap, such as a pause, is left out of the totals, yet the sample time below still
    // moves on and the next interval starts afresh.
    if (elapsed <= kFrameStatsMaxGapNs) {
      s.frames_counted += fresh;
      s.total_ns += elapsed;
      // The average over the new frames, as their single times are not known. fresh is at least 1
      // because of the early return.
      s.max_frame_ns = std::max(s.max_frame_ns, elapsed / fresh);
    }
  }
  s.last_sample_ns = now_ns;
}

void CreationSteps::set_system_fallback_fonts(EngineRuntime& rt, const std::vector<std::string>& fonts) {
  rt.engine().text_ui.fonts.set_system_fallback_fonts(fonts);
}

CreationSteps& default_creation_steps() noexcept {
  // Built on the first call and shared by every caller of this function.
  static CreationSteps steps;
  return steps;
}

namespace {

bool holds_nul(const std::string& s) noexcept { return s.find('\0') != std::string::npos; }

// With the error_code form a missing or unreadable path gives false instead of an exception. The
// same holds for is_folder.
bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Steps 6 to 10 and 12 of slot 2: fonts, custom font and policy, text scale, option commands.
void apply_font_steps(EngineRuntime& rt, const AndroidLaunchConfig& config, const LaunchOptions& options,
                      CreationSteps& steps, FontRegistrationSets& sets) {
  // 6. The parent folder of the translation font.
  if (options.translation_font_path) {
    const std::filesystem::path parent = std::filesystem::path(*options.translation_font_path).parent_path();
    const std::string text = parent.string();
    // A path that cleaning would alter is skipped, since the altered text would name a different
    // folder. A bare file name has an empty parent and is skipped too.
    if (!text.empty() && sanitize_utf8(text) == text) steps.set_translation_fonts_dir(rt, text);
  }
  // 7. Custom font policy; 8. custom font file. Refusals stay in the runtime's last error.
  if (options.custom_font_policy && !holds_nul(*options.custom_font_policy))
    steps.set_custom_font_policy(rt, *options.custom_font_policy);
  if (options.custom_font_path && !holds_nul(*options.custom_font_path) && is_file(*options.custom_font_path))
    steps.set_custom_font(rt, *options.custom_font_path);
  // 9. Text scale; a fault in the relayout is kept as the last error and creation goes on.
  if (std::isfinite(config.text_scale) && config.text_scale > 0.0f) {
    // The message box is laid out again only when the new scale was accepted.
    if (steps.set_ui_scale(rt, config.text_scale)) {
      (void)guard_slot(PanicPolicy::ThreadText, 0, [&] {
        steps.relayout_message_box(rt);
        return 0;
      });
    }
  }
  // 10. Fonts.
  const std::string fonts_dir = config.fonts_dir ? sanitize_utf8(config.fonts_dir) : std::string();
  if (!fonts_dir.empty()) {  // a
    steps.set_translation_fonts_dir(rt, fonts_dir);
    // The null pointer means no budget here; only the fallback folders in step d are limited by
    // one.
    steps.register_fonts_dir(rt, fonts_dir, sets, nullptr);
  }
  if (options.translation_fonts_dir) steps.set_translation_fonts_dir(rt, *options.translation_fonts_dir);  // b
  if (!fonts_dir.empty()) {  // c
    const std::filesystem::path parent = std::filesystem::path(fonts_dir).parent_path();
    if (!parent.empty()) {
      // For "/app/fonts" this is "/app/translation". It is passed on only if it exists and is not
      // the folder step b has just set.
      const std::filesystem::path sibling = parent / "translation";
      if (is_folder(sibling) &&
          !(options.translation_fonts_dir && std::filesystem::path(*options.translation_fonts_dir) == sibling))
        steps.set_translation_fonts_dir(rt, sibling.string());
    }
  }
  if (!options.system_fallback_fonts.empty()) {  // d
    // Guarded by itself, so a fault here does not keep the folders below from being registered.
    guard_void([&] { steps.set_system_fallback_fonts(rt, options.system_fallback_fonts); });
    // One budget for all fallback folders together: each call gets its address, and the loop ends
    // once nothing is left.
    std::int32_t budget = kFallbackFontBudget;
    for (const std::string& dir : options.system_fallback_fonts) {
      if (budget <= 0) break;
      steps.register_fonts_dir(rt, dir, sets, &budget);
    }
  }
}

// An option that was not given sends no command, so the runtime keeps its own value.
void apply_option_commands(EngineRuntime& rt, const LaunchOptions& options, CreationSteps& steps) {
  if (options.mouse_mode) steps.command(rt, 21, *options.mouse_mode);
  if (options.bgm_volume) steps.command(rt, 14, *options.bgm_volume);
  if (options.se_volume) steps.command(rt, 15, *options.se_volume);
  if (options.voice_volume) steps.command(rt, 16, *options.voice_volume);
}

}  // namespace

PluginHandle* create_instance(const AndroidLaunchConfig* config, const HostCallbacks* callbacks) {
  return create_instance(config, callbacks, default_creation_steps());
}

// The order matters: the runtime has to exist before fonts, mute and commands can be applied to
// it, and the handle is made last. An early failure returns nullptr, and the unique_ptrs free what
// was built.
PluginHandle* create_instance(const AndroidLaunchConfig* config, const HostCallbacks* callbacks,
                              CreationSteps& steps) {
  if (config == nullptr) {
    set_last_error("android launch config is NULL");
    return nullptr;
  }
  // A copy of the host's struct, held on the heap because the runtime gets its address. Moving the
  // unique_ptr into the handle later leaves that address unchanged.
  auto cb = std::make_unique<HostCallbacks>();
  if (callbacks) *cb = *callbacks;
  else *cb = HostCallbacks{nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr}};

  const std::string options_text = config->options_json ? sanitize_utf8(config->options_json) : std::string();
  const LaunchOptions options = parse_launch_options(options_text);

  RuntimeConfig rc;
  rc.game_root = config->game_root;
  rc.save_root = config->save_root;
  rc.cache_root = config->cache_root;
  rc.width = options.width.value_or(0);
  rc.height = options.height.value_or(0);
  rc.encoding_choice = options.encoding_choice;
  rc.audio_sample_rate = config->audio_sample_rate;
  rc.frame_rate_cap = config->frame_rate_cap;
  rc.skip_unread = options.skip_unread ? 1 : 0;
  rc.seed = options.seed;
  auto runtime = EngineRuntime::create(&rc, cb.get());
  if (!runtime) return nullptr;

  FontRegistrationSets sets;
  apply_font_steps(*runtime, *config, options, steps, sets);

  // The engine is muted here and the handle's flag is set to match below; apply_silence works from
  // that flag, so a missing flag would undo the mute at its next call.
  if (config->start_muted != 0) runtime->engine().set_audio_muted(true);

  apply_option_commands(*runtime, options, steps);

  auto handle = std::make_unique<PluginHandle>();
  handle->callbacks = std::move(cb);
  handle->runtime = std::move(runtime);
  handle->audio_muted.store(config->start_muted != 0, std::memory_order_relaxed);
  // Ownership passes to the caller, who gives it back through destroy_instance.
  return handle.release();
}

// Stop and destroy requests are carried out here, when the outermost slot ends. If the host calls
// destroy_instance from a message sent during a tick that holds a scope, the inner scope lowers
// the count from 2 to 1 and returns; the tick's own scope then reaches 0 and deletes the handle.
SlotScope::~SlotScope() {
  if (h_ == nullptr || --h_->slots_in_progress > 0) return;
  PluginHandle* h = h_;
  // The outermost slot returns: what was asked for inside it. A slot the host calls meanwhile
  // is nested again.
  ++h->slots_in_progress;
  // With a destroy pending this step is skipped, because the destroy below stops the runtime
  // itself.
  if (h->stop_pending && !h->destroy_pending) {
    h->stop_pending = false;
    guard_void([&] {
      if (h->runtime) h->runtime->stop();
    });
  }
  // Read again after the stop: a host callback during it may have asked for the destroy.
  if (!h->destroy_pending) {
    --h->slots_in_progress;
    return;
  }
  guard_void([&] {
    // If the stop faults, the reset is skipped, but the delete has its own guard and still runs.
    if (h->runtime) h->runtime->stop();
    h->runtime.reset();  // before the callbacks copy: the engine may log while it goes
  });
  guard_void([&] { delete h; });
}

// Only records the request; the stop runs as the scope ends. That is on return from here when no
// other slot is active, else when the outermost one returns.
void stop_instance(PluginHandle* h) noexcept {
  if (h == nullptr) return;
  const SlotScope scope(h);
  h->stop_pending = true;
}

void destroy_instance(PluginHandle* h) noexcept {
  if (h == nullptr) return;
  const SlotScope scope(h);
  // Inside another slot the handle lives on until that slot returns. Clearing the library's copy
  // of the callbacks keeps the rest of that slot from calling a host that has given up the
  // instance.
  if (scope.nested() && h->callbacks) {
    h->callbacks->log = nullptr;
    h->callbacks->message = nullptr;
  }
  h->destroy_pending = true;
}

// Announces each waiting request once. While the same text waits, later ticks send nothing; a
// different text is announced even if the earlier one was never seen as answered.
void notify_translation_request_ready(PluginHandle& h) {
  // Compared in place: the text is copied only when it is new, not on every tick it waits.
  const std::string* pending = nullptr;
  if (h.runtime) {
    const text::TranslationState& t = h.runtime->engine().text_ui.translation;
    // Points into the engine's own string, so it must not be used after that string changes. It is
    // last read before the message goes out.
    if (t.enabled && !t.request_json.empty()) pending = &t.request_json;
  }
  bool announce = false;
  {
    auto announced = h.announced_request.lock();
    if (announced.poisoned()) return;
    if (pending == nullptr) {
      announced->reset();  // answered or switched off: the same text later is new again
    } else if (!*announced || **announced != *pending) {
      *announced = *pending;
      announce = true;
    }
  }
  // After the lock: the host may call back into the library from its message function.
  if (announce) h.send("translation_request_ready", "{}");
}

// The caller has to hold a SlotScope: the host may call destroy_instance from a message sent here,
// and h is still used afterwards.
std::int32_t tick_instance(PluginHandle* h, double elapsed_seconds) {
  if (h == nullptr || !h->runtime) return kPluginError;
  EngineRuntime& rt = *h->runtime;
  const std::int32_t result = rt.tick(elapsed_seconds);
  // An error ends the tick before statistics and messages, so neither sees a failed tick.
  if (result == kPluginError) return kPluginError;

  const RuntimeStatus status = rt.status();
  {
    auto stats = h->frame_stats.lock();
    if (!stats.poisoned()) update_frame_stats(*stats, status.frames_drawn, monotonic_ns());
  }

  // The bodies are built from this report under the cursor lock and sent once it is released.
  const CursorReport report = rt.cursor_state();
  std::optional<std::string> warp_body;
  std::optional<std::string> appearance_body;
  {
    auto cursor = h->cursor.lock();
    if (!cursor.poisoned()) {
      CursorState& c = *cursor;
      // Until a position is known the cursor starts in the middle: 1280 by 720 gives 640 and 360.
      // A size of 0 puts this off to a later tick.
      if (status.width > 0 && status.height > 0 && !c.position_known) {
        c.x = static_cast<float>(status.width) * 0.5f;
        c.y = static_cast<float>(status.height) * 0.5f;
        c.position_known = true;
      }
      // Comparing the generation, not the coordinates, also catches a warp to the same spot.
      // Several warps within one tick give one message with the last position.
      if (report.warp_generation != c.last_warp_generation) {
        c.last_warp_generation = report.warp_generation;
        c.x = static_cast<float>(report.warp_x);
        c.y = static_cast<float>(report.warp_y);
        c.position_known = true;
        h->last_pointer_x = report.warp_x;
        h->last_pointer_y = report.warp_y;
        warp_body = fmt::format("{{\"x\":{},\"y\":{}}}", report.warp_x, report.warp_y);
      }
      const std::uint8_t visible = report.cursor_visible ? 1 : 0;
      const bool has_image = report.has_cursor_image != 0;
      // 2 is a value that visible never takes, so it forces a message whatever the other fields
      // hold.
      if (c.last_visibility == 2 || c.last_visibility != visible ||
          c.last_cursor_generation != report.cursor_generation || c.last_had_image != has_image) {
        // Recorded before the image is checked, so an image that is refused below is not tried
        // again on every tick, only after another change.
        c.last_visibility = visible;
        c.last_cursor_generation = report.cursor_generation;
        c.last_had_image = has_image;
        if (!visible) {
          appearance_body = "{\"visible\":false}";
        } else {
          // The body for a visible cursor without a usable image; it stays unless the frame passes
          // every check below.
          appearance_body = "{\"visible\":true,\"clearImage\":true}";
          if (has_image) {
            const CursorFrame* frame = rt.engine().current_cursor_frame();
            if (frame && frame->width >= 1 && frame->width <= kMaxCursorSide && frame->height >= 1 &&
                frame->height <= kMaxCursorSide) {
              const std::size_t size = std::size_t{frame->width} * frame->height * 4;
              if (frame->rgba.size() <= size) {
                // Missing pixels at the end are filled with zeros, so the data always matches the
                // width and height sent with it. A frame with too many bytes is not sent.
                std::vector<std::uint8_t> rgba(size, 0);
                std::copy(frame->rgba.begin(), frame->rgba.end(), rgba.begin());
                appearance_body = fmt::format(
                    "{{\"visible\":true,\"rgba_base64\":\"{}\",\"width\":{},\"height\":{},\"hotspot_x\":{},"
                    "\"hotspot_y\":{}}}",
                    base64_encode(rgba), frame->width, frame->height, frame->hotspot_x, frame->hotspot_y);
              }
            }
          }
        }
      }
    }
  }
  // After the lock: the host may call back into the library from its message function.
  if (warp_body) h->send("pointer_warp", *warp_body);
  if (appearance_body) h->send("cursor_appearance", *appearance_body);
  notify_translation_request_ready(*h);

  // kPluginData is returned only while the engine has not halted. Every other result except the
  // error above leads to the exit request.
  if (result == kPluginData && report.halted == 0) return kPluginData;
  if (!h->exit_requested) {
    // Set before sending, because the host may tick again from its message function and would
    // otherwise get a second request.
    h->exit_requested = true;
    h->send("request_exit", "{}");
  }
  return kPluginOk;
}

}  // namespace quibrel::capi
