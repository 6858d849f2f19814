/*
 * Checks the JSON state document that an engine builds about itself, and the pruning that keeps
 * its size down. Most tests start an engine on a small looping script, set fields of its state
 * directly, build the document and compare single values or the whole object. Others feed in log
 * lines, fault texts and paths to see them capped and scrubbed, or tune the length of the title to
 * land exactly on a size limit. Above the first limit, long arrays are cut to their newest 16
 * entries; above the second, the samples and the layer list are emptied. Building a document must
 * leave the engine unchanged.
 */
#include "quibrel-engine/report/state_document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "quibrel-engine/engine_fixture.h"
#include "quibrel-archive/pac_writer.h"
#include "quibrel-audio/mixer_helpers.h"
#include "quibrel-audio/sounds.h"
#include "quibrel-engine/diagnostics.h"
#include "quibrel-engine/report/vm_sections.h"
#include "quibrel-video/scripted_backend.h"

namespace quibrel {
namespace {

using json = nlohmann::json;

// The script neither waits nor ends, so after a step the machine is still running and r1 is no
// longer 0. Tests that need a wait, an end or a fault set that state themselves.
constexpr std::string_view kLoop = ".era 2\nloop:\n    add r1, r1, 1\n    jmp loop\n";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class StateDocument : public test::EngineTest {
 protected:
  // The document with its timestamp checked against the clock and then set to 0.
  json document(const QuibrelEngine& e, const std::vector<std::string>& logs = {}, std::string_view status = "ok",
                std::string_view safepoint = "tick_boundary") {
    // The two clock readings enclose the call, so the timestamp must lie between them. Once it is
    // set to 0, two documents can be compared as a whole.
    const std::uint64_t before = now_ms();
    json doc = e.state_document(logs, status, safepoint);
    const std::uint64_t after = now_ms();
    EXPECT_TRUE(doc.is_object());
    // A reference into the document, so that the assignment below changes the returned value.
    json& ts = doc["capture"]["timestampMs"];
    EXPECT_GE(ts.get<std::uint64_t>(), before);
    EXPECT_LE(ts.get<std::uint64_t>(), after);
    ts = 0;
    return doc;
  }
  // A started engine on the loop game, one frame in.
  std::unique_ptr<QuibrelEngine> running() {
    auto e = make_engine(write_game(kLoop));
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns an engine.
    EXPECT_TRUE(e->start_game());
    EXPECT_TRUE(e->step(0.016));
    return e;
  }
};

// Every object's keys in the written text come in ascending byte order.
void expect_sorted_keys(const nlohmann::ordered_json& v, const std::string& where = "") {
  if (v.is_object()) {
    // The first key has nothing before it. Without the flag, an empty first key would be compared
    // with the empty prev and fail.
    std::string prev;
    bool first = true;
    for (const auto& [k, child] : v.items()) {
      if (!first) {
        EXPECT_LT(prev, k) << where;
      }
      prev = k;
      first = false;
      expect_sorted_keys(child, where + "/" + k);
    }
  } else if (v.is_array()) {
    for (const auto& child : v) expect_sorted_keys(child, where + "[]");
  }
}

TEST_F(StateDocument, BeforeTheStart) {
  // No game was written to this folder. The document must still come out complete, with null or
  // zeros for what a machine would supply.
  auto e = make_engine(base_ / "nowhere");
  const json doc = document(*e, {"hello"}, "offline");
  // Without a machine, bg_thread and message_queue are null, the variable totals are 0, the era is
  // "unknown" and the phase is "booting". Comparing the whole object also catches a key that is
  // new, not just one that is wrong or gone.
  const json expected = json::parse(R"({
    "abiVersion": 1,
    "audio_frames": 0,
    "auto_mode": false,
    "backlog_len": 0,
    "bgm_name": "",
    "capture": {"safepoint": "tick_boundary", "status": "offline", "timestampMs": 0, "truncated": false},
    "choice_active": false,
    "cursor_visible": false,
    "data": {
      "bankDigests": {}, "flagCount": 0, "nonZeroFlagCount": 0, "numericVarCount": 0,
      "redactionPolicy": "safe_primitives_only", "sampleNumbers": {}, "sampleSwitches": {}, "stringVarCount": 0
    },
    "display_fps_limit": 60,
    "engineId": "quibrel",
    "engineSpecific": {
      "actions": {"active_bank": 0, "active_lines": 0, "queued_lines": 0, "sync_pause_pending": false},
      "argc_overrides": [],
      "audio": {"active_channel_count": 0, "active_voices": [], "bgm_name": "", "cached_tracks": 0, "channels": [],
                "mixed_frames": 0},
      "backlog_len": 0,
      "bg_thread": null,
      "call_stack": [],
      "era": "unknown",
      "exited": false,
      "gfx": {"blocking_transition": false, "cached_textures": 0, "layers": [], "total_layers": 0, "visible_layers": 0},
      "interrupt_stack": [],
      "message_queue": null,
      "missing_syscalls": "",
      "pc": 0,
      "recent_log": ["hello"],
      "recent_syscalls": [],
      "script_point_stack": [],
      "steps": 0,
      "text_id": -1,
      "vars_summary": {"global_flags_nonzero": 0, "global_flags_total": 0, "local_vars_nonzero": 0,
                       "local_vars_total": 0, "regs_nonzero": 0, "regs_total": 0, "string_vars_count": 0},
      "vfs": {"language": "Default", "missing_assets": [], "mounted_archives": [], "pac_version": null, "warnings": []},
      "wait": {"auto_click_pending": false, "sync_active": false, "sync_stack_depth": 0, "timer_waiting": false,
               "wait_elapsed_ms": 0, "wait_target_ms": 0}
    },
    "engineVariant": "unknown",
    "engineVersion": "0.1.0",
    "error_count": 0,
    "execution": {
      "activeLabel": null, "activeScript": "SCRIPT.SRC", "callStack": [], "frameCount": 0, "lineNumber": 0,
      "phase": "booting", "programCounter": 0, "recentOps": [], "stepCount": 0, "waitState": null
    },
    "faultContext": {"lastErrorCode": null, "lastErrorMessage": null, "recentLogs": ["hello"], "unimplementedOps": {}},
    "frames": 0,
    "history_open": false,
    "host_hidden": false,
    "io": {"encoding": "cp932", "missingResources": [], "mountedArchives": []},
    "last_error": "",
    "media": {"activeLayers": 0, "audioVoicesLoaded": 0, "audioVoicesPlaying": 0, "choiceCount": 0,
              "loadedTextures": 0, "logicalHeight": 48, "logicalWidth": 64, "moviePlaying": false,
              "renderer": "software"},
    "missing_syscalls": "",
    "movie_playing": false,
    "pc": 0,
    "pointer_x": 0,
    "pointer_y": 0,
    "quit_requested": false,
    "recent_log": ["hello"],
    "schema": "tornavell.engine_state.v1",
    "script": "SCRIPT.SRC",
    "skip_mode": false,
    "text_hidden": false,
    "text_id": -1,
    "title": "Fixture",
    "vm_steps": 0,
    "waiting_for_input": false,
    "warning_count": 0
  })");
  EXPECT_EQ(doc, expected) << doc.dump(2);
  EXPECT_EQ(doc.size(), 39u);
  EXPECT_EQ(doc["engineSpecific"].size(), 21u);
}

TEST_F(StateDocument, Running) {
  auto e = running();
  e->pointer_x = -5;
  e->pointer_y = 7;
  e->skip_mode = true;
  // Script faults are what error_count reports, so 2 is expected there.
  e->script_fault_count = 2;
  record_unimplemented_syscall(e->diagnostics.unimplemented_syscalls, 0x15, 2);
  record_unimplemented_syscall(e->diagnostics.unimplemented_syscalls, 3, 0x3b);
  const json doc = document(*e, {"a", "b"});
  const VmState& s = e->vm->state();
  // Makes sure the loop has run, since the expected sample below needs a register that is not
  // zero.
  ASSERT_NE(s.regs[1], 0);
  // numericVarCount is the 1024 local variables plus the 256 registers, 1280 together; the 1024
  // global flags are counted in flagCount. unimplementedOps gives each syscall the value 1,
  // because the set behind it keeps no number of calls.
  json expected = json::parse(R"({
    "abiVersion": 1,
    "audio_frames": 0,
    "auto_mode": false,
    "backlog_len": 0,
    "bgm_name": "",
    "capture": {"safepoint": "tick_boundary", "status": "ok", "timestampMs": 0, "truncated": false},
    "choice_active": false,
    "cursor_visible": false,
    "data": {
      "bankDigests": {}, "flagCount": 1024, "nonZeroFlagCount": 0, "numericVarCount": 1280,
      "redactionPolicy": "safe_primitives_only", "sampleNumbers": {}, "sampleSwitches": {}, "stringVarCount": 32
    },
    "display_fps_limit": 60,
    "engineId": "quibrel",
    "engineSpecific": {
      "actions": {"active_bank": 0, "active_lines": 0, "queued_lines": 0, "sync_pause_pending": false},
      "argc_overrides": [],
      "audio": {"active_channel_count": 0, "active_voices": [], "bgm_name": "", "cached_tracks": 0, "channels": [],
                "mixed_frames": 0},
      "backlog_len": 0,
      "bg_thread": {"active": false, "enabled": false, "in_bg_thread": false, "ip": 0, "label_id": 0},
      "call_stack": [],
      "era": "Era2",
      "exited": false,
      "gfx": {"blocking_transition": false, "cached_textures": 0, "layers": [], "total_layers": 0, "visible_layers": 0},
      "interrupt_stack": [],
      "message_queue": {"handler_ip": 0, "handler_label": 0, "pending_count": 0, "pending_slots": []},
      "missing_syscalls": "03:3b,15:02",
      "pc": 0,
      "recent_log": ["a", "b"],
      "recent_syscalls": [],
      "script_point_stack": [],
      "steps": 0,
      "text_id": -1,
      "vars_summary": {"global_flags_nonzero": 0, "global_flags_total": 1024, "local_vars_nonzero": 0,
                       "local_vars_total": 1024, "regs_nonzero": 1, "regs_total": 256, "string_vars_count": 32},
      "vfs": {"language": "Default", "missing_assets": [], "mounted_archives": [], "pac_version": null, "warnings": []},
      "wait": {"auto_click_pending": false, "sync_active": false, "sync_stack_depth": 0, "timer_waiting": false,
               "wait_elapsed_ms": 0, "wait_target_ms": 0}
    },
    "engineVariant": "Era2",
    "engineVersion": "0.1.0",
    "error_count": 2,
    "execution": {
      "activeLabel": null, "activeScript": "SCRIPT.SRC", "callStack": [], "frameCount": 1, "lineNumber": 0,
      "phase": "running", "programCounter": 0, "recentOps": [], "stepCount": 0, "waitState": null
    },
    "faultContext": {"lastErrorCode": null, "lastErrorMessage": null, "recentLogs": ["a", "b"],
                     "unimplementedOps": {"03:3b": 1, "15:02": 1}},
    "frames": 1,
    "history_open": false,
    "host_hidden": false,
    "io": {"encoding": "cp932", "missingResources": [], "mountedArchives": []},
    "last_error": "",
    "media": {"activeLayers": 0, "audioVoicesLoaded": 0, "audioVoicesPlaying": 0, "choiceCount": 0,
              "loadedTextures": 0, "logicalHeight": 48, "logicalWidth": 64, "moviePlaying": false,
              "renderer": "software"},
    "missing_syscalls": "03:3b,15:02",
    "movie_playing": false,
    "pc": 0,
    "pointer_x": -5,
    "pointer_y": 7,
    "quit_requested": false,
    "recent_log": ["a", "b"],
    "schema": "tornavell.engine_state.v1",
    "script": "SCRIPT.SRC",
    "skip_mode": true,
    "text_hidden": false,
    "text_id": -1,
    "title": "Fixture",
    "vm_steps": 0,
    "waiting_for_input": false,
    "warning_count": 0
  })");
  // What depends on how far the loop ran comes from the machine itself.
  for (json* pc : {&expected["pc"], &expected["engineSpecific"]["pc"], &expected["execution"]["programCounter"]}) *pc = s.pc;
  for (json* st : {&expected["vm_steps"], &expected["engineSpecific"]["steps"], &expected["execution"]["stepCount"]}) {
    *st = s.step_count;
  }
  // r1 is the one register the loop changes, so it is the one sample. The digests are computed
  // with the same area_digest the test calls, so what is checked here is which memory area stands
  // under which name, not the digest itself.
  expected["data"]["sampleNumbers"] = json{{"reg[1]", s.regs[1]}};
  expected["data"]["bankDigests"] = json{{"global_flags", area_digest(s.globals)},
                                         {"local_vars", area_digest(s.local_vars)},
                                         {"regs", area_digest(s.regs)},
                                         {"temp_arr", area_digest(s.temp_arr)}};
  // Start-up may have raised warnings, so the number is read from the engine rather than written
  // down as 0.
  expected["warning_count"] = e->diagnostics.warning_count;
  EXPECT_EQ(doc, expected) << doc.dump(2);
  // The step count was copied from the machine into the expected document; this makes sure it was
  // not simply 0 on both sides.
  EXPECT_GT(s.step_count, 0u);
}

