// Frame, audio and statistics hand-over.
#include <cstring>

#include "quibrel-capi/runtime.h"

namespace quibrel::capi {

// Lends the frame without copying it: pixels points into the engine's own framebuffer, so it must
// not be used after that buffer is resized or freed. When there is no frame to show, the result is
// kPluginOk and out stays untouched.
std::int32_t frame_info(PluginHandle* h, FrameInfo* out) {
  if (h == nullptr || !h->runtime || out == nullptr) return kPluginError;
  const Framebuffer& f = h->runtime->engine().frame;
  if (f.width == 0 || f.height == 0 || f.width > 0x7FFFFFFFu || f.height > 0x7FFFFFFFu) return kPluginOk;
  const RuntimeStatus s = h->runtime->status();
  out->pixels = f.pixels.data();
  out->width = f.width;
  out->height = f.height;
  // Four bytes a pixel with no padding: a width of 1280 gives 5120.
  out->stride = f.width * 4;
  out->format = 1;
  out->serial = s.frame_serial;
  out->reserved[0] = 0;
  out->reserved[1] = 0;
  return kPluginData;
}

std::int32_t copy_frame(PluginHandle* h, std::uint8_t* out, std::size_t capacity, std::int32_t* width,
                        std::int32_t* height) {
  if (h == nullptr || !h->runtime) return kPluginError;
  const Framebuffer& f = h->runtime->engine().frame;
  // The size is written before the buffer is checked, so a host can call with a NULL buffer,
  // allocate width * height * 4 bytes and call again.
  if (width) *width = static_cast<std::int32_t>(std::min<std::uint32_t>(f.width, 0x7FFFFFFF));
  if (height) *height = static_cast<std::int32_t>(std::min<std::uint32_t>(f.height, 0x7FFFFFFF));
  // In 32 bits, 65536 x 16384 x 4 would wrap to 0 and pass the capacity test.
  const std::uint64_t bytes = std::uint64_t{f.width} * f.height * 4;
  if (out == nullptr || capacity < bytes || f.pixels.size() < bytes) return kPluginBufferTooSmall;
  if (bytes != 0) std::memcpy(out, f.pixels.data(), static_cast<std::size_t>(bytes));
  return kPluginData;
}

std::int32_t read_stats(PluginHandle* h, PluginStats* stats) {
  if (h == nullptr || !h->runtime || stats == nullptr) return kPluginError;
  const std::uint32_t size = stats->size;
  // A record the caller declared smaller than the short form gets nothing written.
  if (size >= 1 && size < kPluginStatsShortSize) return kPluginBufferTooSmall;
  const RuntimeStatus s = h->runtime->status();
  PluginStats out{};
  out.started = s.started;
  out.paused = s.paused;
  out.frame_state = s.frames_drawn > 0 ? 8 : 4;
  out.width = s.width;
  out.height = s.height;
  out.auto_mode = s.auto_mode;
  out.skip_mode = s.skip_mode;
  out.frames_drawn = s.frames_drawn;
  // A declared size of 0, or of at least the full record, gets the full form; one in between gets
  // the short form, without the frame times.
  if (size >= 1 && size < sizeof(PluginStats)) {
    out.size = kPluginStatsShortSize;
    std::memcpy(stats, &out, kPluginStatsShortSize);
    return kPluginOk;
  }
  {
    auto fs = h->frame_stats.lock();  // read even when poisoned
    out.frames_counted = fs->frames_counted;
    out.total_nanoseconds = fs->total_ns;
    out.largest_frame_nanoseconds = fs->max_frame_ns;
    // Each full read starts a new maximum, so the value covers the time since the previous full
    // read. The short form leaves it alone.
    fs->max_frame_ns = 0;
  }
  out.statistics_present = 1;
  out.size = sizeof(PluginStats);
  std::memcpy(stats, &out, sizeof(PluginStats));
  return kPluginOk;
}

void pull_audio(PluginHandle* h, std::int16_t* out, std::int32_t frames) noexcept {
  if (h == nullptr || frames <= 0 || out == nullptr || !h->runtime) return;
  // The audio is pulled before the flags are tested, so it is still taken from the runtime while
  // silence goes out in its place. A frame is two 16-bit samples: 480 frames clear 1920 bytes.
  h->runtime->pull_audio(out, frames);
  if (h->backgrounded.load(std::memory_order_relaxed) || h->suspended.load(std::memory_order_relaxed)) {
    std::memset(out, 0, static_cast<std::size_t>(frames) * 4);
  }
}

}  // namespace quibrel::capi
