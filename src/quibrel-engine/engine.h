// QuibrelEngine: the engine record. It owns every engine part for the life of an instance, boots
// the game (files, script, tables, VM), advances it one display frame at a time and hands every
// SYSCALL to the part that serves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quibrel-archive/vfs.h"
#include "quibrel-audio/mixer.h"
#include "quibrel-core/framebuffer.h"
#include "quibrel-core/game_config.h"
#include "quibrel-core/input_state.h"
#include "quibrel-core/log_sink.h"
#include "quibrel-core/poisonable.h"
#include "quibrel-core/result.h"
#include "quibrel-engine/actions/actions.h"
#include "quibrel-engine/audio_sys/audio_state.h"
#include "quibrel-engine/cursor/cursor_frame.h"
#include "quibrel-engine/diagnostics.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/host_command.h"
#include "quibrel-engine/movie_sys/movie_state.h"
#include "quibrel-engine/run_control.h"
#include "quibrel-engine/save_sys/save_state.h"
#include "quibrel-engine/syscalls/bindings.h"
#include "quibrel-engine/syscalls/core_groups.h"
#include "quibrel-engine/syscalls/dispatch.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-engine/utility_state.h"
#include "quibrel-text/layout_export.h"
#include "quibrel-vm/vm.h"
#include "quibrel-vm/vm_snapshot.h"

namespace quibrel {

struct EngineSettings {
  std::uint64_t seed = 0;  // 0: QBR_SEED
  std::int32_t audio_sample_rate = 44100;
  std::int32_t frame_rate_cap = 60;
  std::uint8_t music_volume = 100;
  std::uint8_t se_volume = 100;
  std::uint8_t voice_volume = 100;
  bool skip_unread = false;
  bool start_muted = false;
};

struct EngineRoots {
  std::filesystem::path game;
  std::filesystem::path save;
  std::optional<std::filesystem::path> cache;
};

struct EngineStatus {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool started = false;
  bool paused = false;
  bool skip_mode = false;
  bool auto_mode = false;
  std::int32_t frame_rate_cap = 60;
  std::uint64_t frames_drawn = 0;
  bool vm_present = false;
  std::uint64_t frame_serial = 0;
  std::uint64_t warning_count = 0;
  std::uint64_t save_change_count = 0;
  std::int32_t warp_x = 0;
  std::int32_t warp_y = 0;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
  bool cursor_visible = false;
  bool halted = false;
  bool waiting = false;
  bool has_cursor_frame = false;
  std::uint64_t warp_generation = 0;
  std::uint64_t cursor_generation = 0;
};

// Records the stages of each frame step, for tests.
class StageObserver {
 public:
  virtual ~StageObserver() = default;
  virtual void stage(const char* name) = 0;
};

// The frame-rate cap rule: 0 -> 60, above 240 -> 240, negative -> 60.
std::int32_t clamp_frame_rate_cap(std::int32_t fps) noexcept;

class QuibrelEngine {
 public:
  // QuibrelEngine::new: creates the save folder (CoreError::Io when it cannot be created) and an
  // engine with an opaque black frame of the configured size and no VM.
  static Result<std::unique_ptr<QuibrelEngine>> create(EngineRoots roots, GameConfig config, EngineSettings settings,
                                                       std::shared_ptr<LogSink> log = nullptr);
  QuibrelEngine(const QuibrelEngine&) = delete;
  QuibrelEngine& operator=(const QuibrelEngine&) = delete;
  ~QuibrelEngine();

  // Mounts the game, loads the script and its tables, builds the VM and sets started. A failure
  // leaves the previous state and started false.
  Status start_game();
  // One frame: false when not started, halted, or once the script ended or faulted; true while
  // paused (nothing runs).
  Result<bool> step(double elapsed_seconds);
  EngineStatus status() const;
  // A numbered host command; quick save/load errors pass through.
  Status host_command(const HostCommand& cmd);
  // Applies a loaded save: transient state, audio, movie, VM, graphics, text UI, BGM, after-load
  // call, in that order. Nothing fails for an absent snapshot.
  void reapply_after_restore(PendingLoad load);
  // Quick save (only with a VM): the save point when the save record has none, the slot file,
  // then the global values; the first error is returned.
  Status quick_save(std::int32_t slot);
  // Quick load: the slot is read and, when a game was loaded, applied at once (discarded without
  // a VM); an error of the read is returned.
  Status quick_load(std::int32_t slot);
  // set_cursor: an empty name removes the custom cursor; otherwise the name and its cursor
  // extensions are read (confined) and decoded. Returns whether the cursor changed.
  bool set_cursor(std::string_view name, std::optional<std::pair<std::int32_t, std::int32_t>> hotspot);
  // The audio-muted flag and the mixer's `paused` (silent while sounds keep advancing), always
  // written together.
  void set_audio_muted(bool muted) noexcept;
  // The paused flag (the app is in the background) and the mixer's `halted` (silent, nothing
  // advances), always written together. The mixer of a halted engine stays halted.
  void set_paused(bool p) noexcept;
  // The mouse-mode counter is above 0 (a counter driven below zero by the host means hidden), the
  // cursor is shown and not hidden for idleness.
  bool cursor_visible() const noexcept { return mouse_mode > 0 && cursor_shown && !idle_hide; }
  // Raises the mouse-mode counter by delta, floored at 0.
  void add_mouse_mode(std::int32_t delta) noexcept;
  // Applies the text window's queued side effects in their order and empties the queue.
  void apply_text_ui_effects();
  // The auto-advance delay restarts (a new wait for the player).
  void restart_auto_delay() noexcept { run.auto_timer_ms = 0; }
  // The cursor frame shown now (the custom cursor, else the default one), or NULL; valid until
  // the cursor changes.
  const CursorFrame* current_cursor_frame() const noexcept;