TEST_F(StateDocument, WaitReasons) {
  // The cases also fix which reason wins when several hold: an awaited transition goes before the
  // timer, and both the timer and a script point go before input. `blocking` is the separate gfx
  // flag, which is true just in the cases reported as "transition".
  struct Case {
    const char* name;
    std::function<void(QuibrelEngine&)> set;
    const char* phase;
    const char* wait;  // null: none
    bool blocking;
  };
  // A transition holds the script if it is awaited and has time left: 100 of 500 ms blocks, while
  // 500 of 500 and 0 of 0 do not.
  auto transition = [](QuibrelEngine& e, bool awaited, std::uint32_t duration, std::uint32_t elapsed) {
    gfx::Transition t;
    t.awaited = awaited;
    t.duration_ms = duration;
    t.elapsed_ms = elapsed;
    e.gfx.compositor.transition = std::move(t);
  };
  // Having a start time is what marks the timer as running. The target is left alone, so the wait
  // is reported whatever time has passed.
  auto timer = [](QuibrelEngine& e) { e.run.timers.timed_start = e.clock_ms; };
  const Case cases[] = {
      {"nothing", [](QuibrelEngine&) {}, "running", nullptr, false},
      {"input", [](QuibrelEngine& e) { e.waiting = true; }, "waiting", "input", false},
      {"timer", timer, "waiting", "timer", false},
      {"timer before input", [&](QuibrelEngine& e) { timer(e); e.waiting = true; }, "waiting", "timer", false},
      {"script point", [](QuibrelEngine& e) { e.vm->state().script_points.push_back(e.vm->state().pc); }, "waiting",
       "script_point", false},
      {"script point before input",
       [](QuibrelEngine& e) {
         // The machine counts as waiting at a script point when the stack holds its current pc.
         // The case with pc + 4 shows that an entry for another place does not count.
         e.vm->state().script_points.push_back(e.vm->state().pc);
         e.waiting = true;
       },
       "waiting", "script_point", false},
      {"script point elsewhere", [](QuibrelEngine& e) { e.vm->state().script_points.push_back(e.vm->state().pc + 4); },
       "running", nullptr, false},
      {"awaited transition before the timer",
       [&](QuibrelEngine& e) { transition(e, true, 500, 100); timer(e); }, "waiting", "transition", true},
      {"transition not awaited", [&](QuibrelEngine& e) { transition(e, false, 500, 100); timer(e); }, "waiting", "timer",
       false},
      {"transition at its end", [&](QuibrelEngine& e) { transition(e, true, 500, 500); }, "running", nullptr, false},
      {"transition of 0 ms", [&](QuibrelEngine& e) { transition(e, true, 0, 0); }, "running", nullptr, false},
      {"waited shake",
       [](QuibrelEngine& e) {
         // The script waits for a shake while shake_wait is set and the shake is active or, as in
         // the next case, still has an offset left. Either half alone leaves the phase at
         // "running".
         e.gfx.shake_wait = true;
         e.gfx.compositor.shake.active = true;
       },
       "waiting", "transition", true},
      {"waited shake settling",
       [](QuibrelEngine& e) {
         e.gfx.shake_wait = true;
         e.gfx.compositor.shake.base_y = -2;
       },
       "waiting", "transition", true},
      {"waited shake over", [](QuibrelEngine& e) { e.gfx.shake_wait = true; }, "running", nullptr, false},
      {"shake without wait", [](QuibrelEngine& e) { e.gfx.compositor.shake.active = true; }, "running", nullptr, false},
      {"waited flush",
       [](QuibrelEngine& e) {
         // A flush blocks in state 1 while its elapsed time is below the duration: 299 of 300 ms
         // still blocks, 300 of 300 does not. States 0 and 2 do not block, even with a duration
         // set.
         e.gfx.flush.state = 1;
         e.gfx.flush.duration_ms = 300;
         e.gfx.flush.elapsed_ms = 299;
       },
       "waiting", "transition", true},
      {"flush without wait",
       [](QuibrelEngine& e) {
         e.gfx.flush.state = 0;
         e.gfx.flush.duration_ms = 300;
       },
       "running", nullptr, false},
      {"flush finished",
       [](QuibrelEngine& e) {
         e.gfx.flush.state = 2;
         e.gfx.flush.duration_ms = 300;
       },
       "running", nullptr, false},
      {"waited flush at its end",
       [](QuibrelEngine& e) {
         e.gfx.flush.state = 1;
         e.gfx.flush.duration_ms = 300;
         e.gfx.flush.elapsed_ms = 300;
       },
       "running", nullptr, false},
  };
  for (const Case& c : cases) {
    // A new engine for each case, so that no wait set by one case is still there in the next.
    auto e = running();
    c.set(*e);
    const json doc = document(*e);
    EXPECT_EQ(doc["execution"]["phase"], c.phase) << c.name;
    // The null pointer is turned into a JSON null by hand, since building a JSON string from a
    // null `const char*` is undefined.
    EXPECT_EQ(doc["execution"]["waitState"], c.wait ? json(c.wait) : json(nullptr)) << c.name;
    EXPECT_EQ(doc["engineSpecific"]["gfx"]["blocking_transition"], c.blocking) << c.name;
  }
}

