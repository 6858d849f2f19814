// White-box tests of the slot conventions: panic guard, last error, log bridge, fault merge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "quibrel-capi/fault.h"
#include "quibrel-capi/guard.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-capi/log_bridge.h"
#include "quibrel-core/poisonable.h"

namespace quibrel::capi {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;

// One kind of thrown value, with the text the guards must make of it.
struct Payload {
  const char* what;
  void (*raise)();
  const char* text;
};

// Exceptions give their what() text, and thrown C strings and std::string their content. A type
// such as int has no text to read and falls back to a fixed one.
const Payload kPayloads[] = {
    {"std::exception", [] { throw std::runtime_error("boom"); }, "panic: boom"},
    {"C string", [] { throw "x"; }, "panic: x"},
    {"std::string", [] { throw std::string("y"); }, "panic: y"},
    {"int", [] { throw 42; }, "panic: unknown payload"},
    {"InternalFault", [] { throw InternalFault("broken"); }, "panic: broken"},
    {"bad_alloc", [] { throw std::bad_alloc(); }, "panic: std::bad_alloc"},
};

TEST(SlotGuard, PoliciesPerPayload) {
  for (const Payload& p : kPayloads) {
    // The planted text shows whether a guard wrote the last error: ThreadText must replace it,
    // Silent must leave it alone.
    set_last_error("before");
    // The return after raise() is not reached; it gives the lambda its int result. The -1 is the
    // fallback that the guard returns for a panic.
    EXPECT_EQ(guard_slot(PanicPolicy::ThreadText, -1, [&]() -> int { p.raise(); return 0; }), -1) << p.what;
    EXPECT_STREQ(thread_last_error(), p.text) << p.what;

    set_last_error("before");
    EXPECT_EQ(guard_slot(PanicPolicy::Silent, -1, [&]() -> int { p.raise(); return 0; }), -1) << p.what;
    EXPECT_STREQ(thread_last_error(), "before") << p.what;

    set_last_error("before");
    guard_void([&] { p.raise(); });
    EXPECT_STREQ(thread_last_error(), "before") << p.what;

    std::string faulted;
    // guard_fault does both jobs: it sets the thread's last error and hands the same text to the
    // callback.
    EXPECT_EQ(guard_fault(-1, [&]() -> int { p.raise(); return 0; }, [&](const std::string& t) { faulted = t; }), -1);
    EXPECT_STREQ(thread_last_error(), p.text) << p.what;
    EXPECT_EQ(faulted, p.text) << p.what;
  }
  // No panic: the body's result.
  EXPECT_EQ(guard_slot(PanicPolicy::ThreadText, -1, [] { return 7; }), 7);
}

TEST(LastErrorThreads, NulBecomesBlankAndStaysOnItsThread) {
  // The explicit length of 3 carries the NUL into the view; built from the bare literal it would
  // end after "a".
  set_last_error(std::string_view("a\0b", 3));
  EXPECT_STREQ(thread_last_error(), "a b");
  std::string other;
  // The text is copied into a std::string while the other thread is still running, and join()
  // makes it ready to read here.
  std::thread([&] { other = thread_last_error(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(thread_last_error(), "a b");
}

TEST(PanicMessage, NullPayload) { EXPECT_EQ(panic_message(nullptr), "panic: unknown payload"); }

struct Captured {
  std::vector<std::pair<int, std::string>> lines;
  // Stays null unless a test wants the callback to read the ring.
  HostLogBridge* bridge = nullptr;
  std::vector<std::string> seen_from_callback;
};

void capture(void* user, std::int32_t level, const char* tag, const char* text) {
  // The user pointer in HostCallbacks comes back unchanged, which is how the callback finds the
  // test's Captured object.
  auto* c = static_cast<Captured*>(user);
  EXPECT_STREQ(tag, "quibrel");
  c->lines.emplace_back(level, text);
  if (c->bridge) c->seen_from_callback = c->bridge->recent_lines();  // must not deadlock
}

TEST(HostLogBridge, RingKeepsTheNewest64) {
  HostLogBridge bridge(nullptr);
  // 65 lines go into a ring of 64, so "1" is dropped and "2" becomes the oldest.
  for (int i = 1; i <= 65; ++i) bridge.log(0, std::to_string(i));
  const auto lines = bridge.recent_lines();
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "65");
}

TEST(HostLogBridge, NulKeptInRingBlankForHost) {
  Captured c;
  HostCallbacks cb{&c, &capture, nullptr, {}};
  HostLogBridge bridge(&cb);
  bridge.log(2, std::string_view("a\0b", 3));
  ASSERT_EQ(bridge.recent_lines().size(), 1u);
  // The ring stores the text with its length and can keep the NUL. The host gets a C string, which
  // would be cut there, so it sees a blank instead.
  EXPECT_EQ(bridge.recent_lines()[0], std::string("a\0b", 3));
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0].second, "a b");
  EXPECT_EQ(c.lines[0].first, 3);
}

TEST(HostLogBridge, LevelTable) {
  // Engine levels 0, 1 and 2 become host levels 1, 2 and 3, and higher values are held at 3.
  const std::pair<std::uint8_t, int> cases[] = {{0, 1}, {1, 2}, {2, 3}, {5, 3}, {255, 3}};
  for (const auto& [engine, host] : cases) {
    Captured c;
    HostCallbacks cb{&c, &capture, nullptr, {}};
    HostLogBridge bridge(&cb);
    bridge.log(engine, "x");
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0].first, host) << int(engine);
  }
  // host_log clamps negative levels and ignores NULL pieces.
  Captured c;
  HostCallbacks cb{&c, &capture, nullptr, {}};
  // The negative level reaches the host as 1. The three calls after it lack a text, the callbacks
  // or the log function and are dropped, so one line is captured.
  host_log(&cb, -4, "neg");
  host_log(&cb, 1, nullptr);
  host_log(nullptr, 1, "x");
  HostCallbacks no_fn{&c, nullptr, nullptr, {}};
  host_log(&no_fn, 1, "x");
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0], (std::pair<int, std::string>{1, "neg"}));
}

