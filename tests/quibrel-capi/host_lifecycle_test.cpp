// Instances through the host's eyes: creation, start, ticks, frames, statistics, audio, stop
// and destroy, called only through the descriptor loaded with dlopen.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quibrel-archive/game_dir.h"
#include "quibrel-asm/assembler.h"
#include "tn_plugin_host.h"

namespace {

using quibrel::test::TempGameDir;

// Drives real instances through create, start, tick, stop and destroy, and records what the
// plug-in tells its host. Small games are assembled into a temporary folder, create() hands the
// plug-in a Host as the user pointer, and the two callbacks append to its lists, which the tests
// then count and compare. A handle must be destroyed before its test ends, because the Host it
// reports to belongs to the fixture. A stop is final for an instance, whereas a failed start or a
// finished game lets it start again.
struct Host {
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::pair<int, std::string>> log;
  // Runs after each callback is recorded, given the message name or "log": a host calling back
  // into the plug-in.
  std::function<void(const std::string&)> then;
};

void on_log(void* user, int32_t level, const char* tag, const char* text) {
  EXPECT_STREQ(tag, "quibrel");
  Host& host = *static_cast<Host*>(user);
  // Recorded before the hook runs, so a hook that counts the entries already sees this one. The
  // text is copied, so it need not outlive the callback.
  host.log.emplace_back(level, text);
  if (host.then) host.then("log");
}
void on_message(void* user, const char* name, const char* body) {
  Host& host = *static_cast<Host*>(user);
  // Both strings are built from plain pointers, so name and body must not be null.
  host.messages.emplace_back(name, body);
  if (host.then) host.then(name);
}

class Lifecycle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lib_ = dlopen(QUIBREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    void* sym = dlsym(lib_, TN_PLUGIN_ENTRY);
    tn_plugin_entry_fn entry;
    std::memcpy(&entry, &sym, sizeof entry);
    // The descriptor is fetched once and kept; it points into the library and is valid only until
    // dlclose.
    d_ = entry();
  }
  static void TearDownTestSuite() { dlclose(lib_); }
  template <class Fn>
  static Fn slot(int i) {
    Fn fn;
    void* p = d_->slots[i];
    std::memcpy(&fn, &p, sizeof fn);
    return fn;
  }

  // A failed ASSERT here leaves only this helper, not the calling test, which then runs on without
  // the game files. A folder that already exists can be given to place a game where an instance
  // already looks.
  void write_game(const char* source, const char* folder = "game") {
    auto g = quibrel::qasm::assemble(source);
    ASSERT_TRUE(g) << g.error().fmt();
    ASSERT_TRUE(quibrel::qasm::write_game_files(*g, dir_.path() / folder));
  }
  // The paths are kept in members so that their c_str() pointers outlive this call, and so that a
  // test can look for game_ in an error text. Each call overwrites them. The config and callback
  // records themselves are gone on return, though callbacks arrive during later slots. The result
  // may be null, which callers check.
  tn_plugin_handle* create(const std::string& game, const char* options = nullptr, float scale = 1.0f) {
    game_ = game;
    save_ = (dir_.path() / "save").string();
    tn_launch_config c{};
    c.game_root = game_.c_str();
    c.save_root = save_.c_str();
    c.options_json = options;
    c.sample_rate = 48000;
    c.fps_cap = 60;
    c.text_scale = scale;
    tn_host_callbacks cb{&host_, &on_log, &on_message, {}};
    return slot<tn_slot2_create>(2)(&c, &cb);
  }
  // With no buffer the slot answers -2, its "too small" result, but still reports the size. The -1
  // start values would show if it did not.
  std::pair<int32_t, int32_t> frame_size(tn_plugin_handle* h) {
    int32_t w = -1, hh = -1;
    EXPECT_EQ(slot<tn_slot26_copy_frame>(26)(h, nullptr, 0, &w, &hh), -2);
    return {w, hh};
  }
  std::string diagnostics(tn_plugin_handle* h) {
    // 64 KiB holds the whole document; a shorter buffer would give -2 instead of 1. The returned
    // string is copied up to the terminating zero before the vector goes away.
    std::vector<char> buf(1 << 16);
    EXPECT_EQ(slot<tn_slot25_diagnostics>(25)(h, buf.data(), buf.size()), 1);
    return buf.data();
  }
  int request_exits() const {
    int n = 0;
    for (const auto& m : host_.messages) n += m.first == "request_exit";
    return n;
  }

