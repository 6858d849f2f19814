// QuibrelEngine::state_document and its pieces.
#include "quibrel-engine/report/state_document.h"

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quibrel-archive/pac.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-engine/diagnostics.h"
#include "quibrel-engine/engine.h"
#include "quibrel-engine/report/report_readers.h"
#include "quibrel-engine/report/scrub.h"
#include "quibrel-engine/report/vm_sections.h"

namespace quibrel {
namespace {

using json = nlohmann::json;

// Milliseconds since the epoch, with fractions dropped: 1.2345 s splits into 1 s and 234500000 ns
// and gives 1234. A clock set before the epoch gives 0.
std::uint64_t timestamp_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since - s);
  return static_cast<std::uint64_t>(s.count()) * 1000 + static_cast<std::uint64_t>(ns.count()) / 1'000'000;
}

// Starting from json::array() keeps an empty list as [] instead of null.
json string_array(const std::vector<std::string>& v) {
  json a = json::array();
  for (const std::string& s : v) a.push_back(s);
  return a;
}

// The value at `path` ("/a/b"), through objects only; null when the path leads nowhere.
json* find_path(json& doc, std::string_view path) {
  // Each round takes one key and leaves the rest with its slash: "/a/b" looks up "a", keeps "/b",
  // then looks up "b". A path must therefore begin with a slash, and an empty path gives the
  // document itself.
  json* at = &doc;
  while (!path.empty()) {
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    const std::string key(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    if (!at->is_object()) return nullptr;
    // find is used because operator[] would add the missing key to the document.
    const auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// The log lines stand in the document three times, so each copy has its own path here. A new long
// array must be listed to be shortened.
constexpr std::string_view kTrimmedArrays[] = {
    "/engineSpecific/recent_syscalls", "/execution/recentOps", "/faultContext/recentLogs",
    "/engineSpecific/recent_log",      "/recent_log",          "/engineSpecific/gfx/layers",
};

enum class WaitReason : std::uint8_t { None, Transition, Timer, ScriptPoint, Input };

// None gives a null pointer, from which no JSON string can be built, so the caller tests for None
// first and writes null itself.
const char* wait_reason_name(WaitReason w) noexcept {
  switch (w) {
    case WaitReason::Transition: return "transition";
    case WaitReason::Timer: return "timer";
    case WaitReason::ScriptPoint: return "script_point";
    case WaitReason::Input: return "input";
    case WaitReason::None: break;
  }
  return nullptr;
}

// The order of the tests is the priority: a blocking transition hides a running timer, and waiting
// for input is reported only when nothing else holds the engine.
WaitReason wait_reason(const QuibrelEngine& e) noexcept {
  if (blocking_transition(e.gfx)) return WaitReason::Transition;
  if (e.run.timers.timed_start) return WaitReason::Timer;
  if (e.vm) {
    const VmState& s = e.vm->state();
    // A script point counts only when the newest one equals the current pc. The empty test must
    // come first, as back() on an empty stack is undefined.
    if (!s.script_points.empty() && s.script_points.back() == s.pc) return WaitReason::ScriptPoint;
  }
  if (e.waiting) return WaitReason::Input;
  return WaitReason::None;
}

// A status of "fault_cached" outranks everything else. In a started engine, fault text does not
// change the phase, a stop outranks a pause, and a pause hides a wait; before the start, fault
// text is tested ahead of the halted flags.
const char* run_state(const QuibrelEngine& e, std::string_view status, bool has_fault_text, WaitReason wait) noexcept {
  if (status == "fault_cached") return "faulted";
  const bool exited = e.vm && e.vm->exited();
  if (e.started) {
    if (exited || e.halted) return "halted";
    if (!e.vm) return "booting";
    if (e.paused) return "paused";
    return wait != WaitReason::None ? "waiting" : "running";
  }
  if (has_fault_text) return "faulted";
  if (exited || e.halted) return "halted";
  if (!e.vm) return "booting";
  return "halted";
}

}  // namespace

// Whether one of three effects holds up the script: an awaited transition, an awaited camera shake
// or a flush. The timed ones block only with a positive duration that has not run out: at 300 of
// 500 ms they block, at 500 they do not.
bool blocking_transition(const GfxState& gfx) noexcept {
  const auto& t = gfx.compositor.transition;
  if (t && t->awaited && t->duration_ms > 0 && t->elapsed_ms < t->duration_ms) return true;
  const gfx::CameraShake& k = gfx.compositor.shake;
  // A shake that is no longer active still blocks while either base offset is not 0.
  if (gfx.shake_wait && (k.active || k.base_x != 0 || k.base_y != 0)) return true;
  const FlushState& f = gfx.flush;
  return f.state != 0 && f.state != 2 && f.duration_ms > 0 && f.elapsed_ms < f.duration_ms;
}

json timer_report(const WaitTimers& t, std::uint64_t now_ms) {
  std::uint64_t elapsed = 0;
  // The comparison guards the unsigned subtraction: a start at or after now_ms leaves 0 instead of
  // wrapping round. Longer waits are capped at 4294967295, the largest 32-bit value.
  if (t.timed_start && now_ms > *t.timed_start) {
    elapsed = std::min<std::uint64_t>(now_ms - *t.timed_start, std::numeric_limits<std::uint32_t>::max());
  }
  return json{{"auto_click_pending", t.auto_click_pending},
              {"sync_active", t.sync_wait_active},
              {"sync_stack_depth", t.sync_times.size()},
              {"timer_waiting", t.timed_start.has_value()},
              {"wait_elapsed_ms", elapsed},
              {"wait_target_ms", t.timed_target}};
}

namespace {

// Counts the bytes of the compact text without keeping it.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count; }
  void write_characters(const char*, std::size_t length) override { count += length; }
  std::size_t count = 0;
};

}  // namespace

// The size in bytes of the document as compact text, found by running the serializer into a
// counter so that no string is built. Invalid UTF-8 is counted as its replacement instead of
// throwing. The serializer and the output adapter come from the library's detail namespace, which
// is not its public interface, so a library update can change them.
std::size_t compact_size(const json& document) {
  auto out = std::make_shared<CountingOutput>();
  nlohmann::detail::serializer<json> writer(out, ' ', json::error_handler_t::replace);
  writer.dump(document, false, false, 0);
  return out->count;
}

// Shrinks a large document in two stages. Above the trim size it is marked as truncated and the
// listed arrays are shortened; if it is still above the maximum size, the data samples and the
// layer list are emptied.
void prune_state_document(json& doc) {
  if (compact_size(doc) <= kStateDocumentTrimBytes) return;
  if (json* capture = find_path(doc, "/capture"); capture && capture->is_object()) (*capture)["truncated"] = true;
  for (const std::string_view path : kTrimmedArrays) {
    json* a = find_path(doc, path);
    if (a == nullptr || !a->is_array() || a->size() <= kPrunedArrayLength) continue;
    // Erasing from the front keeps the last entries. If the kept length were 10, an array of 40
    // would lose its first 30. For the layers this keeps the highest numbers, as they are listed
    // in ascending order.
    a->erase(a->begin(), a->begin() + static_cast<std::ptrdiff_t>(a->size() - kPrunedArrayLength));
  }
  if (compact_size(doc) <= kStateDocumentMaxBytes) return;
  for (const std::string_view path : {std::string_view("/data/sampleNumbers"), std::string_view("/data/sampleSwitches")}) {
    // An empty object replaces the samples, so the key and its type stay for whoever reads the
    // document.
    if (json* o = find_path(doc, path); o && o->is_object()) *o = json::object();
  }
  if (json* layers = find_path(doc, "/engineSpecific/gfx/layers"); layers && layers->is_array()) *layers = json::array();
}

// Builds the whole report in three steps: it gathers values into locals, writes them under their
// keys, then prunes the result. Many values appear both at the top level and under engineSpecific;
// taking both from one local keeps them equal.
json QuibrelEngine::state_document(const std::vector<std::string>& recent_logs, std::string_view status,
                                   std::string_view safepoint) const {
  // Prepared once.
  const std::string script = normalize_report_path(config.script_file);
  // The pointer is null while there is no VM. The larger parts of this result are moved out below,
  // so each of them can be used only once.
  VmSections machine = vm_sections(vm.get(), script);
  const RootScrubber scrub(roots);
  json log_lines = json::array();
  // Keeps the newest lines. The comparison stops the unsigned subtraction from wrapping when there
  // are fewer lines than the limit.
  const std::size_t skip = recent_logs.size() > kReportLogLines ? recent_logs.size() - kReportLogLines : 0;
  for (std::size_t i = skip; i < recent_logs.size(); ++i) {
    // Scrubbing comes before the cut: a root folder cut in half would no longer match and would
    // stay in the text.
    log_lines.push_back(cap_text(scrub(recent_logs[i]), kReportTextBytes));
  }
  const std::string fault_text = scrub(vm_fault_text);
  // Only the shortened copy goes into the document; the phase below needs just to know whether
  // there is any fault text.
  const std::string last_error = cap_text(fault_text, kReportTextBytes);
  Mixer m = mixer;  // the handle's queries lock the mixer
  const std::string bgm = normalize_report_path(m.current_bgm_name());
  const WaitReason wait = wait_reason(*this);
  const char* phase = run_state(*this, status, !fault_text.empty(), wait);
  const std::uint64_t backlog_len = text_ui.backlog.size();
  const bool choice_active = text_ui.choices_shown;
  const bool movie_playing = movie.main_playing() || !composed_movie_sprites.empty();
  LayersReport layers = layers_report(gfx, kReportLayers);
  AudioReport sound = audio.report(kReportVoices);
  const json missing = string_array(missing_resource_list(*this));
  const std::string unimplemented = missing_syscalls_text(diagnostics.unimplemented_syscalls);
  json unimplemented_ops = json::object();
  for (const std::uint32_t id : diagnostics.unimplemented_syscalls) {
    // The id holds two numbers, one in each half: 0x000B0003 splits into 11 and 3. The object
    // serves as a set, with 1 as a filler value.
    unimplemented_ops[syscall_text(id >> 16, id & 0xFFFFu)] = 1;
  }

  // These defaults stand when no game files are open, so the section has the same keys either way.
  json vfs = json{{"language", "Default"},
                  {"missing_assets", missing},
                  {"mounted_archives", json::array()},
                  {"pac_version", nullptr},
                  {"warnings", json::array()}};
  if (game_files) {
    vfs["language"] = std::string(text_language_name(game_files->language()));
    vfs["mounted_archives"] = string_array(game_files->mounted_archives());
    if (const auto v = game_files->pac_version()) vfs["pac_version"] = std::string(pac_version_name(*v));
    const auto& warnings = game_files->warnings();
    json& w = vfs["warnings"];
    // Unlike the log lines, the warnings keep their first entries.
    for (std::size_t i = 0; i < warnings.size() && i < kReportWarnings; ++i) {
      w.push_back(cap_text(scrub(warnings[i]), kReportTextBytes));
    }
  }

  json doc = json::object();
  doc["abiVersion"] = 1;
  doc["audio_frames"] = m.frames_mixed();
  doc["auto_mode"] = auto_mode;
  doc["backlog_len"] = backlog_len;
  doc["bgm_name"] = bgm;
  // truncated starts as false; prune_state_document turns it to true when the document is too
  // large.
  doc["capture"] = json{{"safepoint", safepoint}, {"status", status}, {"timestampMs", timestamp_ms()}, {"truncated", false}};
  doc["choice_active"] = choice_active;
  doc["cursor_visible"] = cursor_visible();
  doc["display_fps_limit"] = frame_rate_cap;
  doc["engineId"] = kEngineId;
  doc["engineVariant"] = machine.era;
  doc["engineVersion"] = kEngineVersion;
  doc["error_count"] = script_fault_count;
  doc["execution"] = json{{"activeLabel", machine.active_label},
                          {"activeScript", script.empty() ? json(nullptr) : json(script)},
                          {"callStack", std::move(machine.call_stack_entries)},
                          {"frameCount", frame_counter},
                          {"lineNumber", 0},
                          {"phase", phase},
                          {"programCounter", machine.pc},
                          {"recentOps", std::move(machine.recent_ops)},
                          {"stepCount", machine.steps},
                          {"waitState", wait == WaitReason::None ? json(nullptr) : json(wait_reason_name(wait))}};
  doc["faultContext"] = json{{"lastErrorCode", nullptr},
                             {"lastErrorMessage", last_error.empty() ? json(nullptr) : json(last_error)},
                             {"recentLogs", log_lines},
                             {"unimplementedOps", std::move(unimplemented_ops)}};
  doc["frames"] = frame_counter;
  doc["history_open"] = text_ui.history_open;
  doc["host_hidden"] = text_ui.host_hidden;
  // Reads the archive list out of vfs, so this must come before vfs is moved into engineSpecific.
  doc["io"] = json{{"encoding", std::string(text_encoding_name(config.encoding))},
                   {"missingResources", missing},
                   {"mountedArchives", vfs["mounted_archives"]}};
  doc["last_error"] = last_error;
  // The choice count is 0 while no choices are shown, even if the list still holds entries.
  doc["media"] = json{{"activeLayers", layers.visible_layers},
                      {"audioVoicesLoaded", sound.voices_loaded},
                      {"audioVoicesPlaying", sound.voices_playing},
                      {"choiceCount", choice_active ? text_ui.choices.size() : 0},
                      {"loadedTextures", layers.cached_textures},
                      {"logicalHeight", frame.height},
                      {"logicalWidth", frame.width},
                      {"moviePlaying", movie_playing},
                      {"renderer", "software"}};
  doc["missing_syscalls"] = unimplemented;
  doc["movie_playing"] = movie_playing;
  doc["pc"] = machine.pc;
  doc["pointer_x"] = pointer_x;
  doc["pointer_y"] = pointer_y;
  doc["quit_requested"] = halted;
  doc["recent_log"] = log_lines;
  doc["schema"] = kStateDocumentSchema;
  doc["script"] = script;
  doc["skip_mode"] = skip_mode;
  doc["text_hidden"] = text_ui.text_hidden;
  doc["text_id"] = text_ui.current_text_id;
  doc["title"] = config.name;
  doc["vm_steps"] = machine.steps;
  doc["waiting_for_input"] = waiting;
  doc["warning_count"] = diagnostics.warning_count;

  json es = json::object();
  // The engine keeps the actions' synchronous pause in its wait timers.
  es["actions"] = json{{"active_bank", actions.current_slot},
                       {"active_lines", actions.running_entries()},
                       {"queued_lines", actions.entries_with_steps()},
                       {"sync_pause_pending", run.timers.sync_wait_active}};
  es["argc_overrides"] = std::move(machine.argc_overrides);
  es["audio"] = std::move(sound.audio);
  es["backlog_len"] = backlog_len;
  es["bg_thread"] = std::move(machine.bg_thread);
  es["call_stack"] = std::move(machine.call_stack);
  es["era"] = machine.era;
  es["exited"] = machine.exited;
  es["gfx"] = json{{"blocking_transition", blocking_transition(gfx)},
                   {"cached_textures", layers.cached_textures},
                   {"layers", json(std::move(layers.layers))},
                   {"total_layers", layers.total_layers},
                   {"visible_layers", layers.visible_layers}};
  es["interrupt_stack"] = std::move(machine.interrupt_stack);
  es["message_queue"] = std::move(machine.message_queue);
  es["missing_syscalls"] = unimplemented;
  es["pc"] = machine.pc;
  // The last use of log_lines, so it is moved; the two copies above must be made before this.
  es["recent_log"] = std::move(log_lines);
  es["recent_syscalls"] = std::move(machine.recent_syscalls);
  es["script_point_stack"] = std::move(machine.script_point_stack);
  es["steps"] = machine.steps;
  es["text_id"] = text_ui.current_text_id;
  es["vars_summary"] = std::move(machine.vars_summary);
  es["vfs"] = std::move(vfs);
  es["wait"] = timer_report(run.timers, clock_ms);
  doc["engineSpecific"] = std::move(es);
  doc["data"] = std::move(machine.data);

  // Pruning comes last because its paths lead into engineSpecific and data, and the size must
  // cover the finished document.
  prune_state_document(doc);
  return doc;
}

}  // namespace quibrel