TEST_F(StateDocument, RunStates) {
  // The cases fix the order of the phases. The status "fault_cached" wins over the halted flag,
  // halted wins over paused, and paused wins over waiting for input. An engine that is not started
  // but still has a machine is "halted"; one that is started without a machine is "booting".
  struct Case {
    const char* name;
    std::function<void(QuibrelEngine&)> set;
    const char* status;
    const char* phase;
  };
  const Case cases[] = {
      {"paused", [](QuibrelEngine& e) { e.paused = true; e.waiting = true; }, "paused", "paused"},
      {"halted", [](QuibrelEngine& e) { e.halted = true; e.paused = true; }, "ok", "halted"},
      {"script ended", [](QuibrelEngine& e) { e.vm->state().exited = true; }, "ok", "halted"},
      {"fault by status", [](QuibrelEngine&) {}, "fault_cached", "faulted"},
      {"fault by status while halted", [](QuibrelEngine& e) { e.halted = true; }, "fault_cached", "faulted"},
      {"fault text, not started",
       [](QuibrelEngine& e) {
         e.started = false;
         // A fault text makes the phase "faulted" when the engine is not started. The next case
         // keeps the engine started, and there the same kind of text is taken as an old fault and
         // the phase stays "running".
         e.vm_fault_text = "eval stack underflow";
       },
       "ok", "faulted"},
      {"fault text while started", [](QuibrelEngine& e) { e.vm_fault_text = "old fault"; }, "ok", "running"},
      {"stopped", [](QuibrelEngine& e) { e.started = false; e.halted = true; }, "ok", "halted"},
      {"not started with a machine", [](QuibrelEngine& e) { e.started = false; }, "ok", "halted"},
      {"started without a machine", [](QuibrelEngine& e) { e.vm.reset(); }, "ok", "booting"},
      {"not started, ended", [](QuibrelEngine& e) { e.started = false; e.vm->state().exited = true; }, "ok", "halted"},
  };
  for (const Case& c : cases) {
    auto e = running();
    c.set(*e);
    // The safepoint is passed through as given; any text is accepted, not just the names used
    // elsewhere.
    const json doc = document(*e, {}, c.status, "somewhere");
    EXPECT_EQ(doc["execution"]["phase"], c.phase) << c.name;
    EXPECT_EQ(doc["capture"]["status"], c.status) << c.name;
    EXPECT_EQ(doc["capture"]["safepoint"], "somewhere") << c.name;
  }
}