  static inline void* lib_ = nullptr;
  static inline const tn_plugin_descriptor* d_ = nullptr;
  TempGameDir dir_;
  std::string game_, save_;
  Host host_;
};

const char kEnds[] = ".era 2\nmain:\n    end\n";
// Jumps to itself for ever, so a started instance never ends by itself and a tick keeps returning
// 1.
const char kLoops[] = ".era 2\nmain:\n    jmp main\n";

// Null and empty paths must give the same text. There is no instance to ask after a failed create,
// so the error is read with a null handle.
TEST_F(Lifecycle, CreationTexts) {
  const std::string save = (dir_.path() / "save").string();
  struct Case {
    const char* game;
    const char* save;
    const char* text;
  };
  const std::string game = dir_.path().string();
  const Case cases[] = {
      {nullptr, save.c_str(), "config.game_root is required"},
      {"", save.c_str(), "config.game_root is required"},
      {game.c_str(), nullptr, "config.save_root is required"},
      {game.c_str(), "", "config.save_root is required"},
  };
  for (const Case& c : cases) {
    tn_launch_config cfg{};
    cfg.game_root = c.game;
    cfg.save_root = c.save;
    EXPECT_EQ(slot<tn_slot2_create>(2)(&cfg, nullptr), nullptr);
    EXPECT_STREQ(slot<tn_slot27_error>(27)(nullptr), c.text);
  }
}

// Creation does not need a playable game: a plain file as the root still yields an instance with a
// frame.
TEST_F(Lifecycle, FileAsGameRootGivesTheDefaultBlackFrame) {
  const auto file = dir_.write("file.bin", "x");
  tn_plugin_handle* h = create(file.string());
  ASSERT_NE(h, nullptr) << slot<tn_slot27_error>(27)(nullptr);
  tn_frame_info fi;
  // The 0xCD fill proves that the reserved fields are written as zero and not merely left alone.
  std::memset(&fi, 0xCD, sizeof fi);
  ASSERT_EQ(slot<tn_slot9_frame_info>(9)(h, &fi), 1);
  EXPECT_EQ(fi.width, 800u);
  EXPECT_EQ(fi.height, 600u);
  EXPECT_EQ(fi.stride, 3200u);
  EXPECT_EQ(fi.format, 1u);
  EXPECT_EQ(fi.reserved[0], 0u);
  EXPECT_EQ(fi.reserved[1], 0u);
  // 800 x 600 pixels of 4 bytes make 1,920,000 bytes, and a row takes 800 x 4 = 3200. The fill
  // value 7 is neither 0 nor 255, so the black test passes only on bytes the slot wrote.
  std::vector<uint8_t> px(800 * 600 * 4, 7);
  int32_t w = 0, hh = 0;
  // One byte short must be refused with -2; the exact size is accepted.
  EXPECT_EQ(slot<tn_slot26_copy_frame>(26)(h, px.data(), px.size() - 1, &w, &hh), -2);
  EXPECT_EQ(slot<tn_slot26_copy_frame>(26)(h, px.data(), px.size(), &w, &hh), 1);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(hh, 600);
  bool black = true;
  for (std::size_t i = 0; i < px.size(); i += 4) black &= px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0 && px[i + 3] == 255;
  EXPECT_TRUE(black);
  // fi.pixels belongs to the instance, so it is compared before the destroy.
  EXPECT_EQ(std::memcmp(px.data(), fi.pixels, px.size()), 0);
  slot<tn_slot8_destroy>(8)(h);
}

