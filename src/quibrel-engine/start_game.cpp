// QuibrelEngine::start_game: mount, load the script and its tables, build the VM.
#include <fmt/format.h>

#include <algorithm>

#include "quibrel-engine/engine.h"
#include "quibrel-script/script_loader.h"

namespace quibrel {

Status QuibrelEngine::start_game() {
  started = false;
  // 1. The missing-resource records start empty; the warning count and the unimplemented set stay.
  diagnostics.missing_resource_set.clear();
  diagnostics.missing_resource_ring.clear();
  if (game_files) game_files->clear_missing_assets();

  // Everything is built into locals and committed at the end.
  // 2. Mount the game files.
  auto mounted = Vfs::open_game(roots.game);
  if (!mounted) {
    log(2, fmt::format("QuibREL engine start failed: {}", mounted.error().fmt()));
    return std::move(mounted).error();
  }
  std::unique_ptr<Vfs> files = std::move(mounted).value();
  for (const std::string& w : files->warnings()) {
    diagnostics.add_warning();
    log(1, w);
  }

  // 4.-6. FILE.DAT and MEM.DAT, then SCRIPT.SRC, TEXT.DAT and POINT.DAT.
  ScriptLoadOptions lo;
  lo.encoding = config.encoding;
  lo.script_name = config.script_file;
  lo.text_name = config.text_file;
  auto script = load_script(*files, lo);
  if (!script) {
    log(2, fmt::format("QuibREL engine start failed: {}", script.error().fmt()));
    return std::move(script).error();
  }
  if (script->program.uses_labels() && script->labels.empty()) {
    CoreError err = CoreError::invalid_script("parse_point_dat", "POINT.DAT is missing or empty but the script uses labels");
    log(2, fmt::format("QuibREL engine start failed: {}", err.fmt()));
    return err;
  }
  const ScriptEra era = script->program.era();
  const std::size_t text_count = script->texts.size();
  const std::size_t file_count = script->files.size();

  // 9. Infer the argument counts (done at load) and build the VM.
  auto machine = std::make_unique<Vm>(std::move(script).value());

  // Commit.
  game_files = std::move(files);
  vm = std::move(machine);
  bindings = SyscallBindings::build(era);
  core_handlers = bind_core_handlers(bindings);
  run.pause_kind.reset();
  run.timers = WaitTimers{};
  pending_save_point.reset();
  save_point.reset();
  vm_fault_text.clear();
  waiting = false;
  audio_wait = false;
  edges = {};
  // 10. Settings read at start keep their defaults until the save data is loaded: the
  // screen-effects switch on, text speed 50, auto speed 50.
  effects_on = run.settings.effects_flag != 0;
  text_speed = std::clamp(run.settings.text_speed, 0, 100);
  auto_speed = std::clamp(run.settings.auto_speed, 0, 100);
  started = true;
  log(0, fmt::format("QuibREL engine started: title={} era={} texts={} files={} bgm_csv={}", config.name,
                     script_era_name(era), text_count, file_count, 0));
  return ok();
}

}  // namespace quibrel