TEST(HostLogBridge, WithoutLogFunctionTheRingStillFills) {
  HostCallbacks cb{nullptr, nullptr, nullptr, {}};
  HostLogBridge bridge(&cb);
  bridge.log(0, "kept");
  EXPECT_THAT(bridge.recent_lines(), ElementsAre("kept"));
}

TEST(HostLogBridge, CallbackMayReadTheRing) {
  Captured c;
  HostCallbacks cb{&c, &capture, nullptr, {}};
  HostLogBridge bridge(&cb);
  c.bridge = &bridge;
  bridge.log(0, "first");
  bridge.log(0, "second");
  // The view comes from the second callback and already holds "second", so a line enters the ring
  // before the host is called.
  EXPECT_THAT(c.seen_from_callback, ElementsAre("first", "second"));
}

TEST(Poisonable, ScopeLeftByExceptionPoisons) {
  Poisonable<int> p(1);
  EXPECT_FALSE(p.poisoned());
  try {
    // The guard must be destroyed by the exception leaving this scope; that unwinding is what
    // marks the value as poisoned.
    auto g = p.lock();
    *g = 2;
    throw std::runtime_error("x");
  } catch (...) {
  }
  EXPECT_TRUE(p.poisoned());
  // Poisoning does not block later locks. The new guard reports it and still gives access to the 2
  // written before the throw.
  auto g = p.lock();
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(*g, 2);
}

TEST(FaultMerge, Table) {
  struct Case {
    const char* what;
    json doc;
    std::string message;
    std::string want;
  };
  // The two fields follow different rules. lastErrorMessage is filled when absent, null or empty,
  // and other values stay, even true or an array. last_error stays only if it is a non-empty
  // string, so 5 is replaced. A faultContext that is not an object is left as it is, an empty
  // message adds no lastErrorMessage, and a document that is not an object comes back unchanged.
  const std::vector<Case> cases = {
      {"lastErrorMessage absent", json{{"faultContext", json::object()}}, "m",
       R"({"faultContext":{"lastErrorMessage":"m"},"last_error":"m"})"},
      {"lastErrorMessage null", json{{"faultContext", {{"lastErrorMessage", nullptr}}}}, "m",
       R"({"faultContext":{"lastErrorMessage":"m"},"last_error":"m"})"},
      {"lastErrorMessage empty", json{{"faultContext", {{"lastErrorMessage", ""}}}}, "m",
       R"({"faultContext":{"lastErrorMessage":"m"},"last_error":"m"})"},
      {"lastErrorMessage kept", json{{"faultContext", {{"lastErrorMessage", "x"}}}}, "m",
       R"({"faultContext":{"lastErrorMessage":"x"},"last_error":"m"})"},
      {"lastErrorMessage true kept", json{{"faultContext", {{"lastErrorMessage", true}}}}, "m",
       R"({"faultContext":{"lastErrorMessage":true},"last_error":"m"})"},
      {"lastErrorMessage array kept", json{{"faultContext", {{"lastErrorMessage", json::array()}}}}, "m",
       R"({"faultContext":{"lastErrorMessage":[]},"last_error":"m"})"},
      {"faultContext not an object", json{{"faultContext", 3}}, "m", R"({"faultContext":3,"last_error":"m"})"},
      {"last_error empty replaced", json{{"last_error", ""}}, "m", R"({"last_error":"m"})"},
      {"last_error kept", json{{"last_error", "x"}}, "m", R"({"last_error":"x"})"},
      {"last_error number replaced", json{{"last_error", 5}}, "m", R"({"last_error":"m"})"},
      {"empty message", json{{"last_error", ""}, {"faultContext", json::object()}}, "",
       R"({"faultContext":{},"last_error":""})"},
      {"not an object", json::array({1, 2}), "m", "[1,2]"},
      {"keys sorted by byte", json{{"b", 1}, {"B", 2}, {"a", {{"z", 1}, {"y", 2}}}}, "m",
       R"({"B":2,"a":{"y":2,"z":1},"b":1,"last_error":"m"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_fault_document(c.doc, c.message), c.want) << c.what;
}

TEST(FaultMerge, MessageIsScrubbedOnlyInTheDocument) {
  const std::string raw = "cannot read /games/My Game/SCRIPT.SRC";
  auto scrub = [](std::string_view m) {
    std::string s(m);
    const std::string root = "/games/My Game";
    // The loop replaces repeated occurrences and ends because the replacement does not contain the
    // root itself.
    for (std::size_t at; (at = s.find(root)) != std::string::npos;) s.replace(at, root.size(), "<game>");
    return s;
  };
  // The scrubbed text must appear in both fields, since each is filled from the same message.
  EXPECT_EQ(build_fault_document(json{{"faultContext", json::object()}}, raw, scrub),
            R"({"faultContext":{"lastErrorMessage":"cannot read <game>/SCRIPT.SRC"},)"
            R"("last_error":"cannot read <game>/SCRIPT.SRC"})");
}

}  // namespace
}  // namespace quibrel::capi