TEST_F(Lifecycle, OptionsSizeTheFrame) {
  const auto file = dir_.write("file.bin", "x").string();
  // A width of 16384 is taken and 16385 falls back to 800. Options that are not one whole JSON
  // object are dropped entirely: {"width":320} followed by x gives 800, not 320, while a trailing
  // newline does no harm. A missing side keeps its default, so width 321 alone gives 321 x 600.
  const std::pair<const char*, std::pair<int32_t, int32_t>> cases[] = {
      {R"({"width":320,"height":240})", {320, 240}},
      {R"({"width":16385})", {800, 600}},
      {R"({"width":16384,"height":16})", {16384, 16}},
      {"", {800, 600}},
      {"[]", {800, 600}},
      {R"({"width":320} x)", {800, 600}},
      {"5", {800, 600}},
      {nullptr, {800, 600}},
      {"{\"width\":321}\n", {321, 600}},
  };
  for (const auto& [options, size] : cases) {
    tn_plugin_handle* h = create(file, options);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(frame_size(h), size) << (options ? options : "NULL");
    slot<tn_slot8_destroy>(8)(h);
  }
}

TEST_F(Lifecycle, TickBeforeStartAsksToExitOnce) {
  tn_plugin_handle* h = create(dir_.write("file.bin", "x").string());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(slot<tn_slot4_tick>(4)(h, 1.0 / 60), 0);
  EXPECT_EQ(slot<tn_slot4_tick>(4)(h, 1.0 / 60), 0);
  // Both ticks return 0, but only the first may send the request.
  EXPECT_EQ(request_exits(), 1);
  slot<tn_slot8_destroy>(8)(h);
}

TEST_F(Lifecycle, GameThatEndsAsksToExitOnceInItsLife) {
  write_game(kEnds);
  tn_plugin_handle* h = create((dir_.path() / "game").string());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(slot<tn_slot3_start>(3)(h), 0) << slot<tn_slot27_error>(27)(h);
  // The limit of 100 keeps a game that fails to end from hanging the test.
  int ticks = 0;
  while (slot<tn_slot4_tick>(4)(h, 1.0 / 60) == 1 && ticks < 100) ++ticks;
  EXPECT_LT(ticks, 100);
  EXPECT_EQ(request_exits(), 1);
  // An instance whose game has ended may start again, but the exit request was used up by the
  // first run, so the count stays at 1 after five more ticks.
  ASSERT_EQ(slot<tn_slot3_start>(3)(h), 0);
  for (int i = 0; i < 5; ++i) (void)slot<tn_slot4_tick>(4)(h, 1.0 / 60);
  EXPECT_EQ(request_exits(), 1);
  EXPECT_EQ(host_.messages.back().first, "request_exit");
  EXPECT_EQ(host_.messages.front().first, "cursor_appearance");
  slot<tn_slot8_destroy>(8)(h);
}

TEST_F(Lifecycle, StartFailureIsAFault) {
  dir_.mkdir("empty");
  tn_plugin_handle* h = create((dir_.path() / "empty").string());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(slot<tn_slot3_start>(3)(h), -1);
  // Copied at once, as later slot calls may replace the text behind the pointer.
  const std::string error = slot<tn_slot27_error>(27)(h);
  EXPECT_FALSE(error.empty());
  ASSERT_FALSE(host_.log.empty());
  // The fault also reaches the host's log as its last line, at level 3 and with exactly the same
  // text.
  EXPECT_EQ(host_.log.back(), (std::pair<int, std::string>{3, error}));
  const std::string a = diagnostics(h);
  const std::string b = diagnostics(h);
  EXPECT_EQ(a, b);
  const auto doc = nlohmann::json::parse(a);
  EXPECT_EQ(doc["capture"]["status"], "fault_cached");
  // Diagnostics must not reveal where the game lies: if the raw error holds the path, the document
  // shows "<game>" in its place. An error without the path has nothing to replace.
  if (error.find(game_) != std::string::npos) {
    EXPECT_NE(doc["last_error"].get<std::string>().find("<game>"), std::string::npos) << a;
    EXPECT_EQ(doc["last_error"].get<std::string>().find(game_), std::string::npos) << a;
  }
  // A good game afterwards: a fresh document once started.
  write_game(kLoops, "empty");
  // The same handle starts once its folder holds a game, so a start failure does not use up the
  // instance.
  EXPECT_EQ(slot<tn_slot3_start>(3)(h), 0) << slot<tn_slot27_error>(27)(h);
  EXPECT_EQ(nlohmann::json::parse(diagnostics(h))["capture"]["status"], "ok");
  std::vector<char> small(10);
  EXPECT_EQ(slot<tn_slot25_diagnostics>(25)(h, small.data(), small.size()), -2);
  slot<tn_slot8_destroy>(8)(h);
}

