// White-box tests of instance creation, the tick's bookkeeping and the hand-over slots.
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <cstdlib>
#include <new>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "quibrel-test/alloc_counter.h"
#include "quibrel-archive/game_dir.h"
#include "quibrel-asm/assembler.h"
#include "quibrel-capi/base64.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-capi/options.h"
#include "quibrel-capi/runtime.h"
#include "quibrel-engine/report/scrub.h"
#include "quibrel-gfx/cursor_writers.h"
#include "quibrel-video/scripted_backend.h"

namespace quibrel::capi {
namespace {

using nlohmann::json;

// Counts allocations for as long as the object lives. Keep its scope tight: whatever the test
// itself allocates inside, such as vectors or new std::function objects, would be counted too.
struct CountAllocations {
  CountAllocations() { test::start_counting_allocations(); }
  ~CountAllocations() { test::stop_counting_allocations(); }
  std::size_t count() const { return test::counted_allocations(); }
};
using test::TempGameDir;
using ::testing::ElementsAre;

// The lengths cover all three padding cases: one byte left over gives two signs, two bytes give
// one and three give none.
TEST(Base64, Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : cases) {
    const std::string s(in);
    EXPECT_EQ(base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())),
              out);
  }
  // Bytes above 0x7F show that the input is taken as unsigned. The bits regroup into the values
  // 63, 63, 59 and 61, which are "//79" in the standard alphabet; the URL variant would use
  // another character for 63.
  const std::uint8_t high[] = {0xFF, 0xFE, 0xFD};
  EXPECT_EQ(base64_encode(high), "//79");
}

// The result is a percentage from 0 to 100, and numbers outside the range are clamped, so 250
// gives 100 and -3 gives 0. Text and numbers differ at one: the string "1.0" is full volume, while
// the JSON number 1.0 is one percent. Both "0.5" and 0.5 give 50. Booleans, arrays, null and text
// that is no finite number give no value.
TEST(OptionReaders, Volume) {
  const std::pair<json, std::optional<int>> cases[] = {
      {"0.5", 50}, {".25", 25}, {"1.0", 100}, {"1", 1}, {"250", 100}, {"-3", 0}, {"100.0e-3", 0}, {"1e2", 100},
      {" 40 ", 40}, {"x", std::nullopt}, {"", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
      {1.0, 1}, {0.5, 50}, {0.999, 100}, {42, 42}, {-7, 0}, {101, 100}, {18446744073709551615ULL, 100},
      {true, std::nullopt}, {json::array(), std::nullopt}, {nullptr, std::nullopt},
  };
  for (const auto& [v, want] : cases) {
    const auto got = option_volume(v);
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, want) << v.dump();
  }
}

