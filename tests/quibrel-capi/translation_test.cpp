// White-box tests of the translation bridge (slots 20 to 23) against the text library's real
// translation state, and of the layout-generation bump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "instance_fixture.h"
#include "quibrel-capi/last_error.h"

namespace quibrel::capi {
namespace {

using test::TestInstance;

// A request for "Hello" waiting for the host.
void ask_for_hello(QuibrelEngine& e) {
  e.text_ui.translation.translate_or_request("Hello", std::nullopt);
  // A fatal assertion returns only from this helper, so a calling test runs on after a failure
  // here.
  ASSERT_FALSE(e.text_ui.translation.request_json.empty());
}

// The result tells the cases apart: -1 means there is nothing to hand out (null handle, mode off
// or no request), -2 means the buffer is missing or too small, and 0 means the text was copied.
TEST(TranslationBridge, CopyRequestText) {
  TestInstance t;
  PluginHandle* h = t.handle();
  QuibrelEngine& e = t.engine();
  // The request JSON must stay below 512 bytes, because the loop below passes want.size() + 1 as
  // the capacity instead of the real buffer size.
  char buf[512];
  EXPECT_EQ(copy_translation_text(h, buf, sizeof buf), -1);  // off, no text
  ASSERT_EQ(set_translation_mode(h, 1, 1, 0), 0);
  EXPECT_EQ(copy_translation_text(h, buf, sizeof buf), -1);  // on, no text
  ask_for_hello(e);
  const std::string want = e.text_ui.translation.request_json;
  // Clearing the flag directly leaves request_json in place, so the -1 can only come from the mode
  // being off.
  e.text_ui.translation.enabled = false;
  EXPECT_EQ(copy_translation_text(h, buf, sizeof buf), -1);  // off although a text exists
  e.text_ui.translation.enabled = true;
  EXPECT_EQ(copy_translation_text(h, nullptr, 0), -2);
  EXPECT_EQ(copy_translation_text(h, nullptr, sizeof buf), -2);
  // One byte short: the text itself would fit, but not its terminating zero.
  EXPECT_EQ(copy_translation_text(h, buf, want.size()), -2);
  for (int i = 0; i < 2; ++i) {  // nothing is consumed
    // Refilling the buffer keeps the second pass from succeeding on bytes left by the first, and
    // the comparison below then also depends on the terminator having been written.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(copy_translation_text(h, buf, want.size() + 1), 0);
    EXPECT_EQ(std::string(buf), want);
  }
  EXPECT_EQ(copy_translation_text(nullptr, buf, sizeof buf), -1);
}

TEST(TranslationBridge, SubmitReplies) {
  TestInstance t;
  PluginHandle* h = t.handle();
  QuibrelEngine& e = t.engine();
  ASSERT_EQ(set_translation_mode(h, 1, 1, 0), 0);
  ask_for_hello(e);
  // This planted error, together with the two saved counters, shows that a refused reply leaves no
  // trace: neither the last error nor the layout state may move.
  t.runtime().set_error("before");
  const std::uint64_t generation = e.text_layout_generation;
  const std::uint64_t changes = e.text_ui.change_counter;
  // The cast is needed because a bare nullptr has its own type, and the braced list must deduce a
  // single element type.
  for (const char* refused : {"", "{not json", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(submit_translation(h, refused), -1) << (refused ? refused : "NULL");
  }
  EXPECT_STREQ(t.runtime().last_error(), "before");
  EXPECT_EQ(e.text_layout_generation, generation);
  EXPECT_EQ(e.text_ui.change_counter, changes);
  // This reply names the serial of the waiting request; the next test leaves the serial out and is
  // accepted too.
  const std::string reply = "{\"serial\":" + std::to_string(e.text_ui.translation.request_serial) +
                            ",\"text\":\"Bonjour\"}";
  EXPECT_EQ(submit_translation(h, reply.c_str()), 0);
  // One accepted reply moves the generation by exactly one, while the change counter only has to
  // differ.
  EXPECT_EQ(e.text_layout_generation, generation + 1);
  EXPECT_NE(e.text_ui.change_counter, changes);
  EXPECT_EQ(e.text_ui.translation.stripped_translations.count("Hello"), 1u);
  EXPECT_EQ(submit_translation(nullptr, reply.c_str()), -1);
  EXPECT_EQ(EngineRuntime::submit_translation(nullptr, reply.c_str()), -1);
}

// The last argument of set_translation_mode is a token that decides whether finished translations
// survive: repeating 5 or passing 0 keeps them, and a different non-zero token, 6, empties the
// table.
TEST(TranslationBridge, TokenKeepsOrDropsTheTables) {
  TestInstance t;
  PluginHandle* h = t.handle();
  QuibrelEngine& e = t.engine();
  // Held by reference, so each later check sees the live table and not a snapshot.
  const text::TextTable& table = e.text_ui.translation.stripped_translations;
  auto translate_hello = [&] {
    ask_for_hello(e);
    const std::string reply = "{\"text\":\"Bonjour\"}";
    ASSERT_EQ(submit_translation(h, reply.c_str()), 0);
    ASSERT_EQ(table.count("Hello"), 1u);
  };
  ASSERT_EQ(set_translation_mode(h, 1, 1, 5), 0);
  translate_hello();
  // Saved after the reply, since submitting bumps the generation as well.
  const std::uint64_t generation = e.text_layout_generation;
  EXPECT_EQ(set_translation_mode(h, 1, 1, 5), 0);  // the same token
  EXPECT_EQ(table.count("Hello"), 1u);
  EXPECT_EQ(set_translation_mode(h, 1, 0, 0), 0);  // no token
  EXPECT_EQ(table.count("Hello"), 1u);
  // Two mode calls since the snapshot give + 2, so even the call that repeated the same settings
  // counts as a layout change.
  EXPECT_EQ(e.text_layout_generation, generation + 2);
  EXPECT_EQ(set_translation_mode(h, 1, 1, 6), 0);  // a new one
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(set_translation_mode(nullptr, 1, 1, 6), -1);
}

TEST(TranslationBridge, TakeTheLastMessage) {
  TestInstance t;
  PluginHandle* h = t.handle();
  std::uint64_t id = 0;
  char first[16], second[16];
  EXPECT_EQ(take_translation_request(h, &id, first, sizeof first, second, sizeof second), -1);  // none yet
  t.engine().text_ui.last_message = LastMessage{"Yui", "Hello there", 7};
  // Each row gives the two capacities, which buffers are passed, and what must be left in them.
  // With the terminator "Yui" needs 4 bytes and "Hello there" needs 12.
  struct Case {
    const char* name;
    bool with_id;
    std::size_t cap1, cap2;
    bool buf1, buf2;
    std::int32_t result;
    const char* first;   // nullptr: untouched
    const char* second;  // nullptr: untouched
  };
  // The first buffer is optional: null or capacity 0 skips it and the call can still return 0. The
  // second is required, so leaving it out gives -2 after the first has already been filled. A
  // first buffer that is too short becomes an empty string and stops the call before the second is
  // touched.
  const Case cases[] = {
      {"all fit", true, 4, 12, true, true, 0, "Yui", "Hello there"},
      {"no id pointer", false, 4, 12, true, true, 0, "Yui", "Hello there"},
      {"no second buffer", true, 4, 12, true, false, -2, "Yui", nullptr},
      {"second capacity 0", true, 4, 0, true, true, -2, "Yui", nullptr},
      {"first one byte short", true, 3, 12, true, true, -2, "", nullptr},
      {"second one byte short", true, 4, 11, true, true, -2, "Yui", nullptr},
      {"first skipped", true, 0, 12, true, true, 0, nullptr, "Hello there"},
      {"first NULL", true, 4, 12, false, true, 0, nullptr, "Hello there"},
  };
  // All rows read the one message set above, so taking a message must not consume it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(first, '#', sizeof first);
    std::memset(second, '#', sizeof second);
    // The closing zero makes an untouched buffer read back as fifteen '#' characters.
    first[15] = second[15] = '\0';
    id = 0;
    EXPECT_EQ(take_translation_request(h, c.with_id ? &id : nullptr, c.buf1 ? first : nullptr, c.cap1,
                                       c.buf2 ? second : nullptr, c.cap2),
              c.result);
    // The id is written even when the call returns -2.
    EXPECT_EQ(id, c.with_id ? 7u : 0u);
    EXPECT_EQ(std::string(first), c.first ? c.first : "###############");
    EXPECT_EQ(std::string(second), c.second ? c.second : "###############");
  }
  EXPECT_EQ(take_translation_request(nullptr, &id, first, sizeof first, second, sizeof second), -1);
}

// Adding one to UINT64_MAX wraps to 0, which both counters must step over to reach 1; the next
// bump is an ordinary step to 2.
TEST(TranslationBridge, GenerationBumpSkipsZero) {
  TestInstance t;
  QuibrelEngine& e = t.engine();
  e.text_layout_generation = UINT64_MAX;
  e.text_ui.change_counter = UINT64_MAX;
  bump_text_layout_generation(e);
  EXPECT_EQ(e.text_layout_generation, 1u);
  EXPECT_EQ(e.text_ui.change_counter, 1u);
  bump_text_layout_generation(e);
  EXPECT_EQ(e.text_layout_generation, 2u);
}

// A game's line asked for, translated by the host and shown translated.
TEST(TranslationBridge, TheGameShowsTheTranslation) {
  TestInstance t(nullptr, R"(.era 2
.encoding cp932
.text t_name "Yui"
.text t_line "Hello there"
main:
    push 24
    push 40
    push 340
    push 560
    push 110
    push 40
    push 310
    push 0
    syscall text_init
    push none
    push #t_name
    push #t_line
    push 0
    syscall text
    end
)");
  PluginHandle* h = t.handle();
  QuibrelEngine& e = t.engine();
  ASSERT_EQ(set_translation_mode(h, 1, 1, 3), 0);
  // The script has to run as far as its text call before there is a request to copy, and each of
  // these 1/60 second ticks must report 1.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(tick_instance(h, 1.0 / 60), 1);
  char request[1024];
  ASSERT_EQ(copy_translation_text(h, request, sizeof request), 0);
  EXPECT_NE(std::string(request).find("\"source\":\"Hello there\""), std::string::npos) << request;
  std::uint64_t id = 0;
  char speaker[16], line[32];
  ASSERT_EQ(take_translation_request(h, &id, speaker, sizeof speaker, line, sizeof line), 0);
  EXPECT_EQ(id, e.text_ui.last_message->number);
  EXPECT_STREQ(speaker, "Yui");
  EXPECT_STREQ(line, "Hello there");
  const std::string reply = "{\"serial\":" + std::to_string(e.text_ui.translation.request_serial) +
                            ",\"text\":\"Bonjour\",\"speaker\":\"Yui-fr\"}";
  ASSERT_EQ(submit_translation(h, reply.c_str()), 0);
  // No tick lies between the reply and this check, so submitting must itself replace the line
  // already on show.
  EXPECT_EQ(e.text_ui.message_box.dialogue, "Bonjour");
  EXPECT_EQ(copy_translation_text(h, request, sizeof request), -1);  // nothing more to ask
  // Shown untranslated again, and translated again.
  ASSERT_EQ(set_translation_mode(h, 1, 0, 3), 0);
  EXPECT_EQ(e.text_ui.message_box.dialogue, "Hello there");
  // Token 3 is unchanged, so the stored translation is still there and comes back without a second
  // reply.
  ASSERT_EQ(set_translation_mode(h, 1, 1, 3), 0);
  EXPECT_EQ(e.text_ui.message_box.dialogue, "Bonjour");
}

}  // namespace
}  // namespace quibrel::capi
