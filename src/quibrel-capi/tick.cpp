// Instance creation and destruction, and the host side of a tick: frame statistics, cursor
// messages and the exit request.
#include <chrono>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "quibrel-capi/base64.h"
#include "quibrel-capi/guard.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-capi/options.h"
#include "quibrel-capi/runtime.h"

void PluginHandle::send(const char* name, const std::string& body) const {
  if (callbacks && callbacks->message) callbacks->message(callbacks->user_data, name, body.c_str());
}

namespace quibrel::capi {
namespace {

std::uint64_t monotonic_ns() noexcept {
  const auto t = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count());
}

constexpr std::uint32_t kMaxCursorSide = 256;

}  // namespace

void update_frame_stats(FrameStats& s, std::uint64_t frames_drawn, std::uint64_t now_ns) noexcept {
  if (frames_drawn <= s.last_frames_drawn) return;
  const std::uint64_t fresh = frames_drawn - s.last_frames_drawn;
  s.last_frames_drawn = frames_drawn;
  if (s.last_sample_ns && now_ns > *s.last_sample_ns) {
    const std::uint64_t elapsed = now_ns - *s.last_sample_ns;
    if (elapsed <= kFrameStatsMaxGapNs) {
      s.frames_counted += fresh;
      s.total_ns += elapsed;
      s.max_frame_ns = std::max(s.max_frame_ns, elapsed / fresh);
    }
  }
  s.last_sample_ns = now_ns;
}

PluginHandle* create_instance(const AndroidLaunchConfig* config, const HostCallbacks* callbacks) {
  if (config == nullptr) {
    set_last_error("android launch config is NULL");
    return nullptr;
  }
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

  // Fonts, custom fonts, the text scale and the option commands join here with the text and
  // command parts (steps 5 to 10 and 12).

  if (config->start_muted != 0) runtime->engine().set_audio_muted(true);

  auto handle = std::make_unique<PluginHandle>();
  handle->callbacks = std::move(cb);
  handle->runtime = std::move(runtime);
  handle->audio_muted.store(config->start_muted != 0, std::memory_order_relaxed);
  return handle.release();
}

void destroy_instance(PluginHandle* h) noexcept {
  if (h == nullptr) return;
  guard_void([&] {
    if (h->runtime) h->runtime->stop();
    h->runtime.reset();  // before the callbacks copy: the engine may log while it goes
  });
  guard_void([&] { delete h; });
}

std::int32_t tick_instance(PluginHandle* h, double elapsed_seconds) {
  if (h == nullptr || !h->runtime) return kPluginError;
  EngineRuntime& rt = *h->runtime;
  const std::int32_t result = rt.tick(elapsed_seconds);
  if (result == kPluginError) return kPluginError;

  const RuntimeStatus status = rt.status();
  {
    auto stats = h->frame_stats.lock();
    if (!stats.poisoned()) update_frame_stats(*stats, status.frames_drawn, monotonic_ns());
  }

  const CursorReport report = rt.cursor_state();
  std::optional<std::string> warp_body;
  std::optional<std::string> appearance_body;
  {
    auto cursor = h->cursor.lock();
    if (!cursor.poisoned()) {
      CursorState& c = *cursor;
      if (status.width > 0 && status.height > 0 && !c.position_known) {
        c.x = static_cast<float>(status.width) * 0.5f;
        c.y = static_cast<float>(status.height) * 0.5f;
        c.position_known = true;
      }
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
      if (c.last_visibility == 2 || c.last_visibility != visible ||
          c.last_cursor_generation != report.cursor_generation || c.last_had_image != has_image) {
        c.last_visibility = visible;
        c.last_cursor_generation = report.cursor_generation;
        c.last_had_image = has_image;
        if (!visible) {
          appearance_body = "{\"visible\":false}";
        } else {
          appearance_body = "{\"visible\":true,\"clearImage\":true}";
          if (has_image) {
            const auto frame = rt.engine().current_cursor_frame();
            if (frame && frame->width >= 1 && frame->width <= kMaxCursorSide && frame->height >= 1 &&
                frame->height <= kMaxCursorSide) {
              const std::size_t size = std::size_t{frame->width} * frame->height * 4;
              if (frame->rgba.size() <= size) {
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
  // The translation-request notice joins here with the translation bridge.

  if (result == kPluginData && report.halted == 0) return kPluginData;
  if (!h->exit_requested) {
    h->exit_requested = true;
    h->send("request_exit", "{}");
  }
  return kPluginOk;
}

}  // namespace quibrel::capi
