/*
 * Creates, drives and reports on one engine instance. create() merges what the folder detection
 * finds with the host's settings, and the host's valid values win. start() and tick() run the
 * engine inside guard_fault and send failures to record_fault, which keeps an error text and a
 * JSON document of the engine's state. diagnostics_text() returns that document until a later
 * start() clears it. stop() is final, because it sets the halted flag that start() refuses.
 */
#include "quibrel-capi/runtime.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "quibrel-archive/vfs.h"
#include "quibrel-capi/fault.h"
#include "quibrel-capi/guard.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-capi/probe.h"
#include "quibrel-engine/save_sys/engine_save.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-engine/report/scrub.h"
#include "quibrel-script/data_tables.h"

namespace fs = std::filesystem;

namespace quibrel::capi {
namespace {

// NULL becomes an empty string, so one empty() test in create() covers a path that is missing and
// one that is blank.
std::string lossy(const char* s) { return s ? sanitize_utf8(s) : std::string(); }

// The game configuration from the folder, as the probe detects it.
GameConfig detect_config(const std::string& game_root) {
  // Each early return below hands back these defaults, so a folder that is not recognised does not
  // by itself make creation fail here.
  GameConfig config = GameConfig::default_config();
  std::error_code ec;
  if (!fs::is_directory(game_root, ec) || ec) return config;
  const ProbeOutcome probe = probe_folder(game_root, false);
  if (!probe.detected) return config;
  const GameInfo& info = probe.info;
  config.name = info.title;
  // The default file names stay in place when the probe did not find the files.
  if (info.has_script) config.script_file = "SCRIPT.SRC";
  if (info.has_text) config.text_file = "TEXT.DAT";
  // The probe's sizes are unsigned and the configuration's are signed. Without the limit a width
  // of 0x80000000 would turn negative; with it the width becomes 0x7FFFFFFF.
  config.width = static_cast<std::int32_t>(std::min<std::uint32_t>(info.width, 0x7FFFFFFF));
  config.height = static_cast<std::int32_t>(std::min<std::uint32_t>(info.height, 0x7FFFFFFF));
  config.encoding = info.encoding;
  // Only these two results are checked again against the bytes of the text file; another detected
  // encoding stands as it is. The probe's mount ended with the probe, so the folder is opened once
  // more.
  if (config.encoding == TextEncoding::ShiftJis || config.encoding == TextEncoding::Gbk) {
    if (auto vfs = Vfs::open_game(game_root)) {
      if ((*vfs)->exists(config.text_file)) {
        if (auto bytes = (*vfs)->read(config.text_file)) {
          config.encoding = detect_text_encoding(*bytes, config.encoding, kDefaultDataScrambleKey,
                                                 (*vfs)->stored_size(config.text_file));
        }
      }
    }
  }
  return config;
}

}  // namespace

std::unique_ptr<EngineRuntime> EngineRuntime::create(const RuntimeConfig* config, const HostCallbacks* log_context) {
  if (config == nullptr) {
    set_last_error("config pointer is NULL");
    return nullptr;
  }
  const std::string game = lossy(config->game_root);
  if (game.empty()) {
    set_last_error("config.game_root is required");
    return nullptr;
  }
  const std::string save = lossy(config->save_root);
  if (save.empty()) {
    set_last_error("config.save_root is required");
    return nullptr;
  }
  const std::string cache = lossy(config->cache_root);

  GameConfig game_config = detect_config(game);
  // Zero or a negative number means "not given" and keeps the detected size. Width and height are
  // decided separately, so a host may override just one.
  if (config->width > 0) game_config.width = config->width;
  if (config->height > 0) game_config.height = config->height;
  // The range test comes before the dereference because the lookup returns a value that may be
  // absent. Choice 3 becomes index 2; 0 or anything outside 1..6 keeps the detected encoding.
  if (config->encoding_choice >= 1 && config->encoding_choice <= 6) {
    game_config.encoding = *text_encoding_from_index(config->encoding_choice - 1);
  }

  EngineSettings settings;
  settings.seed = config->seed;
  // A rate beyond any real output would size the mixer's and the movies' buffers without bound:
  // it counts as not given.
  settings.audio_sample_rate = config->audio_sample_rate >= 0 && config->audio_sample_rate <= kMaxLaunchSampleRate
                                   ? config->audio_sample_rate
                                   : 48000;
  settings.frame_rate_cap = clamp_frame_rate_cap(config->frame_rate_cap);
  settings.music_volume = 100;
  settings.se_volume = 100;
  settings.voice_volume = 100;
  settings.skip_unread = config->skip_unread != 0;
  settings.start_muted = false;

  // Shared by the engine and the runtime, so the bridge lives until both have let go of it.
  auto bridge = std::make_shared<HostLogBridge>(log_context);
  // An empty cache path is passed on as "no cache folder", not as an empty path.
  EngineRoots roots{game, save, cache.empty() ? std::nullopt : std::optional<fs::path>(cache)};
  auto engine = QuibrelEngine::create(std::move(roots), std::move(game_config), settings, bridge);
  if (!engine) {
    set_last_error(engine.error().fmt());
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it and the object is created with
  // new here.
  return std::unique_ptr<EngineRuntime>(new EngineRuntime(std::move(*engine), std::move(bridge)));
}

void EngineRuntime::set_error(std::string_view text) { last_error_ = to_c_text(text); }

void EngineRuntime::record_fault(std::string_view message) {
  set_error(message);
  // Set before the document is built. If building it fails, diagnostics_text() still sees a fault
  // and makes a document under the fault labels.
  fault_recorded_ = true;
  // Logged before the recent lines are read, so the message can be among them.
  log_->log(2, message);
  const auto lines = log_->recent_lines();
  nlohmann::json doc = engine_->state_document(lines, "fault_cached", "fault_handler");
  // Only the message merged into the document goes through scrub_roots; the last error keeps the
  // text as it was given.
  cached_fault_ = merge_fault_document(std::move(doc), scrub_roots(*engine_, message));
}

std::int32_t EngineRuntime::start() {
  if (engine_->halted) {
    // A stopped instance never runs again; reloading it would only report a false success.
    set_error("instance is stopped");
    return kPluginError;
  }
  // Cleared before the engine runs, so a fault from an earlier run is not reported for this one.
  // The last error text is left alone.
  fault_recorded_ = false;
  cached_fault_.reset();
  // An error the engine returns is recorded in the body; the last lambda records the text that
  // guard_fault hands over.
  return guard_fault(
      kPluginError,
      [&] {
        if (auto st = engine_->start_game(); !st) {
          record_fault(st.error().fmt());
          return kPluginError;
        }
        return kPluginOk;
      },
      [&](const std::string& text) { record_fault(text); });
}

std::int32_t EngineRuntime::tick(double elapsed_seconds) {
  return guard_fault(
      kPluginError,
      [&] {
        auto running = engine_->step(elapsed_seconds);
        if (!running) {
          record_fault(running.error().fmt());
          return kPluginError;
        }
        // A true result from the step becomes kPluginData and a false one kPluginOk. A successful
        // tick does not clear a fault recorded earlier.
        return *running ? kPluginData : kPluginOk;
      },
      [&](const std::string& text) { record_fault(text); });
}

void EngineRuntime::stop() {
  // The mixer goes silent first, so the audio thread mixes nothing while the audio is reset.
  mixer_.set_halted(true);
  engine_->started = false;
  // From here on start() refuses this instance. The engine object itself stays alive, so the
  // system data can still be written below and the status can still be read.
  engine_->halted = true;
  engine_->audio.reset();
  engine_->movie.reset();
  // A failed system-data write at stop is silent.
  (void)sync_global_flags(*engine_);
}

RuntimeStatus EngineRuntime::status() const {
  const EngineStatus s = engine_->status();
  RuntimeStatus r;
  r.width = s.width;
  r.height = s.height;
  r.started = s.started;
  r.paused = s.paused;
  r.skip_mode = s.skip_mode;
  r.auto_mode = s.auto_mode;
  // A negative cap is reported as 0; cast directly, -1 would come out as 4294967295.
  r.frame_rate_cap = static_cast<std::uint32_t>(std::max(0, s.frame_rate_cap));
  r.frames_drawn = s.frames_drawn;
  r.vm_present = s.vm_present ? 1 : 0;
  r.frame_serial = s.frame_serial;
  return r;
}

CursorReport EngineRuntime::cursor_state() const {
  const EngineStatus s = engine_->status();
  // The `zero` field is not assigned below and keeps its initial 0.
  CursorReport r;
  r.skip_mode = s.skip_mode;
  r.auto_mode = s.auto_mode;
  r.warp_x = s.warp_x;
  r.warp_y = s.warp_y;
  r.cursor_visible = s.cursor_visible;
  r.halted = s.halted;
  r.frame_rate_cap = static_cast<std::uint32_t>(std::max(0, s.frame_rate_cap));
  r.waiting = s.waiting;
  r.vm_present = s.vm_present ? 1 : 0;
  r.warp_generation = s.warp_generation;
  r.has_cursor_image = s.has_cursor_frame;
  // Without a cursor image the hotspot is reported as 0, 0, so an old position does not show
  // through.
  r.hotspot_x = s.has_cursor_frame ? s.hotspot_x : 0;
  r.hotspot_y = s.has_cursor_frame ? s.hotspot_y : 0;
  r.cursor_generation = s.cursor_generation;
  return r;
}

std::string EngineRuntime::diagnostics_text() {
  // Returned as it was stored, so it describes the engine at the moment of the fault and not now.
  if (fault_recorded_ && cached_fault_) return *cached_fault_;
  const char* status = nullptr;
  const char* safepoint = "tick_boundary";
  if (fault_recorded_) {
    status = "fault_cached";
    safepoint = "fault_handler";
  } else if (engine_->paused) {
    status = "paused";
  } else if (engine_->started || engine_->frames_drawn > 0) {
    // The frame count keeps a stopped instance at "ok" once it has drawn something, although
    // stop() clears `started`.
    status = "ok";
  } else {
    status = "offline";
  }
  nlohmann::json doc = engine_->state_document(log_->recent_lines(), status, safepoint);
  // Bytes that are not valid UTF-8 are replaced, because the library's default handler would throw
  // on them.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int32_t EngineRuntime::diagnostics_json(char* out, std::size_t capacity) {
  const std::string text = diagnostics_text();
  // The closing NUL needs its own byte: a text of 100 bytes fits from a capacity of 101 on.
  if (out == nullptr || capacity == 0 || capacity < text.size() + 1) return kPluginBufferTooSmall;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return kPluginData;
}

std::size_t EngineRuntime::pull_audio(std::int16_t* out, std::int32_t frames) noexcept {
  if (out == nullptr || frames <= 0) return 0;
  // Each frame takes two samples, so 512 frames need room for 1024 values in `out`. The cast comes
  // before the doubling so that the product is not computed in 32-bit signed arithmetic.
  return mixer_.mix(std::span<std::int16_t>(out, static_cast<std::size_t>(frames) * 2));
}

}  // namespace quibrel::capi
