// Settings by key (slot 28): one table of keys and values with the result and the effect seen
// on the engine, then the font and path rows and the mute flag against the suspension.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "instance_fixture.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-text/mini_ttf.h"

namespace quibrel::capi {
namespace {

using test::TestInstance;

TEST(SettingsByKey, KeysValuesAndEffects) {
  TestInstance t;
  QuibrelEngine& e = t.engine();
  struct Row {
    const char* key;
    const char* value;
    std::int32_t result;
    std::function<bool()> effect;  // checked after the call
  };
  // Before each row: volumes at 77, skipping off, the mouse-mode count at 5.
  std::int32_t mouse_before = 0;
  auto mouse_moved = [&](std::int32_t delta) { return [&, delta] { return e.mouse_mode - mouse_before == delta; }; };
  auto bgm = [&](std::uint32_t volume) { return [&, volume] { return e.audio.host_bgm_factor == volume * 100; }; };
  const float scale_before = e.text_ui.fonts.ui_scale();
  const Row rows[] = {
      {"MUTE_AUDIO", "true", 0, [&] { return e.audio_muted == 0; }},
      {"bgm_volume", " 0.5 ", 0, bgm(50)},
      {"music_volume", "word", 0, bgm(77)},
      {"bgm_volume", "1e2", 0, bgm(100)},
      {"bgm_volume", "0.1", 0, bgm(10)},
      {"bgm_volume", "100.0e-3", 0, bgm(0)},  // a text that begins with "100" is not scaled
      {"bgm_volume", nullptr, 0, bgm(77)},
      {"se_volume", "30", 0, [&] { return e.audio.host_se_factor == 3000; }},
      {"sound_volume", "40", 0, [&] { return e.audio.host_se_factor == 4000; }},
      {"voice_volume", "0.25", 0, [&] { return e.audio.host_voice_factor == 2500; }},
      {"skip_unread", "YeS", 0, [&] { return e.skip_unread; }},
      {"skip_unseen", "maybe", 0, [&] { return e.skip_unread; }},  // unchanged from the row before
      {"mouse_mode", "AUTO", 0, mouse_moved(-1)},
      {"mouse_mode", "2", 0, mouse_moved(1)},
      {"virtual_mouse", "0.6", 0, mouse_moved(1)},
      {"mouse_mode", "0.4", 0, mouse_moved(-1)},
      {"mouse_mode", "", 0, mouse_moved(0)},
      {"mouse_mode", "sideways", 0, mouse_moved(0)},
      {"text_layout_tracking", "maybe", -1, [] { return true; }},
      {"text_layout_tracking", "on", 0, [] { return true; }},
      {"text_scale", "abc", -1, [&] { return e.text_ui.fonts.ui_scale() == scale_before; }},
      {"text_scale", "1.5e0", 0, [&] { return e.text_ui.fonts.ui_scale() == 1.5f; }},
      {"text_scale", " +1.25 ", 0, [&] { return e.text_ui.fonts.ui_scale() == 1.25f; }},
      {"text_scale", "NaN", 0, [&] { return e.text_ui.fonts.ui_scale() == 1.0f; }},  // the library maps it to 1
      {"text_scale", "1.5x", -1, [&] { return e.text_ui.fonts.ui_scale() == 1.0f; }},
      {"custom_font_policy", " force ", 0, [&] { return e.text_ui.fonts.force_custom_font(); }},
      {"custom_font_policy", "sometimes", -1, [&] { return e.text_ui.fonts.force_custom_font(); }},
      {"unknown", "1", 0, [] { return true; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + " = " + (r.value ? r.value : "NULL"));
    ASSERT_EQ(EngineRuntime::command(&t.runtime(), 14, 77), 0);
    ASSERT_EQ(EngineRuntime::command(&t.runtime(), 15, 77), 0);
    ASSERT_EQ(EngineRuntime::command(&t.runtime(), 16, 77), 0);
    if (std::string(r.key) != "skip_unseen") {
      ASSERT_EQ(EngineRuntime::command(&t.runtime(), 20, 0), 0);
    }
    e.mouse_mode = 5;  // room both ways
    mouse_before = e.mouse_mode;
    EXPECT_EQ(set_setting(t.handle(), r.key, r.value), r.result);
    EXPECT_TRUE(r.effect());
  }
  EXPECT_EQ(std::string(t.runtime().last_error()), "unsupported custom font policy: sometimes");
  // Refusals of the slot itself.
  EXPECT_EQ(set_setting(nullptr, "bgm_volume", "1"), -1);
  EXPECT_EQ(set_setting(t.handle(), nullptr, "1"), -1);
  EXPECT_EQ(set_setting(t.handle(), "", "1"), -1);
}

TEST(SettingsByKey, FontsAndFolders) {
  TestInstance t;
  const auto& dirs = t.engine().text_ui.fonts.font_sources().translation_font_dirs;
  const std::string d = t.dir().mkdir("d").string();
  const std::string font = t.dir().write("d/x.ttf", quibrel::test::write_mini_ttf(
                                                         quibrel::test::rect_face("Custom", U"AB", 500, 500, 500))).string();
  const std::size_t before = dirs.size();
  EXPECT_EQ(set_setting(t.handle(), "translation_font_path", "x.ttf"), 0);  // a bare name has no folder
  EXPECT_EQ(set_setting(t.handle(), "font_path", ""), 0);
  EXPECT_EQ(dirs.size(), before);
  EXPECT_EQ(set_setting(t.handle(), "translation_font_path", (" " + font).c_str()), 0);
  ASSERT_EQ(dirs.size(), before + 1);
  EXPECT_EQ(dirs.back(), d);
  const std::string other = t.dir().mkdir("other").string();
  EXPECT_EQ(set_setting(t.handle(), "translation_fonts_dir", other.c_str()), 0);
  EXPECT_EQ(dirs.back(), other);

  // The custom font: a file is loaded, a folder or a missing file refused without a text, blanks remove it.
  t.runtime().set_error("");
  EXPECT_EQ(set_setting(t.handle(), "custom_font_path", d.c_str()), -1);
  EXPECT_EQ(set_setting(t.handle(), "custom_font_path", (d + "/missing.ttf").c_str()), -1);
  EXPECT_STREQ(t.runtime().last_error(), "");
  EXPECT_EQ(set_setting(t.handle(), "custom_font_path", font.c_str()), 0) << t.runtime().last_error();
  EXPECT_TRUE(t.engine().text_ui.fonts.custom_font);
  EXPECT_EQ(set_setting(t.handle(), "custom_font_path", "  \t "), 0);
  EXPECT_FALSE(t.engine().text_ui.fonts.custom_font);
}

TEST(SettingsByKey, MuteFollowsTheSuspension) {
  TestInstance t;
  PluginHandle* h = t.handle();
  EXPECT_EQ(set_setting(h, "mute_audio", "true"), 0);
  EXPECT_TRUE(h->audio_muted.load());
  EXPECT_EQ(t.engine().audio_muted, 1);
  EXPECT_TRUE(t.engine().mixer.paused());
  lifecycle_event(h, 6);  // suspended
  EXPECT_EQ(set_setting(h, "mute_audio", "false"), 0);
  EXPECT_FALSE(h->audio_muted.load());
  EXPECT_EQ(t.engine().audio_muted, 1);  // still silent while suspended
  EXPECT_EQ(set_setting(h, "mute_audio", "perhaps"), 0);
  lifecycle_event(h, 7);
  EXPECT_EQ(t.engine().audio_muted, 0);
  EXPECT_FALSE(t.engine().mixer.paused());
  // Without a runtime only the handle's flag changes.
  PluginHandle bare;
  EXPECT_EQ(set_setting(&bare, "mute_audio", "1"), 0);
  EXPECT_TRUE(bare.audio_muted.load());
  EXPECT_EQ(set_setting(&bare, "bgm_volume", "1"), -1);  // the command needs a runtime
}

}  // namespace
}  // namespace quibrel::capi
