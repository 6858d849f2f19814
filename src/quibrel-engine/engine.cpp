#include "quibrel-engine/engine.h"

#include <fmt/format.h>

#include <algorithm>

#include "quibrel-core/random.h"

namespace quibrel {
namespace {

class NullLogSink final : public LogSink {
 public:
  void log(std::uint8_t, std::string_view) override {}
};

std::uint32_t frame_size(std::int32_t v) noexcept { return v > 0 ? static_cast<std::uint32_t>(v) : 1u; }

// The largest frame side the engine allocates for (the configuration comes from outside).
constexpr std::uint32_t kMaxFrameSide = 16384;

}  // namespace

std::int32_t clamp_frame_rate_cap(std::int32_t fps) noexcept {
  if (fps <= 0) return 60;
  return std::min(fps, 240);
}

QuibrelEngine::~QuibrelEngine() = default;

Result<std::unique_ptr<QuibrelEngine>> QuibrelEngine::create(EngineRoots roots, GameConfig config,
                                                             EngineSettings settings, std::shared_ptr<LogSink> log) {
  std::error_code ec;
  std::filesystem::create_directories(roots.save, ec);
  if (ec || !std::filesystem::is_directory(roots.save, ec)) {
    return CoreError::io(fmt::format("cannot create the save folder {}: {}", roots.save.string(),
                                     ec ? ec.message() : "not a folder"));
  }
  const std::uint32_t w = frame_size(config.width), h = frame_size(config.height);
  if (w > kMaxFrameSide || h > kMaxFrameSide) {
    return CoreError::invalid_config(fmt::format("frame size {}x{} is too large", w, h));
  }
  // The host passes the rate through unchanged; a negative one counts as 0 (a silent mixer).
  const auto output_rate = static_cast<std::uint32_t>(std::max(settings.audio_sample_rate, 0));
  std::unique_ptr<QuibrelEngine> e(new QuibrelEngine(output_rate, w, h, config.encoding));
  e->log_ = log ? std::move(log) : std::make_shared<NullLogSink>();
  e->frame = Framebuffer(w, h);
  e->frame_rate_cap = clamp_frame_rate_cap(settings.frame_rate_cap);
  e->skip_unread = settings.skip_unread;
  e->set_audio_muted(settings.start_muted);
  // The host's launch volumes (0..100, more counts as 100) as factors of the script's volumes.
  auto factor = [](std::uint8_t v) { return static_cast<std::uint32_t>(std::min<std::uint8_t>(v, 100)) * 100; };
  e->audio.host_bgm_factor = factor(settings.music_volume);
  e->audio.host_se_factor = factor(settings.se_volume);
  e->audio.host_voice_factor = factor(settings.voice_volume);
  e->audio.apply_bgm_volume();
  e->audio.apply_se_volumes();
  e->audio.apply_voice_volume();
  e->random_state = settings.seed != 0 ? settings.seed : QBR_SEED;
  e->utility = UtilityState(roots.save);
  e->save = SaveState(roots.save, e->log_);
  e->roots = std::move(roots);
  e->config = std::move(config);
  e->settings = settings;
  return e;
}

void QuibrelEngine::set_audio_muted(bool muted) noexcept {
  audio_muted = muted ? 1 : 0;
  mixer.set_paused(muted);
}

void QuibrelEngine::set_paused(bool p) noexcept {
  paused = p;
  mixer.set_halted(p || halted);
}

void QuibrelEngine::log(std::uint8_t level, std::string_view text) const { log_->log(level, text); }

std::uint32_t QuibrelEngine::next_random() noexcept { return next_u32(random_state); }

const CursorFrame* QuibrelEngine::current_cursor_frame() const noexcept {
  const auto& frames = custom_cursor ? custom_cursor : default_cursor;
  if (!frames || frames->empty()) return nullptr;
  return cursor_shown_index < frames->size() ? &(*frames)[cursor_shown_index] : &frames->front();
}

EngineStatus QuibrelEngine::status() const {
  EngineStatus s;
  s.width = frame.width;
  s.height = frame.height;
  s.started = started;
  s.paused = paused;
  s.skip_mode = skip_mode;
  s.auto_mode = auto_mode;
  s.frame_rate_cap = frame_rate_cap;
  s.frames_drawn = frames_drawn;
  s.vm_present = vm != nullptr;
  s.frame_serial = frame.serial;
  s.warning_count = diagnostics.warning_count;
  s.save_change_count = save.folder.change_count;
  s.warp_x = warp_x;
  s.warp_y = warp_y;
  const CursorFrame* cursor = current_cursor_frame();  // read in place: status() runs every tick
  s.has_cursor_frame = cursor != nullptr;
  if (cursor) {
    s.hotspot_x = cursor->hotspot_x;
    s.hotspot_y = cursor->hotspot_y;
  }
  s.cursor_visible = cursor_visible();
  s.halted = halted;
  s.waiting = waiting;
  s.warp_generation = warp_generation;
  s.cursor_generation = cursor_generation;
  return s;
}

}  // namespace quibrel
