// Line layout and glyph drawing of one message box: a 3-line Japanese message (about 75
// characters at 26 px with a ruby and a colour tag) through the per-character layout with warm
// glyph caches, its drawing into a 1280 x 720 frame, and a 3-line English translation through
// the shaped layout, cold (font manager caches emptied) and warm.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "quibrel-text/font_manager.h"
#include "quibrel-text/line_layout.h"
#include "quibrel-text/render.h"

namespace {

using namespace quibrel::text;

// Times layout and drawing separately: the Japanese message goes through layout alone, then
// through drawing of a layout made once in advance, and the English text through layout with
// translation fonts. Box options come from shared helpers, with the translation box derived from
// the Japanese one. The layout benchmarks first do an untimed layout that yields the line count,
// and they report an error unless it is three.
constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kNotoDir = "/usr/share/fonts/truetype/noto";

// The adjacent literals join into one string without newlines, so the three lines come from
// wrapping at the box width and not from the pieces here.
constexpr const char* kJapanese =
    "今日は朝から雨が降っていたので、<r=かさ>傘</r>を持って駅まで歩いた。"
    "<color=#ffd040>約束の時間</color>にはまだ早かったけれど、彼女はもう改札の前で待っていて、"
    "私を見つけると小さく手を振った。";
constexpr const char* kEnglish =
    "It had been raining since morning, so I took my umbrella and walked to the station. "
    "It was still early for the time we had agreed on, but she was already waiting in front of the "
    "gates, and when she saw me she gave a small wave.";

std::unique_ptr<FontManager> cjk_manager() {
  auto fm = std::make_unique<FontManager>();
  std::ifstream in(kCjkFont, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!fm->add_font_bytes("NotoSansCJK-Regular.ttc", std::move(bytes), 0, true, 0)) return nullptr;
  return fm;
}

LayoutOptions message_box() {
  LayoutOptions o;
  o.font_id = 0;
  o.font_size = 26;
  o.ruby_size = 10;
  o.max_width = 700;
  o.shrink_to_fit = true;
  o.max_height = 160;
  o.line_spacing = 6;
  return o;
}

void layout_3line_ja(benchmark::State& state) {
  auto fm = cjk_manager();
  if (!fm) {
    state.SkipWithError("NotoSansCJK-Regular.ttc not available");
    return;
  }
  const ParsedMarkup markup = tokenize_markup(kJapanese);
  const LayoutOptions o = message_box();
  const TextLayout first = layout_markup(*fm, markup, o);
  // An error set before the loop makes the loop run no iterations, so no return is needed here.
  if (first.line_count != 3) state.SkipWithError("the message is not three lines long");
  for (auto _ : state) benchmark::DoNotOptimize(layout_markup(*fm, markup, o));
  state.counters["lines"] = static_cast<double>(first.line_count);
}

void render_3line_ja(benchmark::State& state) {
  auto fm = cjk_manager();
  if (!fm) {
    state.SkipWithError("NotoSansCJK-Regular.ttc not available");
    return;
  }
  const TextLayout layout = layout_markup(*fm, tokenize_markup(kJapanese), message_box());
  quibrel::Framebuffer frame(1280, 720);
  RenderOptions o;
  o.offset_x = 200;
  // With the 700 x 160 box this offset ends at 900 x 680, inside the 1280 x 720 frame.
  o.offset_y = 520;
  o.opaque_target = true;
  o.effect = TextEffect::Outline;
  // Stops half a character short of the full reveal (a count of 75 would give 74.5), so the text
  // is drawn still being revealed.
  o.reveal_progress = static_cast<float>(layout.reveal_count) - 0.5f;
  o.fade_chars = 1.5f;
  for (auto _ : state) {
    render_layout(frame, *fm, layout, o);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}

// Does not return null, unlike cjk_manager, so its caller has no null test.
std::unique_ptr<FontManager> translation_manager() {
  auto fm = std::make_unique<FontManager>();
  fm->add_translation_font_dir(kNotoDir);
  return fm;
}

LayoutOptions translation_box() {
  // Size, spacing, height limit and shrinking carry over from the Japanese box; a change there
  // also moves this benchmark.
  LayoutOptions o = message_box();
  o.translated = true;
  o.font_id = 4;
  o.max_width = 1000;
  return o;
}

void shaped_translation_layout(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  auto fm = translation_manager();
  const ParsedMarkup markup = tokenize_markup(kEnglish);
  const LayoutOptions o = translation_box();
  const TextLayout first = layout_markup(*fm, markup, o);
  if (first.line_count != 3) state.SkipWithError("the translation is not three lines long");
  for (auto _ : state) {
    // Discards what the untimed layout above, or the previous iteration, left in the caches. The
    // clearing itself is timed.
    if (cold) fm->clear_caches();
    benchmark::DoNotOptimize(layout_markup(*fm, markup, o));
  }
  state.counters["lines"] = static_cast<double>(first.line_count);
}

}  // namespace

BENCHMARK(layout_3line_ja)->Unit(benchmark::kMicrosecond);
BENCHMARK(render_3line_ja)->Unit(benchmark::kMicrosecond);
// Registers two runs, cold:1 and then cold:0; the argument is what range(0) reads.
BENCHMARK(shaped_translation_layout)->ArgName("cold")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