  // One draw from the shared random state (SplitMix64).
  std::uint32_t next_random() noexcept;
  // Extra catalogue rows (the format of the catalogue data file) for the bindings of the next
  // start_game: tests and quibrel-tool run-engine give the engine's own handlers numbers with them.
  // A malformed row, a name no engine handler carries, an id the catalogue gives and a name or id
  // given twice are refused (InvalidConfig, nothing added).
  Status add_syscall_rows(std::string_view csv);

  // The engine-state document of this moment, for diagnostics: a JSON object (keys ascending)
  // with every text scrubbed, pruned to the size limits. `recent_logs` oldest first; `status`
  // and `safepoint` are stored as given ("fault_cached" also makes the run state "faulted").
  // Changes nothing and never fails.
  nlohmann::json state_document(const std::vector<std::string>& recent_logs, std::string_view status,
                                std::string_view safepoint) const;

  void set_stage_observer(StageObserver* o) noexcept { observer_ = o; }
  void log(std::uint8_t level, std::string_view text) const;

  // ---- the record ----
  EngineRoots roots;
  GameConfig config;
  EngineSettings settings;
  std::unique_ptr<Vfs> game_files;
  std::unique_ptr<Vm> vm;
  // The engine's one mixer, made at the output rate of the settings. The runtime keeps a copy of
  // the handle for the host's audio pull; every copy shares the same state.
  Mixer mixer;
  // The script's music, sound effects and voices, around a copy of the mixer handle.
  AudioState audio;
  SyscallBindings bindings;
  Framebuffer frame;
  // The graphics state: layers, image cache and the compositor that draws the scene.
  GfxState gfx;
  // The main movie and the movie sprites, around a copy of the mixer handle.
  MovieState movie;
  // The movie sprites the last frame composed as graphics layers.
  std::set<std::int32_t> composed_movie_sprites;
  // The action slots of the script; run state "sync_wait" is run.timers.sync_wait_active.
  Actions actions;
  // The text window: fonts, message box, translations, backlog, choices and button groups.
  TextUiState text_ui;
  std::uint64_t frames_drawn = 0;
  std::uint64_t frame_counter = 0;
  std::uint64_t script_fault_count = 0;
  bool started = false;
  bool halted = false;
  bool paused = false;
  std::uint8_t audio_muted = 0;
  bool waiting = false;
  bool skip_mode = false;
  bool auto_mode = false;
  bool skip_unread = false;
  bool history_skip = false;
  bool effects_on = true;
  bool cursor_shown = true;
  bool idle_hide = false;
  bool audio_wait = false;
  std::int32_t frame_rate_cap = 60;
  std::uint64_t clock_us = 0;
  std::uint64_t clock_ms = 0;
  std::uint64_t last_input_ms = 0;
  std::int32_t pointer_x = 0;
  std::int32_t pointer_y = 0;
  InputState input;
  InputEdges edges;
  std::uint64_t random_state = 0;
  std::optional<std::vector<CursorFrame>> default_cursor;
  std::optional<std::vector<CursorFrame>> custom_cursor;
  std::size_t cursor_shown_index = 0;
  std::uint64_t cursor_generation = 0;
  std::int32_t warp_x = 0;
  std::int32_t warp_y = 0;
  std::uint64_t warp_generation = 0;
  std::int32_t mouse_mode = 0;
  std::int32_t text_speed = 50;
  std::int32_t auto_speed = 50;
  TextLanguage language = TextLanguage::Default;
  // The script's language selector (1 simplified, 2 traditional Chinese, else default); set from
  // the mounted language overlay at start.
  std::int32_t language_selector = 0;
  Diagnostics diagnostics;
  std::string vm_fault_text;
  std::uint64_t text_layout_generation = 0;
  // What the host's text-layout export last described (empty until then), under its own lock.
  Poisonable<text::TextLayoutSnapshot> text_layout;
  RunControl run;
  // The engine's own handlers bound by catalogue name (wait, system buttons, debug, math, utility
  // and three system calls).
  std::map<SyscallId, CoreHandler> core_handlers;
  std::vector<CatalogueRow> extra_syscall_rows;
  // String registers aside, what the utility group keeps: favourites, player name, quibrel.ini.
  UtilityState utility;
  // The save folder and its files, the save points, a load waiting to be applied and what the
  // script set for saving.
  SaveState save;

 private:
  QuibrelEngine(std::uint32_t output_rate, std::uint32_t width, std::uint32_t height, TextEncoding encoding)
      : mixer(output_rate), audio(mixer), gfx(width, height), movie(mixer), text_ui(width, height, encoding) {}
  void stage(const char* name) const {
    if (observer_) observer_->stage(name);
  }
  void advance_clock(double elapsed_seconds) noexcept;
  Result<bool> run_script();
  void register_game_fonts();
  void take_host_request();
  void compute_skip_states();
  void click_waits(double dt_ms);
  void sync_wait_release();
  void update_actions(double dt_seconds);
  void fire_system_buttons();
  void update_cursor();
  void redraw();
  // The movie stage: true while the main movie holds the frame.
  Result<bool> step_movies(double elapsed_seconds);
  void compose_movie_sprites();
  void release_script_point();

  std::shared_ptr<LogSink> log_;
  StageObserver* observer_ = nullptr;
  // The redraw key and output size of the last redraw; all bits set before the first.
  std::uint64_t redraw_key_ = ~std::uint64_t{0};
  std::uint32_t redraw_width_ = 0;
  std::uint32_t redraw_height_ = 0;
  // The text window's change counter and the composed button groups at the last redraw.
  std::uint64_t redraw_text_counter_ = 0;
  std::vector<OverlayWindow> redraw_overlays_;
};

}  // namespace quibrel