TEST_F(Lifecycle, StoppedInstanceStaysStopped) {
  write_game(kLoops);
  tn_plugin_handle* h = create((dir_.path() / "game").string());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(slot<tn_slot3_start>(3)(h), 0) << slot<tn_slot27_error>(27)(h);
  EXPECT_EQ(slot<tn_slot4_tick>(4)(h, 1.0 / 60), 1);
  // Taken before the stop, so that the refused start below can be shown to add no log line.
  const std::size_t log_lines = host_.log.size();
  slot<tn_slot7_stop>(7)(h);
  EXPECT_EQ(slot<tn_slot3_start>(3)(h), -1);
  EXPECT_STREQ(slot<tn_slot27_error>(27)(h), "instance is stopped");
  EXPECT_EQ(host_.log.size(), log_lines);  // no second start
  EXPECT_EQ(slot<tn_slot4_tick>(4)(h, 1.0 / 60), 0);
  EXPECT_EQ(slot<tn_slot4_tick>(4)(h, 1.0 / 60), 0);
  // The looping game never asked to exit, so the single request comes from the two ticks after the
  // stop.
  EXPECT_EQ(request_exits(), 1);
  slot<tn_slot8_destroy>(8)(h);
}

TEST_F(Lifecycle, StatsRecordSizes) {
  write_game(kLoops);
  tn_plugin_handle* h = create((dir_.path() / "game").string());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(slot<tn_slot3_start>(3)(h), 0);
  for (int i = 0; i < 3; ++i) (void)slot<tn_slot4_tick>(4)(h, 1.0 / 60);
  // Pairs of the size passed in and the size reported back. 40 is kept and fills only the front of
  // the record; 0 and 200 both become the full 72.
  const std::pair<uint32_t, uint32_t> sizes[] = {{40, 40}, {0, 72}, {200, 72}, {72, 72}};
  for (const auto& [in, out] : sizes) {
    tn_plugin_stats st;
    // The fill marks bytes that were not written: with size 40, stats_present lies past the end
    // and must still read as all 0xEE.
    std::memset(&st, 0xEE, sizeof st);
    st.size = in;
    slot<tn_slot24_stats>(24)(h, &st);
    EXPECT_EQ(st.size, out) << in;
    EXPECT_EQ(st.started, 1u);
    EXPECT_EQ(st.width, 800u);
    if (out == 72) {
      EXPECT_EQ(st.stats_present, 1u);
    } else {
      EXPECT_EQ(st.stats_present, 0xEEEEEEEEEEEEEEEEull);
    }
  }
  tn_plugin_stats again{};
  again.size = 72;
  slot<tn_slot24_stats>(24)(h, &again);
  // No tick has run since the full reads above, so there is no frame time left to report.
  EXPECT_EQ(again.max_frame_ns, 0u);
  tn_plugin_stats tiny;
  std::memset(&tiny, 0x5A, sizeof tiny);
  // A size of 8 is too small for any form of the record, so nothing may be written, the size field
  // included.
  tiny.size = 8;
  const tn_plugin_stats before = tiny;
  slot<tn_slot24_stats>(24)(h, &tiny);
  EXPECT_EQ(std::memcmp(&tiny, &before, sizeof tiny), 0);
  slot<tn_slot8_destroy>(8)(h);
}