TEST_F(StateDocument, AFaultedGameAfterItsFault) {
  // Popping an empty stack faults in the first step. Unlike the cases above, which set the fault
  // by hand, this one takes the engine's own route from the fault to the document.
  auto e = make_engine(write_game(".era 2\n    pop r1\n"));
  ASSERT_TRUE(e->start_game());
  ASSERT_TRUE(e->step(0.016));
  const json doc = document(*e);
  EXPECT_EQ(doc["execution"]["phase"], "faulted");
  EXPECT_EQ(doc["error_count"], 1);
  EXPECT_EQ(doc["last_error"], e->vm_fault_text);
  EXPECT_EQ(doc["faultContext"]["lastErrorMessage"], e->vm_fault_text);
}

TEST_F(StateDocument, KeysAscendEverywhere) {
  auto e = running();
  // Twelve flags give names with two digits. In byte order "flag[10]" comes before "flag[2]",
  // because '1' is below '2'; sorting by index would put them the other way round.
  for (int i = 0; i < 12; ++i) e->vm->state().globals[static_cast<std::size_t>(i)] = 1;
  e->gfx.layers[3] = Layer{};
  const std::string text = e->state_document({"line"}, "ok", "tick_boundary").dump();
  // Parsed into ordered_json because it keeps the keys in the order of the text. The plain json
  // type sorts them itself, so the check would pass for any input.
  const auto ordered = nlohmann::ordered_json::parse(text);
  expect_sorted_keys(ordered);
  EXPECT_EQ(ordered.begin().key(), "abiVersion");
  EXPECT_EQ((--ordered.end()).key(), "warning_count");
  EXPECT_LT(text.find("\"flag[10]\""), text.find("\"flag[2]\""));
}

TEST_F(StateDocument, LogLinesAndTexts) {
  auto e = running();
  std::vector<std::string> logs;
  for (int i = 0; i < 70; ++i) logs.push_back("line " + std::to_string(i));
  // The three-byte character takes up bytes 510 to 512 and so crosses the 512-byte cap. It must be
  // left out whole, which cuts the line to 510 bytes.
  std::string long_line(510, 'a');
  long_line += "\xE3\x81\x82";
  long_line += std::string(87, 'b');
  logs.push_back(long_line);
  logs.push_back("cannot read " + e->roots.game.string() + "/bg/x.pgd");
  // The text of a fault gives the phase "faulted" only when the engine is not started.
  e->started = false;
  e->vm_fault_text = "at " + e->roots.game.string() + "/SCRIPT.SRC: " + std::string(600, 'z');
  const json doc = document(*e, logs);
  const json& lines = doc["recent_log"];
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines[0], "line 8");
  EXPECT_EQ(lines[62], std::string(510, 'a'));
  EXPECT_EQ(lines[63], "cannot read <game>/bg/x.pgd");
  EXPECT_EQ(doc["faultContext"]["recentLogs"], lines);
  EXPECT_EQ(doc["engineSpecific"]["recent_log"], lines);
  const std::string fault = doc["last_error"];
  // Exactly 512 bytes shows that the root is replaced before the cap. Cutting first and then
  // putting <game> in place of a longer path would leave a shorter text.
  EXPECT_EQ(fault.size(), 512u);
  EXPECT_TRUE(fault.starts_with("at <game>/SCRIPT.SRC: zzz"));
  EXPECT_EQ(doc["faultContext"]["lastErrorMessage"], fault);
  EXPECT_EQ(doc["execution"]["phase"], "faulted");
}

