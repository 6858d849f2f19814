// The translation-request notice: one "translation_request_ready" per new pending request text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "instance_fixture.h"

namespace quibrel::capi {
namespace {

// Counts the messages a host receives while translation is switched on and off and the pending
// text changes. An instance gets Messages as its user data and record() as its message function;
// the tests then set the translation state directly and call notify_translation_request_ready, or
// tick, and look at what was collected.
struct Messages {
  // Static, so that it fits a plain function pointer; the object comes back through the user
  // pointer, which must therefore point to a Messages.
  static void record(void* user, const char* name, const char* body) {
    static_cast<Messages*>(user)->seen.push_back(std::string(name) + " " + body);
  }
  std::vector<std::string> seen;
};

TEST(TranslationNotice, OncePerNewRequest) {
  // Each step: translation on or off and the pending text ("" for none).
  struct Step {
    bool enabled;
    const char* request;
  };
  // An empty text or a switch to off forgets the announced text, so the same "A" counts as new
  // afterwards: A, none, A gives 2 messages.
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::size_t messages;
  } cases[] = {
      {"ten unchanged calls", std::vector<Step>(10, Step{true, "A"}), 1},
      {"A, none, A", {{true, "A"}, {true, ""}, {true, "A"}}, 2},
      {"A then B", {{true, "A"}, {true, "B"}}, 2},
      {"switched off, then on again", {{true, "A"}, {false, "A"}, {true, "A"}}, 2},
      {"never on", {{false, "A"}, {false, "B"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the instance and so destroyed after it, which keeps the user pointer valid
    // for the instance's whole life.
    Messages m;
    HostCallbacks cb{&m, nullptr, &Messages::record, {nullptr, nullptr, nullptr}};
    test::TestInstance t(nullptr, nullptr, &cb);
    text::TranslationState& tr = t.engine().text_ui.translation;
    for (const Step& s : c.steps) {
      tr.enabled = s.enabled;
      tr.request_json = s.request;
      notify_translation_request_ready(*t.handle());
    }
    EXPECT_EQ(m.seen.size(), c.messages);
    for (const std::string& seen : m.seen) EXPECT_EQ(seen, "translation_request_ready {}");
  }
}

TEST(TranslationNotice, WithoutMessageFunctionOrWithAPoisonedRecord) {
  test::TestInstance t;  // no callbacks
  PluginHandle& h = *t.handle();
  text::TranslationState& tr = t.engine().text_ui.translation;
  tr.enabled = true;
  tr.request_json = "A";
  notify_translation_request_ready(h);
  // The text is recorded as announced even though no message function exists to receive it.
  EXPECT_EQ(*h.announced_request.lock(), std::optional<std::string>("A"));
  tr.enabled = false;
  notify_translation_request_ready(h);
  EXPECT_EQ(*h.announced_request.lock(), std::nullopt);

  Messages m;
  h.callbacks->user_data = &m;
  h.callbacks->message = &Messages::record;
  test::poison(h.announced_request);
  tr.enabled = true;
  notify_translation_request_ready(h);
  EXPECT_TRUE(m.seen.empty());
  // The poisoned call sent nothing and recorded nothing, so the same "A" is still new once the
  // poison is cleared.
  h.announced_request.clear_poison();
  notify_translation_request_ready(h);
  EXPECT_EQ(m.seen.size(), 1u);
  // The tick announces a new request too, once.
  auto notices = [&] { return std::count(m.seen.begin(), m.seen.end(), "translation_request_ready {}"); };
  (void)tick_instance(&h, 0.016);
  tr.request_json = "B";
  (void)tick_instance(&h, 0.016);
  (void)tick_instance(&h, 0.016);
  // One for "A" above and one for "B": the tick before the change and the second tick after it add
  // none.
  EXPECT_EQ(notices(), 2);
}

}  // namespace
}  // namespace quibrel::capi
