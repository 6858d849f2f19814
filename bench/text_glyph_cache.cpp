// Glyph cache: warm render_glyph + measure_char against the cold path (cache emptied each
// iteration) for 90 distinct CJK characters of NotoSansCJK JP at 26 px.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "quibrel-text/font_manager.h"

namespace {

using quibrel::text::FontManager;
using quibrel::text::GlyphStyle;

// Measures the same render and measure pass twice, once over glyphs rendered beforehand and once
// after emptying the caches in each iteration. Both benchmarks build their own manager from this
// face and stop with an error if it cannot be added. Font loading happens before the loops, so
// neither figure includes it.
constexpr const char* kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

std::unique_ptr<FontManager> make_manager() {
  auto fm = std::make_unique<FontManager>();
  std::ifstream in(kFont, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!fm->add_font_bytes("NotoSansCJK-Regular.ttc", std::move(bytes), 0, true, 0)) return nullptr;
  return fm;
}

std::vector<char32_t> characters() {
  std::vector<char32_t> cs;
  // Steps of 7 from U+4E00 give 90 different characters, the last at 0x4E00 + 89 * 7 = U+506F.
  for (char32_t c = 0x4E00; cs.size() < 90; c += 7) cs.push_back(c);
  return cs;
}

GlyphStyle style() {
  GlyphStyle s;
  s.font_id = 0;
  s.size = 26;
  return s;
}

void glyph_cache_hit_warm(benchmark::State& state) {
  auto fm = make_manager();
  if (!fm) {
    state.SkipWithError("NotoSansCJK-Regular.ttc not available");
    return;
  }
  const auto cs = characters();
  // Without this pass the first iteration would pay for rasterizing the glyphs.
  for (char32_t c : cs) fm->render_glyph(c, style());
  for (auto _ : state) {
    for (char32_t c : cs) {
      benchmark::DoNotOptimize(fm->render_glyph(c, style()));
      benchmark::DoNotOptimize(fm->measure_char(c, style()));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cs.size()));
}

void glyph_cache_hit_cold(benchmark::State& state) {
  auto fm = make_manager();
  if (!fm) {
    state.SkipWithError("NotoSansCJK-Regular.ttc not available");
    return;
  }
  const auto cs = characters();
  for (auto _ : state) {
    // Runs inside the timed loop, so the cost of clearing is part of the cold figure.
    fm->clear_caches();
    for (char32_t c : cs) {
      benchmark::DoNotOptimize(fm->render_glyph(c, style()));
      benchmark::DoNotOptimize(fm->measure_char(c, style()));
    }
  }
  // One item is a render and a measure of one character, so an iteration counts 90 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cs.size()));
}

}  // namespace

BENCHMARK(glyph_cache_hit_warm);
BENCHMARK(glyph_cache_hit_cold);