// The host stops or destroys the instance from inside one of its callbacks (a message of the
// tick, the log line of a fault): the slot that called it finishes on a live instance, and after
// a destroy the host hears nothing more from it.
TEST_F(Lifecycle, StopOrDestroyFromInsideACallback) {
  write_game(kLoops, "loops");
  write_game(".era 2\n    pop r1\n", "faults");
  dir_.mkdir("empty");
  const std::string file = dir_.write("file.bin", "x").string();
  struct Case {
    const char* game;     // a folder of the test folder, or "" for a plain file
    int during;           // the slot whose callback calls back: 3 start, 4 tick
    const char* trigger;  // the message name, or "log"
    int call;             // 7 stop or 8 destroy
  };
  // The plain file is never started, so its tick sends both messages as an idle instance. The
  // "empty" folder fails inside start, and "faults" starts well but pops an empty stack in its
  // first ticks.
  const Case cases[] = {
      {"", 4, "cursor_appearance", 8}, {"", 4, "request_exit", 8}, {"loops", 4, "cursor_appearance", 8},
      {"empty", 3, "log", 8},          {"faults", 4, "log", 8},    {"loops", 4, "cursor_appearance", 7},
      {"faults", 4, "log", 7},         {"empty", 3, "log", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.game) + " " + c.trigger + " " + std::to_string(c.call));
    tn_plugin_handle* h = create(*c.game ? (dir_.path() / c.game).string() : file);
    ASSERT_NE(h, nullptr);
    // For rows about start, the start itself is the call under test and comes later, with the hook
    // in place.
    if (c.during == 4 && *c.game) {
      ASSERT_EQ(slot<tn_slot3_start>(3)(h), 0);
    }
    bool called = false;
    std::size_t heard_then = 0;
    host_.then = [&](const std::string& what) {
      if (called || what != c.trigger) return;
      // Set before the call into the plug-in, so that a callback sent by the stop or destroy
      // itself does not enter here again. It also ends the tick loop below, which must not touch h
      // after a destroy.
      called = true;
      if (c.call == 7) {
        slot<tn_slot7_stop>(7)(h);
      } else {
        slot<tn_slot8_destroy>(8)(h);
      }
      // Counted after the call returns, so whatever the destroy itself sends is allowed and only
      // later callbacks change the total.
      heard_then = host_.messages.size() + host_.log.size();
    };
    if (c.during == 3) (void)slot<tn_slot3_start>(3)(h);
    for (int i = 0; i < 5 && !called; ++i) (void)slot<tn_slot4_tick>(4)(h, 1.0 / 60);
    // The hook refers to locals of this pass, while host_ lives on into the next one.
    host_.then = nullptr;
    ASSERT_TRUE(called);
    if (c.call == 8) {
      EXPECT_EQ(host_.messages.size() + host_.log.size(), heard_then);
      // The handle is already gone, so the checks below and the second destroy are for the stop
      // rows only.
      continue;
    }
    // Stopped once the slot returned, and stays so.
    EXPECT_EQ(slot<tn_slot3_start>(3)(h), -1);
    EXPECT_STREQ(slot<tn_slot27_error>(27)(h), "instance is stopped");
    EXPECT_EQ(slot<tn_slot4_tick>(4)(h, 1.0 / 60), 0);
    slot<tn_slot8_destroy>(8)(h);
  }
}

// Cases that start threads (the CTest label "threads").
class LifecycleThreads : public Lifecycle {};