// Words are trimmed and compared without case. Integers count as true unless they are 0, so 7 and
// -1 are true, but a fractional type such as 1.0 gives no value, nor does an integer above the
// signed 64-bit range.
TEST(OptionReaders, Bool) {
  const std::pair<json, std::optional<bool>> cases[] = {
      {"1", true}, {" ON ", true}, {"yes", true}, {"True", true}, {"0", false}, {"no", false}, {"OFF", false},
      {"false", false}, {"", std::nullopt}, {"2", std::nullopt}, {"auto", std::nullopt}, {true, true},
      {false, false}, {0, false}, {7, true}, {-1, true}, {1.0, std::nullopt}, {18446744073709551615ULL, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(option_bool(v), want) << v.dump();
}

// Fractions are rounded with halves going away from zero: "1.5" becomes 2 and "-2.5" becomes -3.
// Values that do not fit are clamped to the nearest limit instead of being dropped. A lone sign,
// hexadecimal text and booleans give no value.
TEST(OptionReaders, I64) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<json, std::optional<std::int64_t>> cases[] = {
      {"+", std::nullopt}, {"-", std::nullopt}, {" 12 ", 12}, {"+5", 5}, {"1.5", 2}, {"-2.5", -3}, {"nan", std::nullopt},
      {"0x10", std::nullopt}, {"9223372036854775808", kMax}, {"1e300", kMax}, {1e300, kMax}, {-1e300, kMin},
      {2.5, 3}, {-7, -7}, {18446744073709551615ULL, kMax}, {true, std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(option_i64(v), want) << v.dump();
}

// A value that is out of range is treated as not given instead of being clamped: width 16384 is
// taken and 16385 is ignored. The same holds for encodings, where 0 is the result for unknown
// names. Text after the closing brace discards the whole document, while trailing white space is
// accepted.
TEST(LaunchOptions, Keys) {
  struct Case {
    const char* text;
    std::int32_t encoding;
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> mouse;
  };
  const Case cases[] = {
      {R"({"encoding":" Shift_JIS "})", 1, std::nullopt, std::nullopt},
      {R"({"encoding":"latin1"})", 0, std::nullopt, std::nullopt},
      {R"({"encoding":4})", 4, std::nullopt, std::nullopt},
      {R"({"encoding":-1})", 0, std::nullopt, std::nullopt},
      {R"({"encoding":7})", 0, std::nullopt, std::nullopt},
      {R"({"encoding":"gbk","text_encoding":"big5"})", 2, std::nullopt, std::nullopt},
      {R"({"text_encoding":"big5"})", 3, std::nullopt, std::nullopt},
      {R"({"encoding":true,"text_encoding":"big5"})", 0, std::nullopt, std::nullopt},  // no fallback
      {R"({"width":0})", 0, std::nullopt, std::nullopt},
      {R"({"width":-5})", 0, std::nullopt, std::nullopt},
      {R"({"width":"1024"})", 0, 1024, std::nullopt},
      {R"({"width":16384})", 0, 16384, std::nullopt},
      {R"({"width":16385})", 0, std::nullopt, std::nullopt},
      {R"({"mouse_mode":false})", 0, std::nullopt, -1},
      {R"({"mouse_mode":2})", 0, std::nullopt, 1},
      {R"({"mouse_mode":"0"})", 0, std::nullopt, -1},
      {R"({"mouse_mode":"on"})", 0, std::nullopt, 1},
      {R"({"mouse_mode":"auto"})", 0, std::nullopt, std::nullopt},
      {R"({"virtual_mouse":true})", 0, std::nullopt, 1},
      {"", 0, std::nullopt, std::nullopt},
      {"[]", 0, std::nullopt, std::nullopt},
      {R"({"width":320} x)", 0, std::nullopt, std::nullopt},
      {"5", 0, std::nullopt, std::nullopt},
      {"{\"width\":320}\n\t ", 0, 320, std::nullopt},
  };
  for (const Case& c : cases) {
    const LaunchOptions o = parse_launch_options(c.text);
    EXPECT_EQ(o.encoding_choice, c.encoding) << c.text;
    EXPECT_EQ(o.width, c.width) << c.text;
    EXPECT_EQ(o.mouse_mode, c.mouse) << c.text;
  }
  // A seed must be a whole number that is not negative; anything else leaves 0.
  EXPECT_EQ(parse_launch_options(R"({"seed":-3})").seed, 0u);
  EXPECT_EQ(parse_launch_options(R"({"seed":1.5})").seed, 0u);
  EXPECT_EQ(parse_launch_options(R"({"seed":12})").seed, 12u);
  EXPECT_TRUE(parse_launch_options(R"({"skip_unseen":"yes"})").skip_unread);
  // skip_unseen is read as a second name of skip_unread, and skip_unread wins when both are given.
  EXPECT_FALSE(parse_launch_options(R"({"skip_unread":"no","skip_unseen":"yes"})").skip_unread);
  EXPECT_EQ(parse_launch_options(R"({"bgm_volume":"0.5"})").bgm_volume, 50);
  // Entries that are not strings or are empty are dropped one by one and the rest are trimmed, so
  // a bad entry does not cost the whole list.
  EXPECT_THAT(parse_launch_options(R"({"system_fallback_fonts":[" a ",3,"","b"]})").system_fallback_fonts,
              ElementsAre("a", "b"));
  EXPECT_EQ(parse_launch_options(R"({"custom_font_path":"  "})").custom_font_path, std::nullopt);
}

// The calls build on each other: every sample is measured against the last one that was kept. The
// 2 frames in 40 ms average 20 ms each, hence the lower bound on the largest frame time.
TEST(FrameStats, Intervals) {
  FrameStats s;
  update_frame_stats(s, 1, 1'000);  // first sample: nothing counted
  EXPECT_EQ(s.frames_counted, 0u);
  update_frame_stats(s, 3, 1'000 + 40'000'000);  // 2 frames in 40 ms
  EXPECT_EQ(s.frames_counted, 2u);
  EXPECT_EQ(s.total_ns, 40'000'000u);
  EXPECT_GE(s.max_frame_ns, 20'000'000u);
  const FrameStats before = s;
  // The instant must stay put as well. If it moved, the time spent waiting would be lost from the
  // interval of the next frame.
  update_frame_stats(s, 3, 9'000'000'000);  // no new frame: unchanged, instant too
  EXPECT_EQ(s.last_sample_ns, before.last_sample_ns);
  EXPECT_EQ(s.frames_counted, before.frames_counted);
  const std::uint64_t t = *s.last_sample_ns;
  // The long gap is left out of the totals, but its sample still becomes the new starting point.
  // That is why the next call, 15 s after the old instant, is measured as 5 s and counted.
  update_frame_stats(s, 4, t + 10'000'000'000);  // a 10 s gap is not counted
  EXPECT_EQ(s.frames_counted, 2u);
  update_frame_stats(s, 5, t + 10'000'000'000 + 5'000'000'000);  // exactly 5 s is
  EXPECT_EQ(s.frames_counted, 3u);
  EXPECT_EQ(s.total_ns, 40'000'000u + 5'000'000'000u);
  EXPECT_EQ(s.max_frame_ns, 5'000'000'000u);
}

// Records what the instance sends. It belongs to the test and not to the instance, so it can still
// be read after the instance is gone.
struct Messages {
  std::vector<std::pair<std::string, std::string>> got;
  std::function<void(const std::string&)> then;  // after each message: the host calling back
};

// The message is stored before the hook runs, so the record is complete even when the hook
// destroys the instance that is sending.
void on_message(void* user, const char* name, const char* body) {
  Messages& m = *static_cast<Messages*>(user);
  m.got.emplace_back(name, body);
  if (m.then) m.then(name);
}

// An instance whose game root is a plain file: creation succeeds with default values, such as an
// 800x600 frame, but there is no game that start could open. Tests that need a playing engine set
// its fields directly. The configuration passes raw pointers, so the paths and callbacks are kept
// in members that live as long as the fixture.
class Instance : public ::testing::Test {
 protected:
  PluginHandle* create(const char* options = nullptr, bool with_messages = true) {
    callbacks_ = HostCallbacks{&messages_, nullptr, with_messages ? &on_message : nullptr, {}};
    const std::string game = dir_.path().string() + "/game.txt";
    dir_.write("game.txt", "not a folder");
    save_ = dir_.path().string() + "/save";
    game_ = game;
    AndroidLaunchConfig c{};
    c.game_root = game_.c_str();
    c.save_root = save_.c_str();
    c.options_json = options;
    c.audio_sample_rate = 48000;
    c.start_muted = start_muted_;
    handle_ = create_instance(&c, &callbacks_);
    return handle_;
  }
  // Runs after every test. A test that destroys its instance has to set handle_ to nullptr itself,
  // or the same handle would be destroyed a second time here.
  void TearDown() override { destroy_instance(handle_); }

  TempGameDir dir_;
  std::string game_, save_;
  HostCallbacks callbacks_{};
  Messages messages_;
  PluginHandle* handle_ = nullptr;
  std::int32_t start_muted_ = 0;
};

// The first tick puts the pointer in the middle of the 800x600 frame and sends its messages even
// though the engine was never started. The second tick must send neither of them again.
TEST_F(Instance, FirstTickCentresAndAnnouncesOnce) {
  ASSERT_NE(create(), nullptr);
  EXPECT_EQ(tick_instance(handle_, 1.0 / 60), 0);  // not started
  {
    // The block around the guard releases the cursor record before the next tick, which works on
    // the same record.
    auto c = handle_->cursor.lock();
    EXPECT_EQ(c->x, 400.0f);
    EXPECT_EQ(c->y, 300.0f);
    EXPECT_TRUE(c->position_known);
  }
  EXPECT_THAT(messages_.got, ElementsAre(std::pair<std::string, std::string>{"cursor_appearance", "{\"visible\":false}"},
                                         std::pair<std::string, std::string>{"request_exit", "{}"}));
  messages_.got.clear();
  EXPECT_EQ(tick_instance(handle_, 1.0 / 60), 0);
  EXPECT_TRUE(messages_.got.empty());
}

// The tick reacts to the two generation counters and sends the warp before the appearance. The
// images cover the ways their data can be off: too short is filled up, while too long or too large
// makes the host clear its image.
TEST_F(Instance, CursorImageWarpAndClearForms) {
  ASSERT_NE(create(), nullptr);
  QuibrelEngine& e = handle_->runtime->engine();
  e.mouse_mode = 1;
  CursorFrame f;
  f.width = 2;
  f.height = 2;
  f.hotspot_x = 1;
  f.hotspot_y = 0;
  // A 2x2 frame needs 2 * 2 * 4 = 16 bytes and this one has 14, so the encoded image must end in
  // two zero bytes.
  f.rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};  // two bytes short: zero-padded
  e.custom_cursor = std::vector<CursorFrame>{f};
  e.cursor_generation = 1;
  e.warp_x = 12;
  e.warp_y = 34;
  e.warp_generation = 1;
  (void)tick_instance(handle_, 0.0);
  ASSERT_GE(messages_.got.size(), 2u);
  EXPECT_EQ(messages_.got[0], (std::pair<std::string, std::string>{"pointer_warp", "{\"x\":12,\"y\":34}"}));
  const std::uint8_t padded[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0};
  EXPECT_EQ(messages_.got[1].first, "cursor_appearance");
  EXPECT_EQ(messages_.got[1].second, "{\"visible\":true,\"rgba_base64\":\"" + base64_encode(padded) +
                                         "\",\"width\":2,\"height\":2,\"hotspot_x\":1,\"hotspot_y\":0}");
  EXPECT_EQ(handle_->last_pointer_x, 12);
  EXPECT_EQ(handle_->last_pointer_y, 34);

  // Raises the generation so that the tick announces the new frame. Taking the first message is
  // enough: the warp generation is unchanged and the exit request has already been sent.
  const auto appearance_after = [&](CursorFrame frame) {
    messages_.got.clear();
    e.custom_cursor = std::vector<CursorFrame>{std::move(frame)};
    ++e.cursor_generation;
    (void)tick_instance(handle_, 0.0);
    return messages_.got.empty() ? std::string() : messages_.got[0].second;
  };
  // The data has exactly the right length for 300x32, so it is the size of the image that makes it
  // unacceptable.
  CursorFrame wide;
  wide.width = 300;
  wide.height = 32;
  wide.rgba.assign(300 * 32 * 4, 1);
  EXPECT_EQ(appearance_after(wide), "{\"visible\":true,\"clearImage\":true}");
  CursorFrame long_data = f;
  // One byte more than the 16 that a 2x2 frame needs. Unlike missing bytes, surplus ones are not
  // repaired: the image is dropped.
  long_data.rgba.assign(17, 1);
  EXPECT_EQ(appearance_after(long_data), "{\"visible\":true,\"clearImage\":true}");
}

// The host destroys the instance in the pointer_warp message of a tick (as slot 4 runs it): the
// tick ends on a live handle and sends nothing more, and the handle is freed as the slot returns.
TEST_F(Instance, DestroyInsideThePointerWarpOfATick) {
  ASSERT_NE(create(), nullptr);
  QuibrelEngine& e = handle_->runtime->engine();
  e.mouse_mode = 1;
  e.warp_x = 5;
  e.warp_y = 6;
  e.warp_generation = 1;
  // A copied Mixer shares its state with the engine's, which lets the test look at the halt flag
  // after the instance has been freed.
  Mixer kept = e.mixer;  // outlives the instance
  messages_.then = [&](const std::string& name) {
    if (name == "pointer_warp") destroy_instance(handle_);
  };
  {
    // While this scope is open, destroy_instance only marks the handle. That keeps it readable for
    // the checks below and for the rest of the tick; closing the scope does the actual
    // destruction.
    const SlotScope slot(handle_);
    (void)tick_instance(handle_, 0.0);
    EXPECT_TRUE(handle_->destroy_pending);
    EXPECT_FALSE(kept.halted());  // not yet stopped
  }
  // Already freed when the scope closed, so TearDown must not see it. The single recorded message
  // proves that neither the appearance nor the exit request followed the warp.
  handle_ = nullptr;
  EXPECT_TRUE(kept.halted());
  EXPECT_THAT(messages_.got, ElementsAre(std::pair<std::string, std::string>{"pointer_warp", "{\"x\":5,\"y\":6}"}));
}

// The exit flag is set even though nobody is told, so the tick's own state does not depend on the
// host having a message function.
TEST_F(Instance, NoMessageFunctionSendsNothing) {
  ASSERT_NE(create(nullptr, false), nullptr);
  EXPECT_EQ(tick_instance(handle_, 0.0), 0);
  EXPECT_TRUE(messages_.got.empty());
  EXPECT_TRUE(handle_->exit_requested);
}

// An exception that passes through a held guard poisons the record. Later ticks then skip the work
// on that record and carry on: the appearance message is gone, but the exit request is still sent.
TEST_F(Instance, PoisonedRecordsSkipOnlyTheirPart) {
  ASSERT_NE(create(), nullptr);
  try {
    auto g = handle_->cursor.lock();
    throw std::runtime_error("injected");
  } catch (...) {
  }
  // A made-up frame count that only the statistics pick up, which shows whether that part of the
  // tick ran.
  handle_->runtime->engine().frames_drawn = 3;
  (void)tick_instance(handle_, 0.0);
  EXPECT_THAT(messages_.got, ElementsAre(std::pair<std::string, std::string>{"request_exit", "{}"}));
  EXPECT_EQ(handle_->frame_stats.lock()->last_frames_drawn, 3u);  // statistics still ran
}

// The counterpart of the test above, with the statistics poisoned: the frame count is not taken
// over and stays 0, while both messages go out. The poisoned record can still be locked for
// reading here.
TEST_F(Instance, PoisonedStatisticsSkipOnlyThemselves) {
  ASSERT_NE(create(), nullptr);
  try {
    auto g = handle_->frame_stats.lock();
    throw std::runtime_error("injected");
  } catch (...) {
  }
  handle_->runtime->engine().frames_drawn = 3;
  (void)tick_instance(handle_, 0.0);
  EXPECT_EQ(handle_->frame_stats.lock()->last_frames_drawn, 0u);
  EXPECT_EQ(messages_.got.size(), 2u);  // appearance and exit request still sent
}

// A quiet tick, the frame description, the statistics and the audio pull, without and with a
// custom cursor shown (its image goes to the host once, in the appearance message).
TEST_F(Instance, QuietTickAndAudioPullDoNotAllocate) {
  // Both variants need a fresh instance, since the one-time messages belong to the first tick
  // after creation. The loop therefore destroys the instance at its end and clears the handle and
  // the recorded messages.
  for (const bool with_cursor : {false, true}) {
    SCOPED_TRACE(with_cursor ? "custom cursor" : "no cursor");
    ASSERT_NE(create(), nullptr);
    if (with_cursor) {
      QuibrelEngine& e = handle_->runtime->engine();
      e.mouse_mode = 1;
      CursorFrame f;
      f.width = 64;
      f.height = 64;
      f.hotspot_x = 3;
      f.rgba.assign(64 * 64 * 4, 0x80);
      e.custom_cursor = std::vector<CursorFrame>{f};
      ++e.cursor_generation;
    }
    (void)tick_instance(handle_, 0.0);  // the one-time messages
    // Makes sure that the image really went out. Otherwise the ticks measured below could be quiet
    // only because no cursor was ever shown.
    if (with_cursor) {
      ASSERT_FALSE(messages_.got.empty());
      EXPECT_NE(messages_.got[0].second.find("\"rgba_base64\""), std::string::npos);
    }
    std::int16_t buf[512];
    FrameInfo info;
    PluginStats stats{};
    stats.size = sizeof stats;
    // The function objects, the buffer and the structs are set up before counting begins, so only
    // the calls themselves are measured. The audio pull asks for 256 stereo frames, which is the
    // 512 samples of the buffer.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"tick", [&] { (void)tick_instance(handle_, 1.0 / 60); }},
        {"frame info", [&] { (void)frame_info(handle_, &info); }},
        {"stats", [&] { (void)read_stats(handle_, &stats); }},
        {"audio pull", [&] { pull_audio(handle_, buf, 256); }},
    };
    for (const auto& [name, call] : calls) {
      CountAllocations counter;
      call();
      EXPECT_EQ(counter.count(), 0u) << name;
    }
    // A check that the runtime did adopt the cursor: 3 is the hotspot set above, 0 the value
    // without one.
    EXPECT_EQ(handle_->runtime->cursor_state().hotspot_x, with_cursor ? 3 : 0);
    destroy_instance(handle_);
    handle_ = nullptr;
    messages_.got.clear();
  }
}

// While a translation request waits for the host, each tick compares its text with the one
// announced without copying it; only a new text is copied (and announced).
TEST_F(Instance, TickWithAPendingTranslationRequestDoesNotAllocate) {
  ASSERT_NE(create(), nullptr);
  (void)tick_instance(handle_, 0.0);  // the one-time messages
  ASSERT_EQ(set_translation_mode(handle_, 1, 1, 0), 0);
  text::TranslationState& tr = handle_->runtime->engine().text_ui.translation;
  // The length matters: a short text would fit inside the string object, and a copy made on each
  // tick would then go unnoticed by the counter.
  tr.translate_or_request("A line long enough not to fit in a string's own bytes.", std::nullopt);
  ASSERT_FALSE(tr.request_json.empty());
  messages_.got.clear();
  (void)tick_instance(handle_, 1.0 / 60);  // announces the request
  ASSERT_EQ(messages_.got.size(), 1u);
  EXPECT_EQ(messages_.got[0].first, "translation_request_ready");
  // The same request is still pending on all three ticks. None may copy its text, and none may
  // announce it again.
  for (int i = 0; i < 3; ++i) {
    CountAllocations counter;
    (void)tick_instance(handle_, 1.0 / 60);
    EXPECT_EQ(counter.count(), 0u) << "tick " << i;
  }
  EXPECT_EQ(messages_.got.size(), 1u);  // announced once
}

// The mixer's control operations hand the sounds they drop to a list that keeps its capacity:
// after the first use nothing is allocated (a name short enough for the string's own bytes is
// copied without allocating).
TEST_F(Instance, MixerControlOperationsDoNotAllocate) {
  // The steps depend on their order. The voice from "play" is used by the next two steps, the fade
  // to a stop ends the channel, and "play again" supplies a new voice for "stop voice".
  ASSERT_NE(create(), nullptr);
  Mixer& mixer = handle_->runtime->mixer();
  auto sound = std::make_shared<DecodedAudio>();
  sound->samples.assign(4800 * 2, 1000);
  sound->sample_rate = 48000;
  sound->channels = 2;
  const PcmSound shared_sound = sound;
  std::optional<VoiceHandle> voice;
  PlayParams params;
  params.name = "se1";
  params.looping = true;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"play", [&] { voice = mixer.play_on_channel(MixerChannel::Se, shared_sound, params); }},
      {"play at", [&] { (void)mixer.play_at(*voice, shared_sound, params); }},
      {"fade voice", [&] { mixer.fade_voice(*voice, 5000, 200, false); }},
      {"fade channel", [&] { mixer.fade_channel(MixerChannel::Se, 2000, 100, false); }},
      {"fade channel to a stop", [&] { mixer.fade_channel(MixerChannel::Se, 0, 0, true); }},
      {"play again", [&] { voice = mixer.play_on_channel(MixerChannel::Se, shared_sound, params); }},
      {"stop voice", [&] { mixer.stop_voice(*voice); }},
      {"stop channel", [&] { mixer.stop_channel(MixerChannel::Se); }},
      {"stop all", [&] { mixer.stop_all(); }},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& [name, call] : calls) {
      CountAllocations counter;
      call();
      // Read before the expectation, so that text built for a failure message cannot enter the
      // count.
      const std::size_t n = counter.count();
      // The first round may allocate, because that is when the list grows to the capacity it
      // keeps. From the second round on every operation has to manage with it.
      if (round > 0) {
        EXPECT_EQ(n, 0u) << name << ", round " << round;
      }
    }
    ASSERT_TRUE(voice.has_value());
  }
}

// In the background the host hears zeros while the sound's position keeps moving, so playback
// resumes where it would have been and not where it was hidden. The first pull proves that the
// sound is audible at all.
TEST_F(Instance, BackgroundedPullIsSilentButTheMixerAdvances) {
  ASSERT_NE(create(), nullptr);
  auto sound = std::make_shared<DecodedAudio>();
  sound->samples.assign(48000 * 2, 8000);
  sound->sample_rate = 48000;
  sound->channels = 2;
  PlayParams params;
  params.name = "tone";
  params.looping = true;
  ASSERT_TRUE(handle_->runtime->mixer().play_on_channel(MixerChannel::Se, sound, params));
  std::vector<std::int16_t> buf(512, 0);
  pull_audio(handle_, buf.data(), 256);
  EXPECT_NE(buf, std::vector<std::int16_t>(512, 0));  // audible
  const std::uint64_t mixed = handle_->runtime->mixer().frames_mixed();
  handle_->backgrounded = true;
  // Filled with a value other than zero, so the zeros afterwards show that the pull wrote the
  // buffer and did not merely skip it.
  std::fill(buf.begin(), buf.end(), std::int16_t{7});
  pull_audio(handle_, buf.data(), 256);
  EXPECT_EQ(buf, std::vector<std::int16_t>(512, 0));
  EXPECT_GT(handle_->runtime->mixer().frames_mixed(), mixed);
}

// Four frames of movie sound pushed at 48 kHz, then one host pull of 16 frames: the number of
// audible frames.
std::size_t audible_frames_after_push(PluginHandle* h, Mixer& m) {
  // Eight samples are four stereo frames. The buffer starts at 7, so frames that the pull left
  // untouched would count as audible. A result of 4 therefore means that the sound arrived
  // unstretched and the other 12 frames were written as silence.
  m.push_stream(std::vector<std::int16_t>(8, 8000), 48000);
  std::vector<std::int16_t> buf(32, 7);
  pull_audio(h, buf.data(), 16);
  std::size_t audible = 0;
  for (std::size_t f = 0; f < 16; ++f) audible += (buf[2 * f] != 0 || buf[2 * f + 1] != 0) ? 1 : 0;
  return audible;
}

// The runtime and the engine must share one mixer. Sound pushed on the engine's side is heard
// through the host's pull, and both see the same frame counter.
TEST_F(Instance, TheHostPullReachesTheEnginesMixer) {
  ASSERT_NE(create(), nullptr);
  QuibrelEngine& e = handle_->runtime->engine();
  EXPECT_TRUE(handle_->runtime->mixer().same_mixer(e.mixer));
  // Pushed into the engine's mixer at the launch rate: heard one to one through the pull.
  EXPECT_EQ(audible_frames_after_push(handle_, e.mixer), 4u);
  EXPECT_EQ(e.mixer.frames_mixed(), 16u);
  // The engine's mute command silences the pull while the sound keeps advancing.
  ASSERT_TRUE(e.host_command(*HostCommand::from_code(13, 0, 1)));
  // The muted pull uses up the four pushed frames without sounding them and still moves the
  // counter from 16 to 32. After unmuting only the newly pushed frames are heard, 4 and not 8.
  EXPECT_EQ(audible_frames_after_push(handle_, e.mixer), 0u);
  EXPECT_EQ(e.mixer.frames_mixed(), 32u);
  ASSERT_TRUE(e.host_command(*HostCommand::from_code(13, 0, 0)));
  EXPECT_EQ(audible_frames_after_push(handle_, e.mixer), 4u);
}

// Muting at launch has to agree in three places: the engine's flag, the paused state of the mixer
// and the flag in the handle. The pull at the end confirms the audible effect.
TEST_F(Instance, StartMutedMutesTheEngineAndItsMixer) {
  for (const std::int32_t muted : {0, 1}) {
    SCOPED_TRACE(muted);
    start_muted_ = muted;
    ASSERT_NE(create(), nullptr);
    const QuibrelEngine& e = handle_->runtime->engine();
    EXPECT_EQ(e.audio_muted, muted);
    EXPECT_EQ(e.mixer.paused(), muted != 0);
    EXPECT_EQ(handle_->audio_muted.load(), muted != 0);
    EXPECT_EQ(e.settings.start_muted, false);  // slot 2 mutes by itself
    EXPECT_EQ(audible_frames_after_push(handle_, handle_->runtime->engine().mixer), muted ? 0u : 4u);
    destroy_instance(handle_);
    handle_ = nullptr;
  }
}

// Fills the engine with things that stop must clear away: two movies, queued stream sound, a
// playing voice, sound names and unsaved system data. Each of them is checked again after the
// call.
TEST_F(Instance, StopHaltsTheMixerBeforeTheResets) {
  ASSERT_NE(create(), nullptr);
  QuibrelEngine& e = handle_->runtime->engine();
  // A main movie and a movie sprite play.
  dir_.write("movie/op.mpg", std::string("\0\0\1\xBA", 4));
  auto files = Vfs::open_game(dir_.path());
  ASSERT_TRUE(files);
  auto movie = std::make_shared<test::ScriptedMovie>();
  movie->outputs = test::scripted_frames(100, 40, 100);
  // A scripted backend takes the place of the decoder, so the movie's file has to exist but needs
  // no playable content.
  e.movie.set_backend_factory(test::scripted_factory(movie));
  ASSERT_TRUE(e.movie.play(files->get(), "op", true).value());
  ASSERT_TRUE(e.movie.set_sprite(files->get(), 2, "op", 0, 0, 0, true, 0, 0).value());
  e.mixer.push_stream(std::vector<std::int16_t>(8, 8000), 48000);
  auto sound = std::make_shared<DecodedAudio>();
  sound->samples.assign(64, 1000);
  sound->sample_rate = 48000;
  ASSERT_TRUE(e.mixer.play_at(make_voice_handle(MixerChannel::Bgm, 0), sound, {}));
  e.audio.bgm_names[0] = "bgm01";
  e.audio.pending_voices[1] = "v01";
  // Changed and marked dirty, but not yet saved. The value 33 read back from the save folder
  // proves that stop wrote the data itself.
  e.save.system.globals[3] = 33;
  e.save.system_dirty = true;
  handle_->runtime->stop();
  EXPECT_EQ(e.movie.main_movie(), nullptr);
  EXPECT_TRUE(e.movie.sprites().empty());
  // The system data is flushed.
  auto written = load_system_dat(e.save.folder);
  ASSERT_TRUE(written && *written);
  EXPECT_EQ((*written)->globals[3], 33);
  EXPECT_FALSE(e.save.system_dirty);
  EXPECT_TRUE(e.audio.bgm_names.empty());
  EXPECT_TRUE(e.audio.pending_voices.empty());
  EXPECT_FALSE(e.started);
  EXPECT_TRUE(e.halted);
  // Halted: silence and nothing advances.
  std::vector<std::int16_t> buf(32, 7);
  // Halting is stronger than muting: a muted mixer still counts the frames it swallows, whereas
  // here the counter stays at 0.
  pull_audio(handle_, buf.data(), 16);
  EXPECT_EQ(buf, std::vector<std::int16_t>(32, 0));
  EXPECT_EQ(e.mixer.frames_mixed(), 0u);
  // A later pause change does not wake the mixer of a stopped engine.
  e.set_paused(true);
  e.set_paused(false);
  EXPECT_TRUE(e.mixer.halted());
}

// The dirty flag is cleared only by a successful write. After a failure it stays set, so the same
// call can simply be repeated once the obstacle is gone, as the end of the test does.
TEST_F(Instance, SaveSystemDataWritesOrReportsTheError) {
  ASSERT_NE(create(), nullptr);
  EngineRuntime& rt = *handle_->runtime;
  const std::filesystem::path system_dat = std::filesystem::path(save_) / "system.dat";
  rt.engine().save.system_dirty = true;
  EXPECT_EQ(EngineRuntime::save_system_data(&rt), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(system_dat));
  EXPECT_FALSE(rt.engine().save.system_dirty);
  // A folder in its place: the write fails, the error is the last error, the flag stays for the
  // next try, and nothing counts as a fault.
  std::filesystem::remove(system_dat);
  // A folder with the file's name makes the write fail without relying on file permissions.
  std::filesystem::create_directory(system_dat);
  rt.engine().save.system_dirty = true;
  EXPECT_EQ(EngineRuntime::save_system_data(&rt), -1);
  EXPECT_NE(std::string(rt.last_error()).find("system.dat"), std::string::npos) << rt.last_error();
  EXPECT_TRUE(rt.engine().save.system_dirty);
  // A failed save is reported to the caller but must not put the engine into its fault state.
  EXPECT_FALSE(rt.fault_recorded());
  std::filesystem::remove(system_dat);
  EXPECT_EQ(EngineRuntime::save_system_data(&rt), 0);
  EXPECT_FALSE(rt.engine().save.system_dirty);
}

TEST_F(Instance, DestroyHaltsTheMixer) {
  ASSERT_NE(create(), nullptr);
  Mixer kept = handle_->runtime->engine().mixer;  // outlives the instance
  EXPECT_FALSE(kept.halted());
  destroy_instance(handle_);
  handle_ = nullptr;
  EXPECT_TRUE(kept.halted());
}

// The size field selects the form: 8 is too small and nothing is written, 40 fills the short form,
// and 72 or 0 the full one. A size of 0 is replaced by the 72 bytes that were filled in.
TEST_F(Instance, StatsSizes) {
  ASSERT_NE(create(), nullptr);
  PluginStats st;
  // The pattern marks every byte, so fields that read_stats did not write can be recognised by it
  // afterwards.
  std::memset(&st, 0xAB, sizeof st);
  st.size = 8;
  EXPECT_EQ(read_stats(handle_, &st), kPluginBufferTooSmall);
  EXPECT_EQ(st.size, 8u);
  EXPECT_EQ(st.started, 0xABABABABu);
  st.size = 40;
  EXPECT_EQ(read_stats(handle_, &st), kPluginOk);
  EXPECT_EQ(st.size, 40u);
  EXPECT_EQ(st.frame_state, 4u);
  EXPECT_EQ(st.width, 800u);
  EXPECT_EQ(st.frames_counted, 0xABABABABABABABABull);  // short form leaves the tail alone
  handle_->frame_stats.lock()->max_frame_ns = 99;
  st.size = 0;
  EXPECT_EQ(read_stats(handle_, &st), kPluginOk);
  EXPECT_EQ(st.size, 72u);
  EXPECT_EQ(st.largest_frame_nanoseconds, 99u);
  EXPECT_EQ(st.statistics_present, 1u);
  st.size = 72;
  EXPECT_EQ(read_stats(handle_, &st), kPluginOk);
  // Reading the full form takes the largest frame time away: the previous call returned 99, and
  // this one starts over at 0.
  EXPECT_EQ(st.largest_frame_nanoseconds, 0u);
}

// Width, height and seed come from the options text and the sample rate from the launch
// configuration. The cap is 60 although the fixture sets none.
TEST_F(Instance, LaunchValues) {
  ASSERT_NE(create(R"({"width":320,"height":240,"seed":5})"), nullptr);
  const QuibrelEngine& e = handle_->runtime->engine();
  EXPECT_EQ(e.frame.width, 320u);
  EXPECT_EQ(e.frame.height, 240u);
  EXPECT_EQ(e.settings.seed, 5u);
  EXPECT_EQ(e.settings.audio_sample_rate, 48000);
  EXPECT_EQ(e.frame_rate_cap, 60);
}

TEST(RuntimeCreate, ConfigTable) {
  TempGameDir dir;
  const std::string save = (dir.path() / "save").string();
  const std::string game = dir.path().string();
  struct Case {
    const char* game;
    const char* save;
    std::int32_t rate, fps;
    const char* error;
    std::int32_t want_rate, want_fps;
  };
  // Values that cannot be used are replaced, not refused: a negative rate becomes 48000 and a
  // negative cap 60, while a cap of 1000 is limited to 240. A rate of 0 is passed on as 0. Only
  // absent or empty folders make creation fail.
  const Case cases[] = {
      {nullptr, save.c_str(), 0, 0, "config.game_root is required", 0, 0},
      {"", save.c_str(), 0, 0, "config.game_root is required", 0, 0},
      {game.c_str(), nullptr, 0, 0, "config.save_root is required", 0, 0},
      {game.c_str(), "", 0, 0, "config.save_root is required", 0, 0},
      {game.c_str(), save.c_str(), -1, 1000, nullptr, 48000, 240},
      {game.c_str(), save.c_str(), 0, -1, nullptr, 0, 60},
      {game.c_str(), save.c_str(), 22050, 30, nullptr, 22050, 30},
      // A rate above 384 kHz is taken as not given: it would size the sound buffers.
      {game.c_str(), save.c_str(), 384000, 60, nullptr, 384000, 60},
      {game.c_str(), save.c_str(), 384001, 60, nullptr, 48000, 60},
      {game.c_str(), save.c_str(), INT32_MAX, 60, nullptr, 48000, 60},
  };
  for (const Case& c : cases) {
    RuntimeConfig rc;
    rc.game_root = c.game;
    rc.save_root = c.save;
    rc.audio_sample_rate = c.rate;
    rc.frame_rate_cap = c.fps;
    // Emptied for each row, so a message from an earlier failing row cannot satisfy the check of a
    // later one.
    set_last_error("");
    auto rt = EngineRuntime::create(&rc, nullptr);
    if (c.error) {
      EXPECT_EQ(rt, nullptr);
      EXPECT_STREQ(thread_last_error(), c.error);
    } else {
      ASSERT_NE(rt, nullptr);
      EXPECT_EQ(rt->engine().settings.audio_sample_rate, c.want_rate);
      EXPECT_EQ(rt->engine().frame_rate_cap, c.want_fps);
    }
  }
  EXPECT_EQ(EngineRuntime::create(nullptr, nullptr), nullptr);
  EXPECT_STREQ(thread_last_error(), "config pointer is NULL");
}

// The first runtime takes name, size and encoding from the game's own files. The second is created
// from the same folder with an explicit width and encoding, which must win over the detected ones:
// 100 over 640, and Big5 over the UTF-8 found in TEXT.DAT.
TEST(RuntimeCreate, DetectedGame) {
  TempGameDir dir;
  const auto g = qasm::assemble(".era 2\n.encoding utf8\n.text t \"\xE3\x81\x82\xE3\x81\x84\"\nmain:\n    end\n");
  ASSERT_TRUE(g) << g.error().fmt();
  ASSERT_TRUE(qasm::write_game_files(*g, dir.path() / "game"));
  dir.write("game/system.ini", "[initialize]\nPRODUCT_NAME=Detected\n[graphics]\nDEF_CG_WIDTH=640\nDEF_CG_HEIGHT=480\n");
  const std::string game = (dir.path() / "game").string();
  const std::string save = (dir.path() / "save").string();
  RuntimeConfig rc;
  rc.game_root = game.c_str();
  rc.save_root = save.c_str();
  auto rt = EngineRuntime::create(&rc, nullptr);
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->engine().config.name, "Detected");
  EXPECT_EQ(rt->engine().frame.width, 640u);
  EXPECT_EQ(rt->engine().frame.height, 480u);
  EXPECT_EQ(rt->engine().config.encoding, TextEncoding::Utf8);  // refined from TEXT.DAT
  rc.width = 100;
  rc.encoding_choice = 3;
  rt = EngineRuntime::create(&rc, nullptr);
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->engine().frame.width, 100u);
  EXPECT_EQ(rt->engine().config.encoding, TextEncoding::Big5);
}

// Records every creation step with its argument; each font registration takes one font off
// the budget.
class RecordingSteps final : public CreationSteps {
 public:
  void set_translation_fonts_dir(EngineRuntime&, const std::string& dir) override { add("translation_dir", dir); }
  void set_custom_font_policy(EngineRuntime&, const std::string& p) override { add("custom_font_policy", p); }
  void set_custom_font(EngineRuntime&, const std::string& p) override { add("custom_font", p); }
  // Recorded and then passed on, as the real result is needed: the tests read the scale back from
  // the font manager. Steps that only record, such as the font folders, need no usable fonts on
  // disk.
  bool set_ui_scale(EngineRuntime& rt, float scale) override {
    add("ui_scale", fmt::format("{}", scale));
    return CreationSteps::set_ui_scale(rt, scale);
  }
  void relayout_message_box(EngineRuntime& rt) override {
    add("relayout", "");
    // Thrown after the step has been recorded, so the test gets a failure in the middle of
    // creation instead of a step that never ran.
    if (throw_in_relayout) throw std::runtime_error("relayout failed");
    CreationSteps::relayout_message_box(rt);
  }
  // A null budget means that the registration is not limited. Counting down by one per call makes
  // each remaining budget visible in the recorded text and lets the caller run out of it.
  void register_fonts_dir(EngineRuntime&, const std::string& dir, FontRegistrationSets& sets,
                          std::int32_t* budget) override {
    add("register", fmt::format("{} budget={}", dir, budget ? std::to_string(*budget) : "none"));
    sets.seen_paths.insert(dir);
    if (budget) --*budget;
  }
  void set_system_fallback_fonts(EngineRuntime& rt, const std::vector<std::string>& fonts) override {
    add("fallback_list", fmt::format("{}", fonts.size()));
    CreationSteps::set_system_fallback_fonts(rt, fonts);
  }
  void command(EngineRuntime& rt, std::int32_t code, std::int32_t value) override {
    // The mute state is recorded with the command, so the expected text also proves that muting
    // happened before the command was sent.
    add("command", fmt::format("{} {} muted={}", code, value, rt.engine().audio_muted));
  }
  void add(const char* step, const std::string& arg) { calls.push_back(arg.empty() ? step : fmt::format("{} {}", step, arg)); }
  std::vector<std::string> calls;
  bool throw_in_relayout = false;
};

// Creates instances with the recording steps in place of the real ones. The launch is always muted
// and there are no host callbacks. Tests that create several instances destroy each one and reset
// handle_ before the next.
class Creation : public ::testing::Test {
 protected:
  PluginHandle* create(const std::string& options, CreationSteps& steps, float text_scale = 0.0f,
                       bool with_fonts_dir = false) {
    dir_.write("game.txt", "not a folder");
    game_ = (dir_.path() / "game.txt").string();
    save_ = (dir_.path() / "save").string();
    fonts_ = (dir_.path() / "fonts").string();
    AndroidLaunchConfig c{};
    c.game_root = game_.c_str();
    c.save_root = save_.c_str();
    c.fonts_dir = with_fonts_dir ? fonts_.c_str() : nullptr;
    c.options_json = options.c_str();
    c.text_scale = text_scale;
    c.start_muted = 1;
    handle_ = create_instance(&c, nullptr, steps);
    return handle_;
  }
  void TearDown() override { destroy_instance(handle_); }
  std::string p(const char* rel) const { return (dir_.path() / rel).string(); }

  TempGameDir dir_;
  std::string game_, save_, fonts_;
  PluginHandle* handle_ = nullptr;
};

TEST_F(Creation, StepsRunInTheirOrder) {
  dir_.mkdir("fonts");
  dir_.mkdir("translation");
  dir_.write("custom/face.ttf", "x");
  // Seven fonts against a budget of four: only the first four are registered, with 4, 3, 2 and 1
  // left, while the complete list of seven is still handed to the font manager.
  json fallback = json::array();
  for (int i = 0; i < 7; ++i) fallback.push_back(p(fmt::format("sys{}", i).c_str()));
  // The path tl/face.ttf is used for its folder, and neither tl nor tlfonts exists on disk, so
  // these folders are passed on unchecked. The custom font file had to be written above, because a
  // path that is no file is skipped.
  const json options = {{"translation_font_path", p("tl/face.ttf")},
                        {"custom_font_policy", "replace"},
                        {"custom_font_path", p("custom/face.ttf")},
                        {"translation_fonts_dir", p("tlfonts")},
                        {"system_fallback_fonts", fallback},
                        {"mouse_mode", false},
                        {"bgm_volume", 40},
                        {"se_volume", "0.5"},
                        {"voice_volume", 100}};
  RecordingSteps steps;
  ASSERT_NE(create(options.dump(), steps, 1.5f, true), nullptr);
  // The order is part of the expectation. The translation folder is set four times from different
  // sources, so swapping two steps would change which folder is set last.
  const std::vector<std::string> want = {
      "translation_dir " + p("tl"),
      "custom_font_policy replace",
      "custom_font " + p("custom/face.ttf"),
      "ui_scale 1.5",
      "relayout",
      "translation_dir " + fonts_,
      "register " + fonts_ + " budget=none",
      "translation_dir " + p("tlfonts"),
      "translation_dir " + p("translation"),
      "fallback_list 7",
      "register " + p("sys0") + " budget=4",
      "register " + p("sys1") + " budget=3",
      "register " + p("sys2") + " budget=2",
      "register " + p("sys3") + " budget=1",
      // Start muted (step 11) comes before the option commands.
      "command 21 -1 muted=1",
      "command 14 40 muted=1",
      "command 15 50 muted=1",
      "command 16 100 muted=1",
  };
  EXPECT_EQ(steps.calls, want);
  const text::FontManager& fonts = handle_->runtime->engine().text_ui.fonts;
  EXPECT_EQ(fonts.ui_scale(), 1.5f);
  EXPECT_EQ(fonts.font_sources().system_fallback_fonts.size(), 7u);
}

// The option accepts booleans, numbers and words, but the command carries only 1 or -1. The number
// 2 is therefore sent as 1, and 0 as -1.
TEST_F(Creation, MouseModeOptionSendsItsCommandValue) {
  const std::pair<json, const char*> cases[] = {
      {true, "command 21 1 muted=1"}, {false, "command 21 -1 muted=1"}, {2, "command 21 1 muted=1"},
      {0, "command 21 -1 muted=1"},   {"off", "command 21 -1 muted=1"}, {"yes", "command 21 1 muted=1"}};
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value.dump());
    RecordingSteps steps;
    ASSERT_NE(create(json{{"mouse_mode", value}}.dump(), steps), nullptr);
    EXPECT_EQ(steps.calls, std::vector<std::string>{want});
    destroy_instance(handle_);
    handle_ = nullptr;
  }
}

