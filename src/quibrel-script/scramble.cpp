#include "quibrel-script/scramble.h"

namespace quibrel {
namespace {

constexpr unsigned kFirstRotation = 4;

constexpr std::uint8_t rotl8(std::uint8_t v, unsigned r) noexcept {
  r &= 7;
  return r == 0 ? v : static_cast<std::uint8_t>((v << r) | (v >> (8 - r)));
}
constexpr std::uint8_t rotr8(std::uint8_t v, unsigned r) noexcept { return rotl8(v, (8 - (r & 7)) & 7); }

void xor_word(std::uint8_t* p, std::uint32_t key) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ ((key >> (8 * i)) & 0xFF));
}

void descramble_range(std::span<std::uint8_t> buf, std::uint32_t key) noexcept {
  const std::size_t words = buf.size() / 4;
  for (std::size_t k = 0; k < words; ++k) {
    std::uint8_t* p = buf.data() + 4 * k;
    p[0] = rotl8(p[0], static_cast<unsigned>((k + kFirstRotation) % 8));
    xor_word(p, key);
  }
}

void scramble_range(std::span<std::uint8_t> buf, std::uint32_t key) noexcept {
  const std::size_t words = buf.size() / 4;
  for (std::size_t k = 0; k < words; ++k) {
    std::uint8_t* p = buf.data() + 4 * k;
    xor_word(p, key);
    p[0] = rotr8(p[0], static_cast<unsigned>((k + kFirstRotation) % 8));
  }
}

}  // namespace

void descramble_words(std::span<std::uint8_t> buf, std::uint32_t key) noexcept { descramble_range(buf, key); }
void scramble_words(std::span<std::uint8_t> buf, std::uint32_t key) noexcept { scramble_range(buf, key); }

bool is_scrambled_data_file(std::span<const std::uint8_t> bytes) noexcept {
  return !bytes.empty() && bytes[0] == kScrambleMark;
}

bool descramble_data_file(std::span<std::uint8_t> bytes, std::uint32_t key) noexcept {
  if (!is_scrambled_data_file(bytes)) return false;
  if (bytes.size() > kScrambledDataOffset) descramble_range(bytes.subspan(kScrambledDataOffset), key);
  return true;
}

std::vector<std::uint8_t> descrambled_data_file(std::span<const std::uint8_t> bytes, std::uint32_t key) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  descramble_data_file(copy, key);
  return copy;
}

void scramble_data_file(std::span<std::uint8_t> bytes, std::uint32_t key) noexcept {
  if (bytes.empty()) return;
  bytes[0] = kScrambleMark;
  if (bytes.size() > kScrambledDataOffset) scramble_range(bytes.subspan(kScrambledDataOffset), key);
}

}  // namespace quibrel
