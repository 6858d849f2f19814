/*
 * Times text decoding, the encoding of a single character and a full-screen translucent fill, each
 * on a fixed input made before its loop.
 */
#include <benchmark/benchmark.h>

#include "quibrel-core/framebuffer.h"
#include "quibrel-core/text_encoding.h"

namespace {

void BM_DecodeCp932Line(benchmark::State& state) {
  const std::string line = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67";
  std::string text;
  // Eight copies of a 16-byte line: 128 bytes, or 64 double-byte characters.
  for (int i = 0; i < 8; ++i) text += line;
  for (auto _ : state) benchmark::DoNotOptimize(quibrel::decode_text(text, quibrel::TextEncoding::ShiftJis));
}
BENCHMARK(BM_DecodeCp932Line);

void BM_EncodeOneCharacter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quibrel::encode_text("\xe6\x97\xa5", quibrel::TextEncoding::ShiftJis));
}
BENCHMARK(BM_EncodeOneCharacter);

void BM_FillRectHalfAlpha(benchmark::State& state) {
  quibrel::Framebuffer fb(1280, 720);
  for (auto _ : state) {
    // Alpha 0x80 is neither opaque nor clear, so the fill has to blend.
    fb.fill_rect(0, 0, 1280, 720, 0x80204060u);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FillRectHalfAlpha);

}  // namespace