TEST_F(Creation, StepsSkippedWithoutTheirInputs) {
  // No fonts folder, a custom font that is no file, a translation sibling that is the option's
  // folder itself, no options that send commands.
  dir_.write("custom/x", "x");
  {
    RecordingSteps steps;
    // The policy contains a zero byte in the middle and is not passed on, and neither is the font
    // path that names no file. With nothing else given, no step at all may be recorded.
    const json options = {{"custom_font_path", p("custom/missing.ttf")}, {"custom_font_policy", std::string("a\0b", 3)}};
    ASSERT_NE(create(options.dump(), steps), nullptr);
    EXPECT_EQ(steps.calls, std::vector<std::string>{});
    destroy_instance(handle_);
    handle_ = nullptr;
  }
  {
    dir_.mkdir("fonts");
    dir_.mkdir("translation");
    RecordingSteps steps;
    // The custom font path names a folder here, which is skipped like an absent file. The
    // translation folder is both the option's value and the neighbour of the fonts folder, and it
    // must be set just once.
    const json options = {{"translation_fonts_dir", p("translation")}, {"custom_font_path", p("custom")}};
    ASSERT_NE(create(options.dump(), steps, 0.0f, true), nullptr);
    EXPECT_EQ(steps.calls, (std::vector<std::string>{"translation_dir " + fonts_, "register " + fonts_ + " budget=none",
                                                     "translation_dir " + p("translation")}));
  }
}

