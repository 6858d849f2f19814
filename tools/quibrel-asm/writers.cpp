/*
 * Builds the script, table and sound files as byte vectors in memory; nothing here opens a file.
 * The four data files share one shape: header writes a magic and three words, the body follows,
 * and finish comes last, handing the complete buffer to scramble_data_file if there is a key.
 * SCRIPT.SRC and the WAV file have headers of their own and take no key.
 */
#include "quibrel-asm/writers.h"

#include <cstring>
#include <string_view>

#include "quibrel-script/data_tables.h"
#include "quibrel-script/scramble.h"
#include "quibrel-script/script_program.h"

namespace quibrel::qasm {
namespace {

// The magic must hold at least four characters; its closing zero is not copied.
Bytes header(const char* magic, std::uint32_t count, std::uint32_t second) {
  Bytes b(magic, magic + 4);
  append_le32(b, count);
  append_le32(b, second);
  append_le32(b, 0);
  return b;
}

void finish(Bytes& b, std::optional<std::uint32_t> key) {
  if (key) scramble_data_file(b, *key);
}

}  // namespace

void append_le32(Bytes& out, std::uint32_t v) {
  // Shifting gives the low byte first on any host: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes write_script_src(ScriptEra era, std::int32_t first_setting, std::uint32_t entry,
                       std::span<const std::uint8_t> code) {
  Bytes b{'S', 'v', '2', '0'};
  append_le32(b, static_cast<std::uint32_t>(first_setting));
  append_le32(b, static_cast<std::uint32_t>(era));
  append_le32(b, entry);
  append_le32(b, static_cast<std::uint32_t>(code.size()));
  // The magic and four words take 20 bytes; the zero padding makes the code start exactly at
  // kScriptHeaderSize.
  b.resize(kScriptHeaderSize, 0);
  b.insert(b.end(), code.begin(), code.end());
  return b;
}

TextDat write_text_dat(std::span<const std::string> texts, std::span<const std::uint32_t> ids, TextEncoding enc,
                       std::optional<std::uint32_t> key) {
  TextDat t;
  const auto n = static_cast<std::uint32_t>(texts.size());
  const auto nid = static_cast<std::uint32_t>(ids.size());
  t.bytes = header("TXT1", n, nid);
  for (std::uint32_t id : ids) append_le32(t.bytes, id);
  std::vector<Bytes> encoded;
  encoded.reserve(n);
  // Offsets count from the start of the file, past the header, the ids and the offset table. With
  // 2 texts and 1 id, the first text lies at kDataHeaderSize + 12.
  std::uint32_t at = static_cast<std::uint32_t>(kDataHeaderSize) + 4 * (n + nid);
  for (const std::string& s : texts) {
    encoded.push_back(encode_text(s, enc));
    t.offsets.push_back(at);
    // The length is that of the encoded bytes, plus 1 for the zero byte pushed after each text
    // below.
    at += static_cast<std::uint32_t>(encoded.back().size()) + 1;
  }
  for (std::uint32_t off : t.offsets) append_le32(t.bytes, off);
  for (const Bytes& e : encoded) {
    t.bytes.insert(t.bytes.end(), e.begin(), e.end());
    t.bytes.push_back(0);
  }
  finish(t.bytes, key);
  return t;
}

Bytes write_file_dat(std::span<const std::string> names, TextEncoding enc, std::optional<std::uint32_t> key) {
  Bytes pool;
  for (const std::string& s : names) {
    const Bytes e = encode_text(s, enc);
    pool.insert(pool.end(), e.begin(), e.end());
    pool.push_back(0);
  }
  // The pool is built first because the header stores its size.
  Bytes b = header("FIL1", static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(pool.size()));
  b.insert(b.end(), pool.begin(), pool.end());
  finish(b, key);
  return b;
}

Bytes write_point_dat(std::span<const std::uint32_t> offsets, std::optional<std::uint32_t> key) {
  Bytes b = header("PNT1", static_cast<std::uint32_t>(offsets.size()), 0);
  for (std::uint32_t v : offsets) append_le32(b, v);
  finish(b, key);
  return b;
}

Bytes write_mem_dat(std::span<const std::int32_t> values, std::optional<std::uint32_t> key) {
  Bytes b = header("MEM1", static_cast<std::uint32_t>(values.size()), 0);
  for (std::int32_t v : values) append_le32(b, static_cast<std::uint32_t>(v));
  finish(b, key);
  return b;
}

Bytes write_wav_s16(std::span<const std::int16_t> samples, std::uint16_t channels, std::uint32_t rate) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  auto le16 = [](Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [](Bytes& b, std::string_view t) {
    for (char c : t) b.push_back(static_cast<std::uint8_t>(c));
  };
  Bytes b;
  b.reserve(44 + data_size);
  tag(b, "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36. Four samples make 8 data
  // bytes, so it is 44 in a file of 52 bytes.
  append_le32(b, 36 + data_size);
  tag(b, "WAVE");
  tag(b, "fmt ");
  append_le32(b, 16);
  le16(b, 1);  // PCM
  le16(b, channels);
  append_le32(b, rate);
  // Bytes per second: 22050 Hz in stereo gives 22050 * 2 * 2 = 88200.
  append_le32(b, rate * channels * 2);
  le16(b, static_cast<std::uint16_t>(channels * 2));
  le16(b, 16);
  tag(b, "data");
  append_le32(b, data_size);
  for (std::int16_t v : samples) le16(b, static_cast<std::uint16_t>(v));
  return b;
}

}  // namespace quibrel::qasm
