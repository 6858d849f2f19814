#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quibrel-text/text_library.h"
#include "quibrel-text/translation.h"
#include "support/quibrel-text/dat_writer.h"
#include "support/quibrel-text/mini_ttf.h"
#include "support/quibrel-text/temp_tree.h"

namespace quibrel::text {
namespace {

using opt = std::optional<std::string>;

TranslationState shown() {
  TranslationState s;
  s.enabled = true;
  s.show_translated = true;
  return s;
}

TranslationUpdate submit_ok(TranslationState& s, std::string_view reply) {
  auto u = submit_translation(s, reply);
  EXPECT_TRUE(u) << reply << ": " << u.error().fmt();
  return u ? *u : TranslationUpdate{};
}

// ---- Lookups ----

TEST(TranslationLookup, Gate) {
  TranslationState s;
  s.stripped_translations["N"] = "T";
  s.exact_translations["E"] = "X";
  EXPECT_EQ(s.lookup_exact("N"), std::nullopt);  // not shown
  EXPECT_EQ(s.lookup_message("N"), std::nullopt);
  s.show_translated = true;
  EXPECT_EQ(s.lookup_exact("N"), "T");
  EXPECT_EQ(s.lookup_message("E"), "X");
  TranslationState empty;
  empty.show_translated = true;
  EXPECT_EQ(empty.lookup_exact(""), std::nullopt);
  EXPECT_EQ(empty.lookup_message(""), std::nullopt);
}

TEST(TranslationLookup, Exact) {
  TranslationState s = shown();
  s.stripped_translations["ユイ"] = "Yui";
  s.stripped_translations["Both"] = "stripped";
  s.exact_translations["Both"] = "exact";
  s.exact_translations[""] = "empty key";
  s.stripped_translations["Padded"] = "inner";
  s.exact_translations["  Padded  "] = "as given";
  struct Case {
    const char* text;
    opt answer;
  };
  const Case cases[] = {
      {"ユイ", "Yui"},
      {"  ユイ\u3000", "Yui"},
      {"【ユイ】", "【Yui】"},
      {"【ユイ】\n", "【Yui】\n"},
      {" 【 ユイ\t】 ", "【Yui】"},
      {"【】", std::nullopt},
      {"【  】", std::nullopt},
      {"【ユイ", std::nullopt},
      {"Both", "exact"},  // exact_translations first at the same step
      {"", "empty key"},
      {" ", std::nullopt},  // white space alone never reaches the empty key
      {"\n\u3000", std::nullopt},
      {"  Padded  ", "as given"},
      {" Padded ", "inner"},
      {"ユイ ", "Yui"},
      {"<b>ユイ</b>", std::nullopt},  // no markup stripping here
      {"Unknown", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(s.lookup_exact(c.text), c.answer) << '"' << c.text << '"';
}

TEST(TranslationLookup, Message) {
  TranslationState s = shown();
  s.stripped_translations["hello"] = "bonjour";
  s.stripped_translations["a b"] = "stripped trimmed";
  s.exact_translations[" a b"] = "exact";
  s.exact_translations["<i>only exact</i>"] = "exact form";
  s.stripped_translations[""] = "empty";
  struct Case {
    const char* text;
    opt answer;
  };
  const Case cases[] = {
      {"hello", "bonjour"},
      {"\fhello", "\fbonjour"},
      {"<color=#ff0000>hel</color>lo", "bonjour"},
      {"\f<r=x>hello</r>", "\fbonjour"},
      {" hello\u3000", "bonjour"},      // trimmed T
      {"<w> hello ", "bonjour"},         // trimmed S
      {" a b", "stripped trimmed"},      // every stripped form before exact_translations
      {"<i>only exact</i>", "exact form"},
      {"   ", "empty"},                  // the trimmed form is tried even when empty
      {"\f\fhello", "\fbonjour"},        // the stripped form drops the second one
      {"goodbye", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(s.lookup_message(c.text), c.answer) << '"' << c.text << '"';
}

TEST(TranslationLookup, IndexSourceTexts) {
  TranslationState s;
  s.index_source_texts({"A", "B", "A", "<w>", "\fC<r=x>D</r>", "B"});
  EXPECT_EQ(s.source_texts, (std::vector<std::string>{"A", "B", "A", "", "CD", "B"}));
  EXPECT_EQ(s.source_index.size(), 5u);
  EXPECT_EQ(s.source_index.at("A"), 0u);
  EXPECT_EQ(s.source_index.at("B"), 1u);
  EXPECT_EQ(s.source_index.at("<w>"), 3u);
  EXPECT_EQ(s.source_index.count(""), 0u);
  EXPECT_EQ(s.source_index.at("\fC<r=x>D</r>"), 4u);
  EXPECT_EQ(s.source_index.at("CD"), 4u);
  // A new index replaces the old one.
  s.index_source_texts({"Z"});
  EXPECT_EQ(s.source_texts, (std::vector<std::string>{"Z"}));
  EXPECT_EQ(s.source_index.size(), 1u);
}

TEST(TranslationLookup, HasLetters) {
  struct Case {
    const char* text;
    bool letters;
  };
  const Case cases[] = {
      {"", false},          {"12345", false},       {"、。「」！？", false}, {"<color=red><w>", false},
      {"<b>12</b>", false}, {"…—", false},          {"\x01\x7F", false},      {"<unclosed abc", false},
      {"\xC2\xAA", true},   {"x", true},            {"<b>a</b>", true},       {"α", true},
      {"か", true},         {"字", true},           {"> a", true},            {"<<a>>b", true},
      {"\xFF\xFE", false},  {"٣", false},           {"ㄱ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_letters(c.text), c.letters) << '"' << c.text << '"';
}

// ---- Requests ----

TEST(TranslationRequest, UnitDocument) {
  TranslationState s = shown();
  s.translate_or_request("こんにちは", std::nullopt);
  EXPECT_EQ(s.request_json,
            R"({"entry_kind":0,"generation":0,"kind":"unit","next":[],"rule":0,"serial":1,"source":"こんにちは","speaker":null})");
  EXPECT_EQ(s.request_serial, 1u);
  ASSERT_TRUE(s.pending_unit);
  EXPECT_FALSE(s.pending_unit->form_feed);

  s.generation = 9;
  s.translate_or_request("\f<color=#ffffff>\"Quote\" \\</color>\nline\x01", "<b> ユイ </b>");
  EXPECT_EQ(s.request_json,
            R"({"entry_kind":0,"generation":9,"kind":"unit","next":[],"rule":0,"serial":2,)"
            R"("source":"\"Quote\" \\\nline\u0001","speaker":"ユイ"})");
  EXPECT_TRUE(s.pending_unit->form_feed);
  EXPECT_EQ(s.pending_unit->message, "\f<color=#ffffff>\"Quote\" \\</color>\nline\x01");

  // A speaker without letters, or blank, is left out.
  for (const char* speaker : {"123", "  ", "<b></b>", "？？？"}) {
    s.translate_or_request("Hello", std::string(speaker));
    EXPECT_EQ(s.pending_unit->speaker, std::nullopt) << speaker;
  }
}

TEST(TranslationRequest, WhatIsAsked) {
  TranslationState s = shown();
  // Switched off or hidden: nothing.
  for (auto [enabled, show] : {std::pair{false, true}, std::pair{true, false}}) {
    TranslationState t;
    t.enabled = enabled;
    t.show_translated = show;
    t.translate_or_request("Hello", std::nullopt);
    t.translate_options({"Yes"});
    EXPECT_FALSE(t.pending_unit);
    EXPECT_FALSE(t.pending_options);
    EXPECT_EQ(t.serial_counter, 0u);
  }
  // Digits, punctuation and tags are never asked for, nor a message that has a translation.
  s.stripped_translations["Known"] = "Connu";
  for (const char* m : {"12 34", "……！", "<w><color=red>", "\f", "Known", "\fKnown"}) {
    s.translate_or_request(m, std::nullopt);
    EXPECT_FALSE(s.pending_unit) << m;
  }
  EXPECT_EQ(s.serial_counter, 0u);
  // A newer message replaces the pending one.
  s.translate_or_request("One", std::nullopt);
  s.translate_or_request("Two", std::nullopt);
  EXPECT_EQ(s.pending_unit->source, "Two");
  EXPECT_EQ(s.pending_unit->serial, 2u);
  // The serial saturates.
  s.serial_counter = UINT64_MAX;
  s.translate_or_request("Three", std::nullopt);
  EXPECT_EQ(s.pending_unit->serial, UINT64_MAX);
}

TEST(TranslationRequest, NextTexts) {
  TranslationState s = shown();
  s.index_source_texts({"Before", "Hello", "<b>Next one</b>", "Hello", "123", "Known", "Third", "Fourth", "Fifth",
                        "Sixth"});
  s.stripped_translations["Known"] = "Connu";
  s.translate_or_request("<i>Hello</i>", std::nullopt);
  EXPECT_EQ(s.pending_unit->next, (std::vector<std::string>{"Next one", "Third", "Fourth", "Fifth"}));
  s.translate_or_request("Sixth", std::nullopt);
  EXPECT_TRUE(s.pending_unit->next.empty());
  s.translate_or_request("Not in the game", std::nullopt);
  EXPECT_TRUE(s.pending_unit->next.empty());
  // Another source takes "Hello", each time it comes.
  s.translate_or_request("\fBefore", std::nullopt);
  EXPECT_EQ(s.pending_unit->next, (std::vector<std::string>{"Hello", "Next one", "Hello", "Third"}));
  EXPECT_EQ(s.request_json,
            R"({"entry_kind":0,"generation":0,"kind":"unit","next":["Hello","Next one","Hello","Third"],"rule":0,)"
            R"("serial":4,"source":"Before","speaker":null})");
}

TEST(TranslationRequest, OptionsAndOrder) {
  TranslationState s = shown();
  s.translate_options({});
  s.translate_options({"123", "？"});
  EXPECT_FALSE(s.pending_options);
  s.exact_translations["Yes"] = "Oui";
  s.translate_options({"Yes", "12"});
  EXPECT_FALSE(s.pending_options);
  s.translate_options({"はい", "いいえ"});
  EXPECT_EQ(s.request_json, R"({"generation":0,"kind":"options","options":["はい","いいえ"],"rule":0,"serial":1})");
  // Units and choice lists share the serials; a pending unit is asked first.
  s.translate_or_request("こんにちは", std::nullopt);
  EXPECT_EQ(s.request_serial, 2u);
  EXPECT_TRUE(s.request_json.find(R"("kind":"unit")") != std::string::npos);
  submit_ok(s, R"({"serial":2,"text":"Hello"})");
  EXPECT_EQ(s.request_json, R"({"generation":0,"kind":"options","options":["はい","いいえ"],"rule":0,"serial":1})");
  EXPECT_EQ(s.request_serial, 1u);
  submit_ok(s, R"({"kind":"options","options":["Yes","No"]})");
  EXPECT_EQ(s.request_json, "");
  EXPECT_EQ(s.request_serial, 0u);
  EXPECT_EQ(s.lookup_exact("いいえ"), "No");
  // Hidden: no document, though the records stay.
  s.translate_options({"A", "B"});
  s.show_translated = false;
  s.refresh_request();
  EXPECT_EQ(s.request_json, "");
  EXPECT_TRUE(s.pending_options);
}

TEST(TranslationRequest, ModeSwitch) {
  // Switching on asks for the message on screen and shows it again.
  TranslationState s;
  s.current_text = "\fこんにちは";
  s.current_speaker = "ユイ";
  TranslationUpdate u = s.set_mode(true, true, 0);
  EXPECT_TRUE(u.refresh_current);
  EXPECT_FALSE(u.message_update);
  ASSERT_TRUE(s.pending_unit);
  EXPECT_EQ(s.pending_unit->serial, 1u);
  EXPECT_EQ(s.pending_unit->speaker, "ユイ");
  // The same switch again changes nothing.
  u = s.set_mode(true, true, 0);
  EXPECT_EQ(u, TranslationUpdate{});
  EXPECT_EQ(s.pending_unit->serial, 1u);

  // A new generation empties the tables and asks again under it.
  s.stripped_translations["x"] = "y";
  s.exact_translations["x"] = "y";
  s.translate_options({"はい"});
  u = s.set_mode(true, true, 5);
  EXPECT_TRUE(s.stripped_translations.empty());
  EXPECT_TRUE(s.exact_translations.empty());
  EXPECT_FALSE(s.pending_options);
  EXPECT_FALSE(u.message_update);
  EXPECT_TRUE(u.refresh_current);
  ASSERT_TRUE(s.pending_unit);
  EXPECT_EQ(s.pending_unit->serial, 3u);
  EXPECT_EQ(s.pending_unit->generation, 5u);
  EXPECT_EQ(s.generation, 5u);
  EXPECT_EQ(s.request_json,
            R"({"entry_kind":0,"generation":5,"kind":"unit","next":[],"rule":0,"serial":3,"source":"こんにちは","speaker":"ユイ"})");
  // The same generation again is not new.
  u = s.set_mode(true, true, 5);
  EXPECT_EQ(u, TranslationUpdate{});
  EXPECT_EQ(s.pending_unit->serial, 3u);

  // Switching off shows the pending message untranslated and drops both requests.
  s.translate_options({"はい"});
  u = s.set_mode(false, true, 5);
  ASSERT_TRUE(u.message_update);
  EXPECT_EQ(*u.message_update, (MessageUpdate{"\fこんにちは", "\fこんにちは", std::nullopt, std::nullopt}));
  EXPECT_FALSE(u.refresh_current);  // shown before and after, generation not new, not switched on
  EXPECT_FALSE(s.pending_unit);
  EXPECT_FALSE(s.pending_options);
  EXPECT_EQ(s.request_json, "");

  // Hiding with a pending unit whose translation is known shows nothing translated (the lookups
  // answer nothing while hidden).
  s.set_mode(true, true, 0);
  ASSERT_TRUE(s.pending_unit);
  s.stripped_translations["こんにちは"] = "Hello";
  u = s.set_mode(true, false, 0);
  ASSERT_TRUE(u.message_update);
  EXPECT_EQ(u.message_update->display, "\fこんにちは");
  EXPECT_TRUE(u.refresh_current);  // show changed
  EXPECT_EQ(s.request_json, "");

  // A new generation while switching off shows the pending message untranslated.
  s.show_translated = true;
  s.translate_or_request("Other", std::nullopt);
  ASSERT_TRUE(s.pending_unit);
  u = s.set_mode(false, false, 6);
  ASSERT_TRUE(u.message_update);
  EXPECT_EQ(u.message_update->display, "Other");
  EXPECT_TRUE(u.refresh_current);
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.show_translated);

  // Without a current message nothing is shown again.
  TranslationState fresh;
  EXPECT_EQ(fresh.set_mode(true, true, 3), TranslationUpdate{});
  EXPECT_EQ(fresh.set_mode(false, false, 4), TranslationUpdate{});
}

// ---- Replies ----

TEST(TranslationReply, ParseErrors) {
  TranslationState s = shown();
  s.translate_or_request("Hello", std::nullopt);
  const TranslationState before = s;
  for (const char* bad : {"", "{", R"({"text":"x"} x)", R"({"text":"x"}{})", "nul", "{\"a\":\"\xFF\"}", "\xEF\xBB\xBF{}",
                          "[1,]"}) {
    auto u = submit_translation(s, bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_EQ(u.error().kind(), CoreError::Kind::InvalidConfig);
    EXPECT_TRUE(u.error().fmt().starts_with("invalid configuration: invalid submit_translation JSON: ")) << u.error().fmt();
    EXPECT_EQ(s, before);
  }
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(submit_translation(s, deep));
  EXPECT_EQ(s, before);
  // White space around the value is allowed.
  EXPECT_TRUE(submit_translation(s, " \t\r\n{\"serial\":99}\n "));
}

TEST(TranslationReply, UnitReplies) {
  struct Case {
    const char* name;
    const char* message;
    const char* reply;
    bool consumed;
    opt display;  // of the message update
    opt speaker_display;
  };
  const Case cases[] = {
      {"text", "Hello", R"({"serial":1,"text":"Bonjour"})", true, "Bonjour", std::nullopt},
      {"translated", "Hello", R"({"translated":"Bonjour"})", true, "Bonjour", std::nullopt},
      {"translated_text", "Hello", R"({"translated_text":"Bonjour"})", true, "Bonjour", std::nullopt},
      {"the first present key decides", "Hello", R"({"text":"","translated":"Bonjour"})", true, "Hello", std::nullopt},
      {"a non-string first key decides", "Hello", R"({"text":5,"translated":"Bonjour"})", true, "Hello", std::nullopt},
      {"later keys after a null", "Hello", R"({"translated_text":"B","text":null})", true, "Hello", std::nullopt},
      {"speaker", "Hello", R"({"text":"Bonjour","speaker":"Yuu"})", true, "Bonjour", "Yuu"},
      {"empty speaker", "Hello", R"({"text":"Bonjour","speaker":""})", true, "Bonjour", std::nullopt},
      {"form feed put back", "\fHello", R"({"text":"Bonjour"})", true, "\fBonjour", std::nullopt},
      {"form feed not doubled", "\fHello", R"({"text":"\fBonjour"})", true, "\fBonjour", std::nullopt},
      {"other serial", "Hello", R"({"serial":2,"text":"Bonjour"})", false, std::nullopt, std::nullopt},
      {"fractional serial is any", "Hello", R"({"serial":2.0,"text":"Bonjour"})", true, "Bonjour", std::nullopt},
      {"negative serial is any", "Hello", R"({"serial":-2,"text":"Bonjour"})", true, "Bonjour", std::nullopt},
      {"huge serial is any", "Hello", R"({"serial":18446744073709551616,"text":"B"})", true, "B", std::nullopt},
      {"bare array", "Hello", R"(["Bonjour"])", true, "Hello", std::nullopt},
      {"bare number", "Hello", "42", true, "Hello", std::nullopt},
      {"bare string", "Hello", R"("Bonjour")", true, "Hello", std::nullopt},
      {"empty object", "Hello", "{}", true, "Hello", std::nullopt},
      {"batch falls through", "Hello", R"({"kind":"batch","items":[],"text":"Bonjour"})", true, "Bonjour", std::nullopt},
      {"unknown kind", "Hello", R"({"kind":"Config","text":"Bonjour"})", true, "Bonjour", std::nullopt},
  };
  for (const Case& c : cases) {
    TranslationState s = shown();
    s.translate_or_request(c.message, "ユイ");
    const TranslationUpdate u = submit_ok(s, c.reply);
    EXPECT_EQ(s.pending_unit.has_value(), !c.consumed) << c.name;
    if (!c.consumed) {
      EXPECT_EQ(u, TranslationUpdate{}) << c.name;
      EXPECT_EQ(s.request_serial, 1u);
      continue;
    }
    ASSERT_TRUE(u.message_update) << c.name;
    EXPECT_EQ(u.message_update->message, c.message) << c.name;
    EXPECT_EQ(u.message_update->display, *c.display) << c.name;
    EXPECT_EQ(u.message_update->speaker, "ユイ") << c.name;
    EXPECT_EQ(u.message_update->speaker_display, c.speaker_display) << c.name;
    EXPECT_EQ(s.request_json, "") << c.name;
    const bool translated = *c.display != c.message;
    EXPECT_EQ(s.stripped_translations.size(), translated ? 1u : 0u) << c.name;
    EXPECT_EQ(s.exact_translations.count("ユイ"), c.speaker_display ? 1u : 0u) << c.name;
  }
  // A reply without serial answers whatever unit is pending.
  TranslationState s = shown();
  s.translate_or_request("First", std::nullopt);
  s.translate_or_request("Second", std::nullopt);
  auto u = submit_ok(s, R"({"text":"Deuxième"})");
  EXPECT_EQ(u.message_update->message, "Second");
  EXPECT_EQ(s.lookup_message("Second"), "Deuxième");
  // No unit pending: only the language counts.
  u = submit_ok(s, R"({"text":"x","target_language":"fr"})");
  EXPECT_EQ(u, (TranslationUpdate{std::nullopt, std::nullopt, {}, LanguageChange::set("fr"), false}));
  // A translation while hidden is stored but the message shows untranslated.
  s.translate_or_request("Third", std::nullopt);
  s.show_translated = false;
  u = submit_ok(s, R"({"text":"Troisième"})");
  EXPECT_EQ(u.message_update->display, "Third");
  EXPECT_EQ(s.stripped_translations.at("Third"), "Troisième");
}

TEST(TranslationReply, GenerationAndLanguage) {
  TranslationState s = shown();
  s.generation = 4;
  s.translate_or_request("Hello", std::nullopt);
  const TranslationState before = s;
  // Another generation: ignored whole, the language included.
  EXPECT_EQ(submit_ok(s, R"({"generation":3,"text":"B","target_language":"fr","kind":"config","enabled":false})"),
            TranslationUpdate{});
  EXPECT_EQ(s, before);
  // 0, the same one, or one that is no unsigned integer apply.
  for (const char* g : {"0", "4", "3.0", "-3", "\"3\""}) {
    TranslationState t = before;
    const TranslationUpdate u = submit_ok(t, std::string(R"({"generation":)") + g + R"(,"text":"B"})");
    EXPECT_TRUE(u.message_update) << g;
  }
  // Without a generation of the state's own, every generation applies.
  TranslationState fresh = shown();
  fresh.translate_or_request("Hello", std::nullopt);
  EXPECT_TRUE(submit_ok(fresh, R"({"generation":3,"text":"B"})").message_update);

  struct Case {
    const char* language;
    opt stored_before;
    LanguageChange change;
    opt stored_after;
  };
  const Case cases[] = {
      {R"("ja")", std::nullopt, LanguageChange::set("ja"), "ja"},
      {R"("  ja\n")", "ja", {}, "ja"},
      {R"(" en ")", "ja", LanguageChange::set("en"), "en"},
      {R"("")", "ja", LanguageChange::clear(), std::nullopt},
      {R"("  ")", std::nullopt, {}, std::nullopt},
      {"5", "ja", {}, "ja"},
      {"null", "ja", {}, "ja"},
  };
  for (const Case& c : cases) {
    for (const char* kind : {R"("prefetch")", R"("config")", R"("options")", R"("unit")"}) {
      TranslationState t;
      t.target_language = c.stored_before;
      const TranslationUpdate u =
          submit_ok(t, std::string(R"({"kind":)") + kind + R"(,"target_language":)" + c.language + "}");
      EXPECT_EQ(u.language_change, c.change) << c.language << " " << kind;
      EXPECT_EQ(t.target_language, c.stored_after) << c.language << " " << kind;
    }
  }
}

TEST(TranslationReply, Prefetch) {
  TranslationState s = shown();
  s.translate_or_request("Hello", std::nullopt);
  const std::string document = s.request_json;
  TranslationUpdate u = submit_ok(s, R"({"kind":"prefetch","source":"\f<b>Later</b>","text":"Plus tard","serial":1})");
  EXPECT_EQ(u, TranslationUpdate{});
  EXPECT_EQ(s.stripped_translations.at("Later"), "Plus tard");
  EXPECT_EQ(s.exact_translations.at("Later"), "Plus tard");
  EXPECT_EQ(s.request_json, document);
  EXPECT_TRUE(s.pending_unit);
  EXPECT_EQ(s.lookup_message("<i>Later</i>"), "Plus tard");
  // No translation or no source: nothing stored.
  for (const char* r : {R"({"kind":"prefetch","source":"A","text":""})", R"({"kind":"prefetch","source":5,"text":"x"})",
                        R"({"kind":"prefetch","text":"x"})", R"({"kind":"prefetch","source":"A","text":1,"translated":"x"})"}) {
    TranslationState t;
    EXPECT_EQ(submit_ok(t, r), TranslationUpdate{}) << r;
    EXPECT_TRUE(t.stripped_translations.empty()) << r;
  }
  // The language change is the only update.
  u = submit_ok(s, R"({"kind":"prefetch","source":"B","translated":"b","target_language":"fr"})");
  EXPECT_EQ(u, (TranslationUpdate{std::nullopt, std::nullopt, {}, LanguageChange::set("fr"), false}));
}

TEST(TranslationReply, Config) {
  struct Case {
    const char* reply;
    bool enabled;
    bool shown;
    FontChange font;
    opt folder;
    bool refresh;
  };
  // The state before each case: enabled, shown, a current message.
  const Case cases[] = {
      {R"({"kind":"config"})", true, true, {}, std::nullopt, false},
      {R"({"kind":"config","enabled":false})", false, true, {}, std::nullopt, false},
      {R"({"kind":"config","enabled":0})", true, true, {}, std::nullopt, false},
      {R"({"kind":"config","display_mode":" ORIGINAL "})", true, false, {}, std::nullopt, true},
      {R"({"kind":"config","display_mode":"Original"})", true, false, {}, std::nullopt, true},
      {R"({"kind":"config","display_mode":""})", true, true, {}, std::nullopt, false},
      {R"({"kind":"config","display_mode":"translated"})", true, true, {}, std::nullopt, false},
      {R"({"kind":"config","display_mode":false})", true, true, {}, std::nullopt, false},
      {R"({"kind":"config","display_mode":"origina1"})", true, true, {}, std::nullopt, false},
      {R"({"kind":"config","font_path":"  /fonts/a.ttf "})", true, true, FontChange::load("/fonts/a.ttf"), std::nullopt,
       false},
      {R"({"kind":"config","font_path":null,"translation_font_path":"/b.ttf"})", true, true, FontChange::remove(),
       std::nullopt, false},
      {R"({"kind":"config","font_path":"","translation_font_path":"/b.ttf"})", true, true, FontChange::remove(),
       std::nullopt, false},
      {R"({"kind":"config","font_path":" ","translation_font_path":"/b.ttf"})", true, true, FontChange::remove(),
       std::nullopt, false},
      {R"({"kind":"config","font_path":5,"translation_font_path":"/b.ttf"})", true, true, {}, std::nullopt, false},
      {R"({"kind":"config","translation_font_path":"/b.ttf"})", true, true, FontChange::load("/b.ttf"), std::nullopt,
       false},
      {R"({"kind":"config","translation_font_path":null})", true, true, FontChange::remove(), std::nullopt, false},
      {R"({"kind":"config","translation_font_path":[]})", true, true, {}, std::nullopt, false},
      {R"({"kind":"config","translation_fonts_dir":" /fonts/tr/ "})", true, true, {}, "/fonts/tr/", false},
      {R"({"kind":"config","translation_fonts_dir":"  "})", true, true, {}, std::nullopt, false},
      {R"({"kind":"config","translation_fonts_dir":null})", true, true, {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    TranslationState s = shown();
    s.current_text = "Hello";
    s.translate_or_request("Hello", std::nullopt);
    const TranslationUpdate u = submit_ok(s, c.reply);
    EXPECT_EQ(s.enabled, c.enabled) << c.reply;
    EXPECT_EQ(s.show_translated, c.shown) << c.reply;
    EXPECT_EQ(u.font_change, c.font) << c.reply;
    EXPECT_EQ(u.fonts_folder, c.folder) << c.reply;
    EXPECT_EQ(u.refresh_current, c.refresh) << c.reply;
    EXPECT_FALSE(u.message_update) << c.reply;
    EXPECT_TRUE(s.pending_unit) << c.reply;  // a config reply answers nothing
    EXPECT_EQ(s.request_json.empty(), !(c.enabled && c.shown)) << c.reply;
  }
  // Without a current message, a change of display mode shows nothing again.
  TranslationState s = shown();
  EXPECT_FALSE(submit_ok(s, R"({"kind":"config","display_mode":"original"})").refresh_current);
  // Switching on by config offers what is pending.
  TranslationState off;
  off.show_translated = true;
  off.pending_unit = UnitRequest{"Hi", "Hi", {}, std::nullopt, 7, 0, false};
  submit_ok(off, R"({"kind":"config","enabled":true})");
  EXPECT_EQ(off.request_serial, 7u);
}

TEST(TranslationReply, Options) {
  TranslationState s = shown();
  s.translate_options({"はい", "いいえ", "たぶん", "やめる"});
  const std::uint64_t options_serial = s.request_serial;
  // Another serial: read as a unit reply, which matches nothing.
  TranslationUpdate u = submit_ok(s, R"({"kind":"options","serial":5,"options":["Yes"]})");
  EXPECT_EQ(u, TranslationUpdate{});
  EXPECT_TRUE(s.pending_options);
  // The key "options" alone makes it an options reply; entries count by position when non-empty
  // strings, and extra ones are ignored.
  u = submit_ok(s, R"({"options":["Yes","",5,"Quit","Extra"],"serial":)" + std::to_string(options_serial) + "}");
  EXPECT_EQ(u, TranslationUpdate{});
  EXPECT_FALSE(s.pending_options);
  EXPECT_EQ(s.exact_translations.size(), 2u);
  EXPECT_EQ(s.lookup_exact("はい"), "Yes");
  EXPECT_EQ(s.lookup_exact("やめる"), "Quit");
  EXPECT_EQ(s.lookup_exact("たぶん"), std::nullopt);
  EXPECT_EQ(s.lookup_exact("いいえ"), std::nullopt);
  // A reply for a list no longer pending, carrying its serial, changes nothing but the language,
  // and leaves a pending unit of another serial alone.
  s.translate_or_request("Hello", std::nullopt);
  u = submit_ok(s, R"({"kind":"options","serial":1,"options":["No"],"target_language":"en"})");
  EXPECT_EQ(u, (TranslationUpdate{std::nullopt, std::nullopt, {}, LanguageChange::set("en"), false}));
  EXPECT_TRUE(s.pending_unit);
  // "options" that is not an array still ends the list.
  s.translate_options({"もう一度"});
  s.pending_unit.reset();
  submit_ok(s, R"({"kind":"options","options":"x"})");
  EXPECT_FALSE(s.pending_options);
  EXPECT_EQ(s.lookup_exact("もう一度"), std::nullopt);
}

// ---- Updates and the screen ----

TranslationUpdate showing(MessageUpdate m) {
  TranslationUpdate u;
  u.message_update = std::move(m);
  return u;
}

std::vector<std::uint8_t> latin_face() {
  return test::write_mini_ttf(test::rect_face("Box Sans", U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 600,
                                              700, 700));
}

class TranslationScreen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.fonts.add_font_bytes("Box Sans", latin_face(), 0, true, 0)); }

  // What the text window does for a new message.
  void show(const std::string& speaker, const std::string& text, std::int32_t id) {
    TranslationState& tr = lib.translation;
    tr.current_text = text;
    tr.current_speaker = speaker.empty() ? std::nullopt : opt(speaker);
    const auto translation = tr.lookup_message(text);
    if (!translation) tr.translate_or_request(text, tr.current_speaker);
    BacklogEntry e;
    e.speaker = speaker;
    e.raw_text = text;
    e.rendered_text = strip_markup(text);
    e.translated_text = translation;
    lib.backlog.push(e, id, false);
    lib.message_box.translated = translation.has_value();
    lib.message_box.start_message(lib.fonts, speaker, translation.value_or(text));
  }

  void reply(std::string_view json) {
    auto u = submit_translation(lib.translation, json);
    ASSERT_TRUE(u) << u.error().fmt();
    apply_translation_update(lib, std::move(*u));
  }

  TextLibrary lib;
};

TEST_F(TranslationScreen, RequestReplyAndDisplayMode) {
  apply_translation_update(lib, lib.translation.set_mode(true, true, 7));
  show("", "こんにちは", 3);
  EXPECT_EQ(lib.translation.request_json,
            R"({"entry_kind":0,"generation":7,"kind":"unit","next":[],"rule":0,"serial":1,"source":"こんにちは","speaker":null})");
  lib.message_box.reveal.tick(lib.message_box.dialogue_layout, 0.05);
  ASSERT_FALSE(lib.message_box.reveal.is_complete());

  reply(R"({"generation":7,"serial":1,"text":"Hello there"})");
  EXPECT_EQ(lib.message_box.dialogue, "Hello there");
  EXPECT_TRUE(lib.message_box.translated);
  EXPECT_EQ(lib.backlog.newest()->translated_text, "Hello there");
  EXPECT_EQ(lib.translation.request_json, "");
  EXPECT_FALSE(lib.message_box.reveal.is_complete());  // goes on at the same proportion

  // The display mode "ORIGINAL" (capitals, padded) shows the original again, from the backlog.
  reply(R"({"kind":"config","display_mode":"  ORIGINAL "})");
  EXPECT_EQ(lib.message_box.dialogue, "こんにちは");
  EXPECT_FALSE(lib.message_box.translated);
  reply(R"({"kind":"config","display_mode":"translated"})");
  EXPECT_EQ(lib.message_box.dialogue, "Hello there");
  EXPECT_TRUE(lib.message_box.translated);

  // A new generation empties the tables and asks again; a reply of the old one is ignored.
  apply_translation_update(lib, lib.translation.set_mode(true, true, 8));
  EXPECT_EQ(lib.message_box.dialogue, "こんにちは");
  EXPECT_TRUE(lib.translation.stripped_translations.empty());
  EXPECT_EQ(lib.translation.request_json,
            R"({"entry_kind":0,"generation":8,"kind":"unit","next":[],"rule":0,"serial":2,"source":"こんにちは","speaker":null})");
  reply(R"({"generation":7,"serial":2,"text":"Stale"})");
  EXPECT_EQ(lib.message_box.dialogue, "こんにちは");
  EXPECT_TRUE(lib.translation.pending_unit);
  reply(R"({"generation":8,"text":"Hi"})");
  EXPECT_EQ(lib.message_box.dialogue, "Hi");
}

TEST_F(TranslationScreen, MessageUpdates) {
  lib.translation = shown();
  lib.message_box.start_message(lib.fonts, "Box speaker", "Old");
  // No backlog: the box's own speaker stays, the update's speaker is looked up when there is one.
  apply_translation_update(lib, showing(MessageUpdate{"M", "Shown", std::nullopt, std::nullopt}));
  EXPECT_EQ(lib.message_box.speaker, "Box speaker");
  EXPECT_EQ(lib.message_box.dialogue, "Shown");
  EXPECT_TRUE(lib.message_box.translated);
  lib.translation.exact_translations["ユイ"] = "Yui";
  apply_translation_update(lib, showing(MessageUpdate{"M", "M", "ユイ", std::nullopt}));
  EXPECT_EQ(lib.message_box.speaker, "Yui");
  EXPECT_FALSE(lib.message_box.translated);  // the display is the message itself
  apply_translation_update(lib, showing(MessageUpdate{"M", "M", "ユイ", "Yuu"}));
  EXPECT_EQ(lib.message_box.speaker, "Yuu");
  EXPECT_TRUE(lib.message_box.translated);
  apply_translation_update(lib, showing(MessageUpdate{"M", "M", "Unknown", std::nullopt}));
  EXPECT_EQ(lib.message_box.speaker, "Unknown");

  // Switched off: the newest backlog entry's speaker, else the update's, untranslated.
  lib.translation.enabled = false;
  apply_translation_update(lib, showing(MessageUpdate{"M", "Display", "Upd", "Yuu"}));
  EXPECT_EQ(lib.message_box.speaker, "Upd");
  EXPECT_FALSE(lib.message_box.translated);
  BacklogEntry e;
  e.speaker = "Logged";
  lib.backlog.push(e, 1, false);
  apply_translation_update(lib, showing(MessageUpdate{"M", "Display", "Upd", "Yuu"}));
  EXPECT_EQ(lib.message_box.speaker, "Logged");
  EXPECT_EQ(lib.backlog.newest()->translated_text, std::nullopt);
}

TEST_F(TranslationScreen, CurrentMessageAgain) {
  lib.translation = shown();
  // An empty backlog: nothing happens.
  lib.message_box.start_message(lib.fonts, "S", "Box text");
  TranslationUpdate refresh;
  refresh.refresh_current = true;
  apply_translation_update(lib, refresh);
  EXPECT_EQ(lib.message_box.dialogue, "Box text");

  BacklogEntry e;
  e.speaker = "ユイ";
  e.raw_text = "<b>Raw</b>";
  e.rendered_text = "Rendered";
  lib.backlog.push(e, 1, false);
  lib.translation.exact_translations["Other"] = "x";
  apply_translation_update(lib, refresh);
  EXPECT_EQ(lib.message_box.speaker, "ユイ");
  EXPECT_EQ(lib.message_box.dialogue, "<b>Raw</b>");
  EXPECT_FALSE(lib.message_box.translated);
  lib.translation.stripped_translations["Rendered"] = "From rendered";
  apply_translation_update(lib, refresh);
  EXPECT_EQ(lib.message_box.dialogue, "From rendered");
  EXPECT_TRUE(lib.message_box.translated);
  lib.translation.stripped_translations["Raw"] = "From raw";
  lib.translation.exact_translations["ユイ"] = "Yui";
  apply_translation_update(lib, refresh);
  EXPECT_EQ(lib.message_box.dialogue, "From raw");
  EXPECT_EQ(lib.message_box.speaker, "Yui");
  // A speaker translation alone marks the texts translated.
  lib.translation.stripped_translations.clear();
  apply_translation_update(lib, refresh);
  EXPECT_EQ(lib.message_box.dialogue, "<b>Raw</b>");
  EXPECT_TRUE(lib.message_box.translated);
  // Hidden: the backlog's own texts.
  lib.translation.show_translated = false;
  apply_translation_update(lib, refresh);
  EXPECT_EQ(lib.message_box.speaker, "ユイ");
  EXPECT_FALSE(lib.message_box.translated);
  // A language change alone shows the current message again too.
  lib.translation.show_translated = true;
  lib.message_box.start_message(lib.fonts, "", "Elsewhere");
  apply_translation_update(lib, TranslationUpdate{std::nullopt, std::nullopt, {}, LanguageChange::set("ja"), false});
  EXPECT_EQ(lib.message_box.dialogue, "<b>Raw</b>");
  EXPECT_EQ(lib.fonts.font_sources().fallback_locale, "ja");
  apply_translation_update(lib, TranslationUpdate{std::nullopt, std::nullopt, {}, LanguageChange::clear(), false});
  EXPECT_EQ(lib.fonts.font_sources().fallback_locale, std::nullopt);
}

TEST_F(TranslationScreen, FontsFolder) {
  test::TempTree tree;
  const std::string dir = tree.path("fonts");
  const std::string file = tree.write("fonts/a.ttf", latin_face());
  const auto dirs = [&] { return lib.fonts.font_sources().translation_font_dirs; };
  const std::uint64_t emptied = lib.fonts.cache_events().run_cache_emptied;
  for (const std::string& p : {file, tree.path("missing"), std::string()}) {
    TranslationUpdate u;
    u.fonts_folder = p;
    apply_translation_update(lib, u);
    EXPECT_TRUE(dirs().empty()) << p;
  }
  EXPECT_EQ(lib.fonts.cache_events().run_cache_emptied, emptied);
  for (const std::string& p : {dir, dir + "/", tree.root() + "//fonts"}) {
    TranslationUpdate u;
    u.fonts_folder = p;
    apply_translation_update(lib, u);
  }
  EXPECT_EQ(dirs(), (std::vector<std::string>{dir}));
  EXPECT_EQ(lib.fonts.cache_events().run_cache_emptied, emptied + 1);
  // Through a config reply.
  reply(R"({"kind":"config","translation_fonts_dir":")" + tree.root() + R"("})");
  EXPECT_EQ(dirs(), (std::vector<std::string>{dir, tree.root()}));
}

TEST_F(TranslationScreen, FontPathsAreReadSafely) {
  test::TempTree tree;
  const std::string fifo_ttf = tree.fifo("pipe.ttf");
  const std::string fifo_dat = tree.fifo("pipe.dat");
  const std::string fifo_tga = tree.fifo("pipe.tga");
  test::DatSpec dat;
  dat.glyphs[0x41] = test::DatGlyph{2, 2, 0, 0, 3, 0, {64, 64, 64, 64}, std::nullopt};
  ASSERT_TRUE(lib.fonts.set_default_font(test::write_default_font_dat(dat)));
  const std::size_t faces = lib.fonts.fonts.size();
  const std::vector<std::uint8_t> dat_before = lib.fonts.default_font->font_bytes();
  for (const std::string& p : {fifo_ttf, fifo_dat, fifo_tga, std::string("/dev/zero"), tree.path("absent.ttf")}) {
    reply(R"({"kind":"config","font_path":")" + p + R"("})");
    EXPECT_EQ(lib.fonts.fonts.size(), faces) << p;
    ASSERT_TRUE(lib.fonts.default_font);
    EXPECT_EQ(lib.fonts.default_font->font_bytes(), dat_before) << p;
    EXPECT_FALSE(lib.fonts.ex_font) << p;
    EXPECT_EQ(lib.fonts.font_sources().translation_font_path, p);
  }
  // A real face loads, and null removes the path.
  const std::string real = tree.write("real.ttf", test::write_mini_ttf(test::rect_face("Real Sans", U"xyz", 500, 500, 600)));
  reply(R"({"kind":"config","translation_font_path":")" + real + R"("})");
  EXPECT_EQ(lib.fonts.fonts.size(), faces + 1);
  reply(R"({"kind":"config","font_path":null})");
  EXPECT_EQ(lib.fonts.font_sources().translation_font_path, std::nullopt);
}

}  // namespace
}  // namespace quibrel::text