// Zero, negative, infinite and NaN scales leave the default of 1. Usable values are limited to the
// range from 0.5 to 2, so 3 becomes 2 and 0.1 becomes 0.5. A relayout happens only when the scale
// really changes, which is why 1.0 causes none.
TEST_F(Creation, TextScaleTakesOnlyFinitePositiveValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float scale;
    float kept;
    bool relayout;
  } cases[] = {{0.0f, 1.0f, false},  {-1.0f, 1.0f, false}, {inf, 1.0f, false}, {std::nanf(""), 1.0f, false},
               {1.0f, 1.0f, false},  {3.0f, 2.0f, true},   {0.1f, 0.5f, true}, {1.25f, 1.25f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    RecordingSteps steps;
    ASSERT_NE(create("{}", steps, c.scale), nullptr);
    EXPECT_EQ(handle_->runtime->engine().text_ui.fonts.ui_scale(), c.kept);
    EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "relayout"), c.relayout ? 1 : 0);
    destroy_instance(handle_);
    handle_ = nullptr;
  }
}

// The exception must not leave create_instance. Its text ends up in the thread's last error, and
// the caller still receives a usable handle.
TEST_F(Creation, FailedRelayoutKeepsItsTextAndCreationGoesOn) {
  RecordingSteps steps;
  steps.throw_in_relayout = true;
  set_last_error("");
  ASSERT_NE(create("{}", steps, 2.0f), nullptr);
  EXPECT_THAT(std::string(thread_last_error()), ::testing::HasSubstr("relayout failed"));
}

}  // namespace
// The whole way of a cursor, from a file in the game folder through start to the host's message.
// The hotspot 3,7 comes from field4 and field6 of the directory entry, and the pixels must arrive
// unchanged.
TEST(InstanceCursor, GamesCursorReachesTheHostAtTheFirstTick) {
  TempGameDir dir;
  // An endless loop keeps the script running, so the tick returns 1 here, unlike the 0 of an
  // instance that was not started.
  const auto g = qasm::assemble(".era 2\nloop:\n    jmp loop\n");
  ASSERT_TRUE(g) << g.error().fmt();
  ASSERT_TRUE(qasm::write_game_files(*g, dir.path() / "game"));
  namespace tg = quibrel::test::gfx;
  const std::vector<std::uint8_t> pixels = tg::test_pattern(12, 10);
  const auto arrow = tg::cursor_directory(
      2, {{.image = tg::cursor_dib({.width = 12, .rows = 10, .bits = 32, .pixels = pixels}),
           .width = 12,
           .height = 10,
           .field4 = 3,
           .field6 = 7}});
  dir.write("game/Arrow.cur", arrow);
  const std::string game = (dir.path() / "game").string();
  const std::string save = (dir.path() / "save").string();
  Messages messages;
  HostCallbacks callbacks{&messages, nullptr, &on_message, {}};
  AndroidLaunchConfig c{};
  c.game_root = game.c_str();
  c.save_root = save.c_str();
  PluginHandle* h = create_instance(&c, &callbacks);
  ASSERT_NE(h, nullptr);
  h->runtime->engine().mouse_mode = 1;
  ASSERT_EQ(h->runtime->start(), 0) << h->runtime->last_error();
  EXPECT_EQ(tick_instance(h, 1.0 / 60), 1);
  // Searched by name because the position of the message among the others is not what this test is
  // about.
  const auto appearance = std::find_if(messages.got.begin(), messages.got.end(),
                                       [](const auto& m) { return m.first == "cursor_appearance"; });
  ASSERT_NE(appearance, messages.got.end());
  EXPECT_EQ(appearance->second, "{\"visible\":true,\"rgba_base64\":\"" + base64_encode(pixels) +
                                    "\",\"width\":12,\"height\":10,\"hotspot_x\":3,\"hotspot_y\":7}");
  // There is no fixture with a TearDown here, so the test frees its own instance.
  destroy_instance(h);
}

}  // namespace quibrel::capi

