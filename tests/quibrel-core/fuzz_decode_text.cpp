/*
 * Feeds arbitrary bytes through decoding, re-encoding and path normalisation, looking only for
 * crashes; the first byte modulo 6 picks the encoding, so empty input is skipped.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "quibrel-core/path.h"
#include "quibrel-core/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto enc = static_cast<quibrel::TextEncoding>(data[0] % 6);
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string text = quibrel::decode_text(rest, enc);
  (void)quibrel::encode_text(text, enc);
  (void)quibrel::normalize_path(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  return 0;
}