TEST_F(LifecycleThreads, AudioPullEdgesAndASecondThread) {
  write_game(kLoops);
  tn_plugin_handle* h = create((dir_.path() / "game").string());
  ASSERT_NE(h, nullptr);
  std::vector<int16_t> buf(64, 0x1234);
  // A count of zero, a negative count and a null buffer are all accepted and write nothing; the
  // fill value shows it.
  slot<tn_slot13_pull_audio>(13)(h, buf.data(), nullptr, 0);
  slot<tn_slot13_pull_audio>(13)(h, buf.data(), nullptr, -5);
  slot<tn_slot13_pull_audio>(13)(h, nullptr, nullptr, 16);
  EXPECT_EQ(buf, std::vector<int16_t>(64, 0x1234));
  // The count is in frames of two samples: 32 frames cover all 64 values. The instance has not
  // started yet, and still the buffer is overwritten with zeros instead of keeping old data.
  slot<tn_slot13_pull_audio>(13)(h, buf.data(), nullptr, 32);
  EXPECT_EQ(buf, std::vector<int16_t>(64, 0));  // nothing playing: silence

  ASSERT_EQ(slot<tn_slot3_start>(3)(h), 0);
  std::atomic<bool> done{false};
  // Pulls 480 frames, or 960 samples, at a time while the main thread ticks. It starts after the
  // last ASSERT, since returning early with an unjoined thread would end the program.
  std::thread audio([&] {
    std::vector<int16_t> block(960);
    while (!done.load()) slot<tn_slot13_pull_audio>(13)(h, block.data(), nullptr, 480);
  });
  for (int i = 0; i < 1000; ++i) (void)slot<tn_slot4_tick>(4)(h, 1.0 / 60);
  done = true;
  // The join must come before the destroy, or the thread could pull from a dead handle.
  audio.join();
  slot<tn_slot8_destroy>(8)(h);
}

TEST_F(Lifecycle, CreateDestroyCycles) {
  write_game(kLoops);
  for (int i = 0; i < 100; ++i) {
    tn_plugin_handle* h = create((dir_.path() / "game").string());
    ASSERT_NE(h, nullptr);
    // Every tenth pass, ten in all, also starts and ticks, so that both idle and running instances
    // are destroyed.
    if (i % 10 == 0) {
      ASSERT_EQ(slot<tn_slot3_start>(3)(h), 0);
      (void)slot<tn_slot4_tick>(4)(h, 1.0 / 60);
    }
    slot<tn_slot8_destroy>(8)(h);
  }
}

}  // namespace

// The menu's skip and auto buttons through slot 17, as toggles (-1) and settings (0, 1), show in
// the statistics record; a display-rate call without a rate or a scale is accepted.
TEST_F(Lifecycle, MenuCommandsShowInTheStatistics) {
  write_game(kLoops);
  tn_plugin_handle* h = create((dir_.path() / "game").string());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(slot<tn_slot3_start>(3)(h), 0);
  struct Row {
    int32_t code, value;
    uint32_t skip, auto_mode;
  };
  // The rows run in order on one instance, and each builds on the state left before it. Code 3
  // acts on skip and 4 on auto: skip set to 1 twice stays 1, so a setting is no toggle, then -1
  // gives 0 and another -1 gives 1.
  const Row rows[] = {{3, 1, 1, 0},  {3, 1, 1, 0},  {3, -1, 0, 0}, {3, -1, 1, 0}, {3, 0, 0, 0},
                      {4, -1, 0, 1}, {4, 0, 0, 0},  {4, 1, 0, 1},  {4, -1, 0, 0}, {3, 1, 1, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(slot<tn_slot17_command>(17)(h, r.code, r.value), 0);
    tn_plugin_stats st{};
    // The short 40-byte form is enough, as it already holds both mode fields.
    st.size = 40;
    slot<tn_slot24_stats>(24)(h, &st);
    EXPECT_EQ(st.skip_mode, r.skip) << r.code << " " << r.value;
    EXPECT_EQ(st.auto_mode, r.auto_mode) << r.code << " " << r.value;
  }
  EXPECT_EQ(slot<tn_slot18_set_frame_rate>(18)(h, nullptr, nullptr, 0, 0.0f), 0);
  EXPECT_EQ(slot<tn_slot4_tick>(4)(h, 1.0 / 60), 1);
  slot<tn_slot8_destroy>(8)(h);
}