TEST_F(StateDocument, TimerReport) {
  WaitTimers t;
  EXPECT_EQ(timer_report(t, 1000), json::parse(R"({"auto_click_pending":false,"sync_active":false,
      "sync_stack_depth":0,"timer_waiting":false,"wait_elapsed_ms":0,"wait_target_ms":0})"));
  // With the clock at 1000 the elapsed time is 1000 - 400 = 600. The target is reported as it
  // stands and not as time left.
  t.timed_start = 400;
  t.timed_target = 1500;
  t.auto_click_pending = true;
  t.sync_wait_active = true;
  t.sync_times = {1, 2, 3};
  EXPECT_EQ(timer_report(t, 1000), json::parse(R"({"auto_click_pending":true,"sync_active":true,
      "sync_stack_depth":3,"timer_waiting":true,"wait_elapsed_ms":600,"wait_target_ms":1500})"));
  // 100 - 400 would wrap round to a huge unsigned number, so the result is held at 0.
  EXPECT_EQ(timer_report(t, 100)["wait_elapsed_ms"], 0);  // the clock behind the start
  t.timed_start = 0;
  // The elapsed time is limited to 32 bits: 5,000,000,000 ms is reported as 4294967295, not as its
  // remainder.
  EXPECT_EQ(timer_report(t, 5'000'000'000ULL)["wait_elapsed_ms"], 4294967295ULL);
  // With no start time nothing has elapsed, although the target of 1500 is still set.
  t.timed_start.reset();
  EXPECT_EQ(timer_report(t, 5000)["wait_elapsed_ms"], 0);

  auto e = running();
  e->run.timers.timed_start = e->clock_ms;
  e->run.timers.timed_target = 250;
  const json doc = document(*e);
  // The document has to use the engine's own clock, the one timed_start was taken from.
  EXPECT_EQ(doc["engineSpecific"]["wait"], timer_report(e->run.timers, e->clock_ms));
}

TEST_F(StateDocument, MediaLayersAndSound) {
  auto e = running();
  for (int i = 0; i < 70; ++i) {
    Layer l;
    l.layer = i;
    // 10 of the 70 layers are visible. Both counts cover the whole table, while the list stops at
    // 64 entries, so its last one is layer 63.
    l.visible = i < 10;
    l.filename = "BG\\bg" + std::to_string(i) + ".pgd";
    e->gfx.layers[i] = l;
  }
  e->gfx.image_cache["X"] = CachedImage{};
  ASSERT_TRUE(e->mixer.play_on_channel(MixerChannel::Bgm, test::make_constant_sound(48000, 44100, 100),
                                       test::named("BGM\\title.ogg", true)));
  ASSERT_TRUE(e->mixer.play_on_channel(MixerChannel::Se, test::make_constant_sound(480, 44100, 100), test::named("se\\a")));
  // Room for 64 stereo frames of two samples each. Mixing them is what moves audio_frames from 0
  // to 64.
  std::vector<std::int16_t> buf(2 * 64);
  ASSERT_EQ(e->mixer.mix(buf), 64u);
  const json doc = document(*e);
  // The music name keeps its folder and its case, and only the separator is turned. Layer file
  // names, in contrast, are cut to their last component.
  EXPECT_EQ(doc["bgm_name"], "BGM/title.ogg");
  EXPECT_EQ(doc["audio_frames"], 64);
  EXPECT_EQ(doc["engineSpecific"]["audio"], e->audio.report(32).audio);
  EXPECT_EQ(doc["media"]["audioVoicesPlaying"], 2);
  EXPECT_EQ(doc["media"]["activeLayers"], 10);
  EXPECT_EQ(doc["media"]["loadedTextures"], 1);
  const json& g = doc["engineSpecific"]["gfx"];
  EXPECT_EQ(g["total_layers"], 70);
  EXPECT_EQ(g["visible_layers"], 10);
  EXPECT_EQ(g["cached_textures"], 1);
  ASSERT_EQ(g["layers"].size(), 64u);
  EXPECT_EQ(g["layers"][63]["filename"], "bg63.pgd");
}

TEST_F(StateDocument, Actions) {
  auto e = running();
  ActionStep wait;
  wait.params = action_step::Wait{1000, 1000};
  // push_step adds to whichever slot is current, so current_slot has to be set first. Slot 3 gets
  // one step in entry 0 and two in entry 1; slot 5 gets one step in entry 7.
  e->actions.current_slot = 3;
  e->actions.push_step(0, wait);
  e->actions.push_step(1, wait);
  e->actions.push_step(1, wait);
  e->actions.current_slot = 5;
  e->actions.push_step(7, wait);
  e->actions.start_slot(3, false, true);  // slot 3: two entries with steps, both running
  json doc = document(*e);
  // active_bank is the current slot, 5, even though slot 3 is the one running. The two running
  // entries of slot 3 make active_lines 2, and their 1 + 2 steps make queued_lines 3; the step
  // waiting in slot 5 is not counted.
  EXPECT_EQ(doc["engineSpecific"]["actions"],
            json::parse(R"({"active_bank":5,"active_lines":2,"queued_lines":3,"sync_pause_pending":false})"));
  e->run.timers.sync_wait_active = true;  // the script paused on the synchronous run
  doc = document(*e);
  EXPECT_EQ(doc["engineSpecific"]["actions"]["sync_pause_pending"], true);
}

TEST_F(StateDocument, TextWindow) {
  auto e = running();
  TextUiState& t = e->text_ui;
  t.current_text_id = 42;
  t.text_hidden = true;
  t.host_hidden = true;
  t.history_open = true;
  for (int i = 0; i < 3; ++i) t.backlog.push(text::BacklogEntry{}, i, false);
  // The four choices exist from here on, but they are not offered until choices_shown is set
  // further down.
  t.choices.resize(4);
  json doc = document(*e);
  EXPECT_EQ(doc["text_id"], 42);
  EXPECT_EQ(doc["engineSpecific"]["text_id"], 42);
  EXPECT_EQ(doc["text_hidden"], true);
  EXPECT_EQ(doc["host_hidden"], true);
  EXPECT_EQ(doc["history_open"], true);
  EXPECT_EQ(doc["backlog_len"], 3);
  EXPECT_EQ(doc["engineSpecific"]["backlog_len"], 3);
  // Choices count only while they are on offer.
  EXPECT_EQ(doc["choice_active"], false);
  EXPECT_EQ(doc["media"]["choiceCount"], 0);
  t.choices_shown = true;
  doc = document(*e);
  EXPECT_EQ(doc["choice_active"], true);
  EXPECT_EQ(doc["media"]["choiceCount"], 4);
}

TEST_F(StateDocument, MoviePlaying) {
  const auto dir = write_game(kLoop);
  std::filesystem::create_directories(dir / "movie");
  // The length is passed because the data starts with zero bytes, which would end it at once if it
  // were written as a C string.
  std::ofstream(dir / "movie" / "op.mpg", std::ios::binary).write("\0\0\1\xBA", 4);
  auto e = make_engine(dir);
  ASSERT_TRUE(e->start_game());
  auto movie = std::make_shared<test::ScriptedMovie>();
  movie->outputs = test::scripted_frames(50, 40, 10);
  // Has to come before play(), so that the movie's frames come from the script above and the four
  // bytes in the file need not be a real movie.
  e->movie.set_backend_factory(test::scripted_factory(movie));
  // The same fact stands in two places of the document, and they are compared at each call.
  auto playing = [&] {
    const json doc = document(*e);
    EXPECT_EQ(doc["media"]["moviePlaying"], doc["movie_playing"]);
    return doc["movie_playing"].get<bool>();
  };
  EXPECT_FALSE(playing());
  ASSERT_TRUE(e->movie.play(e->game_files.get(), "op", true).value());
  ASSERT_TRUE(e->movie.main_playing());
  EXPECT_TRUE(playing());
  e->movie.drop_main();
  EXPECT_FALSE(playing());
  // The main movie is gone by now, so one composed movie sprite is enough to count as playing.
  e->composed_movie_sprites.insert(kMovieLayerBase + 1);  // a layer showing movie-sprite frames
  EXPECT_TRUE(playing());
}

TEST_F(StateDocument, GameFiles) {
  const auto dir = write_game(kLoop);
  auto pac = test::write_pac(PacVersion::V2, {{"bg01.pgd", test::to_bytes("x")}});
  ASSERT_TRUE(pac);
  std::ofstream(dir / "data.pac", std::ios::binary).write(reinterpret_cast<const char*>(pac->data()),
                                                           static_cast<std::streamsize>(pac->size()));
  // archive.dat naming 40 archives that are not there: 40 warnings.
  std::ofstream list(dir / "archive.dat");
  // The document lists at most 32 warnings and keeps the oldest, as the comparison with the first
  // warning shows. The ring of missing files works the other way and keeps the newest.
  for (int i = 0; i < 40; ++i) list << "missing" << i << ".pac\n";
  // Closed before the engine starts; otherwise the names could still sit in the stream's buffer
  // when archive.dat is read.
  list.close();
  auto e = make_engine(dir);
  ASSERT_TRUE(e->start_game());
  ASSERT_TRUE(e->step(0.016));
  ASSERT_GE(e->game_files->warnings().size(), 40u);
  ASSERT_FALSE(e->game_files->read("BG\\gone.pgd"));
  const json doc = document(*e);
  const json& vfs = doc["engineSpecific"]["vfs"];
  EXPECT_EQ(vfs["pac_version"], "V2");
  // data.pac is mounted although archive.dat does not name it, and it is listed without its
  // folder.
  EXPECT_EQ(vfs["mounted_archives"], json::array({"data.pac"}));
  EXPECT_EQ(doc["io"]["mountedArchives"], vfs["mounted_archives"]);
  ASSERT_EQ(vfs["warnings"].size(), 32u);
  EXPECT_EQ(vfs["warnings"][0], e->game_files->warnings()[0]);
  // A miss of this frame shows before the next frame records it.
  EXPECT_EQ(vfs["missing_assets"], json::array({"bg/gone.pgd"}));
  EXPECT_EQ(doc["io"]["missingResources"], vfs["missing_assets"]);
  // The document shows the miss but does not record it; that is left to the next step.
  EXPECT_TRUE(e->diagnostics.missing_resource_ring.empty());
}

TEST_F(StateDocument, BuildingChangesNothing) {
  auto e = running();
  // Leaves a miss that no step has recorded yet. A build that recorded it would change the warning
  // count, the ring and the log, and the second document would then differ from the first.
  ASSERT_FALSE(e->game_files->read("late.pgd"));
  const std::uint64_t warnings = e->diagnostics.warning_count;
  const std::size_t log_lines = log_->lines.size();
  const json a = document(*e, {"x"});
  const json b = document(*e, {"x"});
  EXPECT_EQ(a, b);
  EXPECT_EQ(e->diagnostics.warning_count, warnings);
  EXPECT_TRUE(e->diagnostics.missing_resource_ring.empty());
  EXPECT_EQ(log_->lines.size(), log_lines);
  // Building must not use up the game files' own list either, or the next step would have nothing
  // to record.
  EXPECT_EQ(e->game_files->missing_assets().size(), 1u);
}

// The document with a title of `title_bytes` 'T's.
json with_title(QuibrelEngine& e, std::size_t title_bytes, const std::vector<std::string>& logs) {
  // 'T' needs no escaping and the title is not capped, so one more character makes the document
  // exactly one byte longer. The size tests rely on this to hit a limit to the byte.
  e.config.name.assign(title_bytes, 'T');
  return e.state_document(logs, "ok", "tick_boundary");
}

TEST_F(StateDocument, PruningStartsAbove65536Bytes) {
  auto e = running();
  std::vector<std::string> logs;
  // The lines appear in three places, 64 * 300 * 3 = 57600 bytes in all. That brings the document
  // close to the limit of 65536 while 300 stays below the cap for a single line.
  for (int i = 0; i < 64; ++i) logs.push_back(std::string(300, static_cast<char>('a' + i % 26)));
  const std::size_t base = compact_size(with_title(*e, 0, logs));
  // The sizes are unsigned, so the subtraction below needs a base that is smaller than the limit.
  ASSERT_LT(base, kStateDocumentTrimBytes);
  const json exact = with_title(*e, kStateDocumentTrimBytes - base, logs);
  // A document of exactly the limit is left alone; one byte more, as below, starts the pruning.
  ASSERT_EQ(compact_size(exact), kStateDocumentTrimBytes);
  EXPECT_EQ(exact["capture"]["truncated"], false);
  EXPECT_EQ(exact["recent_log"].size(), 64u);

  const json over = with_title(*e, kStateDocumentTrimBytes - base + 1, logs);
  EXPECT_EQ(over["capture"]["truncated"], true);
  for (const char* path : {"/recent_log", "/faultContext/recentLogs", "/engineSpecific/recent_log"}) {
    const json& a = over[json::json_pointer(path)];
    ASSERT_EQ(a.size(), 16u) << path;
    // The newest 16 of 64 lines stay, so the first one left is 64 - 16 = 48.
    EXPECT_EQ(a[0], logs[48]) << path;
    EXPECT_EQ(a[15], logs[63]) << path;
  }
}

TEST_F(StateDocument, PruningCutsTheLongArraysAndKeepsThoseOf16) {
  json doc = json::object();
  doc["capture"] = json{{"truncated", false}};
  doc["recent_log"] = json::array();
  for (int i = 0; i < 16; ++i) doc["recent_log"].push_back(i);
  doc["execution"] = json{{"recentOps", json::array()}};
  for (int i = 0; i < 17; ++i) doc["execution"]["recentOps"].push_back(i);
  doc["engineSpecific"] = json{{"recent_syscalls", json::array({1, 2})}, {"gfx", json{{"layers", json::array()}}}};
  for (int i = 0; i < 40; ++i) doc["engineSpecific"]["gfx"]["layers"].push_back(i);
  doc["faultContext"] = json{{"recentLogs", "not an array"}};
  // Lifts the document above the first limit of 65536 but leaves it far below the second, so just
  // the arrays are cut.
  doc["pad"] = std::string(70000, 'p');
  prune_state_document(doc);
  EXPECT_EQ(doc["capture"]["truncated"], true);
  EXPECT_EQ(doc["recent_log"].size(), 16u);
  // An array of 16 is kept whole and still starts at 0. One of 17 loses its first entry, and the
  // one of 40 layers starts at 40 - 16 = 24.
  EXPECT_EQ(doc["recent_log"][0], 0);
  ASSERT_EQ(doc["execution"]["recentOps"].size(), 16u);
  EXPECT_EQ(doc["execution"]["recentOps"][0], 1);
  EXPECT_EQ(doc["engineSpecific"]["recent_syscalls"].size(), 2u);
  ASSERT_EQ(doc["engineSpecific"]["gfx"]["layers"].size(), 16u);
  EXPECT_EQ(doc["engineSpecific"]["gfx"]["layers"][0], 24);
  EXPECT_EQ(doc["faultContext"]["recentLogs"], "not an array");
  // A path that is absent stays absent. Looking it up with operator[] on a changeable document
  // would create it as null.
  EXPECT_FALSE(doc.contains("/engineSpecific/recent_log"_json_pointer));

  // Paths through values of other kinds are skipped, in both stages.
  json odd = json{{"capture", 5}, {"engineSpecific", json::array({1})}, {"data", json{{"sampleNumbers", json::array()}}},
                  {"recent_log", json::object()}, {"pad", std::string(300000, 'p')}};
  // 300000 bytes pass both limits, so both stages run. Neither finds anything it may cut, and the
  // document stays above the limit: pruning shortens the known lists and does not bound the size
  // of other values.
  const json before = odd;
  prune_state_document(odd);
  EXPECT_EQ(odd, before);
  json not_object = json::array({std::string(300000, 'p')});
  // The root is no object, so none of the paths can exist; pruning must return without throwing.
  prune_state_document(not_object);
  EXPECT_EQ(not_object.size(), 1u);
}

TEST_F(StateDocument, PruningHoldsTheTrimmedDocumentTo262144Bytes) {
  auto e = running();
  // Five registers and five flags that are not zero give ten sample numbers, and the flags also
  // give five sample switches. These are what the second stage empties.
  for (int i = 0; i < 5; ++i) e->vm->state().regs[static_cast<std::size_t>(i)] = 10 + i;
  for (int i = 0; i < 5; ++i) e->vm->state().globals[static_cast<std::size_t>(i)] = 1;
  for (int i = 0; i < 20; ++i) e->gfx.layers[i] = Layer{};
  std::vector<std::string> logs(64, std::string(100, 'l'));
  const std::size_t probe_title = 100000;
  // The probe is already above the first limit, so its size is measured after the arrays have been
  // cut. The longer title below is cut in the same way, and the missing bytes can be added one for
  // one.
  const json probe = with_title(*e, probe_title, logs);
  ASSERT_EQ(probe["capture"]["truncated"], true);
  const std::size_t trimmed = compact_size(probe);
  // Keeps the unsigned subtraction in the next statement from wrapping.
  ASSERT_LT(trimmed, kStateDocumentMaxBytes);
  const std::size_t exact_title = probe_title + (kStateDocumentMaxBytes - trimmed);

  const json exact = with_title(*e, exact_title, logs);
  ASSERT_EQ(compact_size(exact), kStateDocumentMaxBytes);
  // At exactly 262144 bytes the samples are all there, and the 20 layers are at the 16 that the
  // first stage left.
  EXPECT_EQ(exact["data"]["sampleNumbers"].size(), 10u);
  EXPECT_EQ(exact["data"]["sampleSwitches"].size(), 5u);
  EXPECT_EQ(exact["engineSpecific"]["gfx"]["layers"].size(), 16u);

  const json over = with_title(*e, exact_title + 1, logs);
  // One byte more empties both sample objects and the layer list. The counts, such as
  // total_layers, and the shortened logs stay.
  EXPECT_EQ(over["data"]["sampleNumbers"], json::object());
  EXPECT_EQ(over["data"]["sampleSwitches"], json::object());
  EXPECT_EQ(over["engineSpecific"]["gfx"]["layers"], json::array());
  EXPECT_EQ(over["engineSpecific"]["gfx"]["total_layers"], 20);
  EXPECT_EQ(over["recent_log"].size(), 16u);
  EXPECT_EQ(over["capture"]["truncated"], true);
}

TEST_F(StateDocument, AStrayByteDoesNotStopTheDocument) {
  auto e = running();
  e->config.name = "bad \xFF title";
  // Building must not throw on invalid UTF-8, although it has to measure the size of the text. A
  // plain dump() throws on such bytes, which is why the replacing error handler is used below.
  const json doc = e->state_document({"log \xC3"}, "ok", "tick_boundary");
  const std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
  EXPECT_NE(text.find("bad \xEF\xBF\xBD title"), std::string::npos);
  // The size check counts the same text the callers write.
  EXPECT_EQ(compact_size(doc), text.size());
  // Covers values whose text is longer than their data: the control character is written as six
  // bytes, the quote and the backslash as two each.
  const json small = json{{"a", "\xC3\xA9\x01\"\\"}, {"b", json::array({1.5, -2, nullptr, true})}, {"c", json::object()}};
  EXPECT_EQ(compact_size(small), small.dump().size());
}

TEST_F(StateDocument, Privacy) {
  const std::string game_root = "/home/alice/games/g1";
  const std::string save_root = "/storage/emulated/0/Saves/s1";
  const auto dir = write_game(kLoop);
  auto pac = test::write_pac(PacVersion::V1, {{"bg01.pgd", test::to_bytes("x")}});
  ASSERT_TRUE(pac);
  std::filesystem::create_directories(dir / "data");
  std::ofstream(dir / "data" / "inner.pac", std::ios::binary)
      .write(reinterpret_cast<const char*>(pac->data()), static_cast<std::streamsize>(pac->size()));
  // The first archive exists and gets mounted. The other two lie under the private roots and
  // cannot be opened, so their paths end up in warnings that have to be scrubbed.
  std::ofstream(dir / "archive.dat") << "data/inner.pac\n" << game_root << "/extra.pac\n" << save_root << "/x.pac\n";
  auto e = make_engine(dir);
  ASSERT_TRUE(e->start_game());
  ASSERT_TRUE(e->step(0.016));
  // The engine as a host on a phone would have configured it.
  e->roots = EngineRoots{game_root, save_root, std::filesystem::path("/data/user/0/app/cache")};
  // These two misses are recorded by the step below, while the one under the save root comes after
  // it and is still pending. Both ways into the list of missing files are covered.
  ASSERT_FALSE(e->game_files->read(game_root + "/bg/gone.pgd"));
  ASSERT_FALSE(e->game_files->read("C:\\Users\\alice\\x.pgd"));
  ASSERT_TRUE(e->step(0.016));
  ASSERT_FALSE(e->game_files->read(save_root + "/late.dat"));
  e->started = false;
  e->vm_fault_text = "cannot open " + save_root + "/save001.dat for /home/alice/notes.txt";
  const std::vector<std::string> logs = {"mounted " + game_root, "save at " + save_root + "/system.dat",
                                         "cache /data/user/0/app/cache/x", "user file /home/alice/Documents/a.txt"};
  const json doc = e->state_document(logs, "fault_cached", "fault_handler");
  // Searching the written text covers every field at once, including ones added later.
  const std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
  // The real folder `dir` is looked for as well. It is no longer among the engine's roots, so
  // replacing the roots would not hide it.
  for (const std::string& secret : {game_root, save_root, std::string("alice"), std::string("/data/user/0"),
                                    dir.string()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << doc.dump(2);
  }
  // The texts are there, scrubbed.
  EXPECT_EQ(doc["faultContext"]["lastErrorMessage"], "cannot open <save>/save001.dat for <path>/notes.txt");
  EXPECT_EQ(doc["recent_log"][1], "save at <save>/system.dat");
  // Lists with nothing in them would pass the search above without proving anything, so they have
  // to hold entries.
  EXPECT_FALSE(doc["engineSpecific"]["vfs"]["warnings"].empty());
  EXPECT_FALSE(doc["io"]["missingResources"].empty());
  const json& archives = doc["io"]["mountedArchives"];
  ASSERT_FALSE(archives.empty());
  // Archives are listed by bare name: "data/inner.pac" was mounted, but its folder must not show.
  for (const json& a : archives) EXPECT_EQ(a.get<std::string>().find('/'), std::string::npos) << a;
  EXPECT_EQ(doc["engineSpecific"]["vfs"]["mounted_archives"], archives);
}

}  // namespace
}  // namespace quibrel
