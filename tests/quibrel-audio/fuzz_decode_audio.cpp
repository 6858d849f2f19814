// Fuzz target: whole-file sound decoding. The first byte picks the extension hint.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quibrel-audio/decode.h"

// Feeds the bytes after the first to the decoder and traps when a successful decode has no
// samples, an odd sample count or zero channels.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    (void)quibrel::decode_audio_bytes({}, std::nullopt);
    return 0;
  }
  static constexpr std::array<const char*, 7> kHints{nullptr, "ogg", "wav", "mp3", "mp2", ".MP1", "..."};
  // Modulo 7 keeps the index in range: byte 8 gives 1, "ogg".
  const char* hint = kHints[data[0] % kHints.size()];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  auto r = quibrel::decode_audio_bytes(bytes, hint ? std::optional<std::string_view>(hint) : std::nullopt);
  if (r && (r->samples.empty() || r->samples.size() % 2 != 0 || r->channels == 0)) __builtin_trap();
  return 0;
}