namespace quibrel::capi {
namespace {

// A failed start leaves the error in two forms. The runtime keeps the raw message with the full
// path for the caller, while the cached document holds the scrubbed one, where the game folder
// reads "<game>". From then on diagnostics_text returns that cached document.
TEST_F(Instance, TheFaultDocumentIsTheEngineStateDocument) {
  ASSERT_NE(create(), nullptr);
  EngineRuntime& rt = *handle_->runtime;
  ASSERT_EQ(rt.start(), kPluginError);  // the game root is a file
  const std::string error = rt.last_error();
  ASSERT_NE(error.find(game_), std::string::npos) << error;  // the runtime keeps the raw message
  ASSERT_TRUE(rt.cached_fault());
  EXPECT_EQ(rt.diagnostics_text(), *rt.cached_fault());
  const json doc = json::parse(*rt.cached_fault());
  EXPECT_EQ(doc["schema"], "tornavell.engine_state.v1");
  EXPECT_EQ(doc["engineId"], "quibrel");
  EXPECT_EQ(doc["execution"]["phase"], "faulted");
  EXPECT_EQ(doc["capture"]["status"], "fault_cached");
  EXPECT_EQ(doc["capture"]["safepoint"], "fault_handler");
  const std::string scrubbed = scrub_roots(rt.engine(), error);
  EXPECT_NE(scrubbed.find("<game>"), std::string::npos) << scrubbed;
  EXPECT_EQ(doc["faultContext"]["lastErrorMessage"], scrubbed);
  EXPECT_EQ(doc["last_error"], scrubbed);
  // The fault line was logged before the document was built.
  EXPECT_EQ(doc["faultContext"]["recentLogs"].back(), scrubbed);
  // Searches the whole document and not just the error fields, so a path that slipped into any
  // other part would be found as well.
  EXPECT_EQ(rt.cached_fault()->find(game_), std::string::npos);
}

TEST_F(Instance, DiagnosticsStatusesOfTheLiveDocument) {
  ASSERT_NE(create(), nullptr);
  EngineRuntime& rt = *handle_->runtime;
  // Asks for a new document on every call, so each change made to the engine below shows up in the
  // next status. Capture status and execution phase are joined into one string to compare them
  // together.
  auto status = [&] {
    const json doc = json::parse(rt.diagnostics_text());
    EXPECT_EQ(doc["capture"]["safepoint"], "tick_boundary");
    return doc["capture"]["status"].get<std::string>() + "/" + doc["execution"]["phase"].get<std::string>();
  };
  EXPECT_EQ(status(), "offline/booting");
  // Set by hand, because a real start would fail on this fixture's game root and replace the live
  // document with a fault. Pausing afterwards takes precedence over "ok" in the status, while the
  // phase stays at booting.
  rt.engine().started = true;
  EXPECT_EQ(status(), "ok/booting");  // started, but no machine yet
  rt.engine().set_paused(true);
  EXPECT_EQ(status(), "paused/booting");
}

}  // namespace
}  // namespace quibrel::capi
