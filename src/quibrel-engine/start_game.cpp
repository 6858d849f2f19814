// QuibrelEngine::start_game: mount, load the script and its tables, build the VM.
#include <fmt/format.h>

#include <algorithm>

#include "quibrel-engine/cursor/cursor.h"
#include "quibrel-engine/engine.h"
#include "quibrel-script/script_loader.h"

namespace quibrel {

// Every font file of the game folder, in name order; a file the font manager refuses is logged and
// skipped.
void QuibrelEngine::register_game_fonts() {
  std::vector<std::string> names;
  for (const std::string_view ext : {"ttf", "otf", "ttc", "otc"}) {
    std::vector<std::string> found = game_files->list_with_extension(ext);
    names.insert(names.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    auto bytes = game_files->read(name);
    if (!bytes) {
      log(1, fmt::format("QuibREL font skipped: {}", bytes.error().fmt()));
      continue;
    }
    if (Status added = text_ui.fonts.add_font_bytes(name, std::move(bytes).value(), 0, true, 0); !added) {
      log(1, fmt::format("QuibREL font skipped: {}: {}", name, added.error().fmt()));
    }
  }
}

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

  // 4.-6. FILE.DAT and MEM.DAT, then SCRIPT.SRC, TEXT.DAT and POINT.DAT. Fatal: SCRIPT.SRC missing
  // or invalid, TEXT.DAT missing, POINT.DAT missing or invalid for a program that uses labels.
  // Everything else is logged and leaves an empty table.
  auto fail = [&](CoreError err) -> Status {
    log(2, fmt::format("QuibREL engine start failed: {}", err.fmt()));
    return err;
  };
  auto soft = [&](const CoreError& err) {
    diagnostics.add_warning();
    log(1, fmt::format("QuibREL start: {}", err.fmt()));
  };
  const std::uint32_t key = kDefaultDataScrambleKey;
  LoadedScript loaded;
  if (auto f = load_file_table(*files, config.encoding, key)) loaded.files = std::move(f).value();
  else soft(f.error());
  if (auto m = load_mem_dat(*files, key)) loaded.mem_values = std::move(m).value();
  else soft(m.error());
  auto program = load_script_program(*files, config.script_file);
  if (!program) return fail(std::move(program).error());
  loaded.program = std::move(program).value();
  if (!files->exists(config.text_file)) return fail(CoreError::asset_not_found(config.text_file));
  if (auto t = load_text_table(*files, config.encoding, key, config.text_file)) loaded.texts = std::move(t).value();
  else soft(t.error());
  auto labels = load_point_dat(*files, key);
  if (labels) {
    loaded.labels = std::move(labels).value();
  } else if (loaded.program.uses_labels()) {
    return fail(std::move(labels).error());
  } else {
    soft(labels.error());
  }
  if (loaded.program.uses_labels() && loaded.labels.empty()) {
    return fail(CoreError::invalid_script("parse_point_dat", "POINT.DAT is missing or empty but the script uses labels"));
  }
  std::optional<LoadedScript> script(std::move(loaded));
  const ScriptEra era = script->program.era();
  const std::size_t text_count = script->texts.size();
  const std::size_t file_count = script->files.size();
  // BGM.CSV, and the sound-channel mapping of the script's era.
  const std::uint64_t bgm_rows = audio.load_bgm_table(files.get());
  audio.channel_mapping_mode = era == ScriptEra::Era0 ? 0 : era == ScriptEra::Era1 ? 1 : 2;

  // 9. Infer the argument counts (done at load) and build the VM.
  auto machine = std::make_unique<Vm>(std::move(script).value());

  // Commit.
  language_selector = static_cast<std::int32_t>(files->language());
  game_files = std::move(files);
  vm = std::move(machine);
  // The save data: names in the game's code page, the leftovers of interrupted writes removed, then
  // system.dat (whose global values become the script's), access.dat and config.dat.
  save.folder.encoding = config.encoding;
  remove_stale_temp_files(save.folder);
  save.save_point.reset();
  save.pending_save_point.reset();
  save.pending_load.reset();
  save.init(era, vm->program().first_setting(), text_count, file_count, vm->state().globals);
  // An empty scene, then the picture catalogue of this game, for the layers and the text window.
  gfx.reset();
  gfx.load_catalog(*game_files, key);
  text_ui.catalog = gfx.catalog;
  register_game_fonts();
  text_ui.translation.index_source_texts(vm->script().texts.texts());
  text_ui.load_builtin_fonts(*game_files);
  bindings = SyscallBindings::build(era, extra_syscall_rows);
  core_handlers = bind_core_handlers(bindings);
  run.pause_kind.reset();
  run.timers = WaitTimers{};
  vm_fault_text.clear();
  waiting = false;
  audio_wait = false;
  edges = {};
  // 10. The settings kept in system.dat: the screen-effects switch, the text and auto speeds.
  effects_on = save.system.settings_i32(16) != 0;
  text_speed = std::clamp(save.system.settings_i32(28), 0, 100);
  text_ui.set_text_speed(text_speed);
  auto_speed = std::clamp(save.system.settings_i32(32), 0, 100);
  // The game's own pointer; without one the default cursor stays as it was.
  if (auto cursor = scan_cursor_sources(roots.game)) {
    default_cursor = std::move(*cursor);
    cursor_shown_index = 0;
    ++cursor_generation;
  }
  started = true;
  log(0, fmt::format("QuibREL engine started: title={} era={} texts={} files={} bgm_csv={}", config.name,
                     script_era_name(era), text_count, file_count, bgm_rows));
  return ok();
}

}  // namespace quibrel
