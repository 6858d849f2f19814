// Writers of SCRIPT.SRC and the four data files, the inverse of the readers in quibrel-script.
// Used by the assembler, the tests and the tools; never by the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quibrel-core/text_encoding.h"
#include "quibrel-script/script_era.h"

namespace quibrel::qasm {

using Bytes = std::vector<std::uint8_t>;

Bytes write_script_src(ScriptEra era, std::int32_t first_setting, std::uint32_t entry,
                       std::span<const std::uint8_t> code);

struct TextDat {
  Bytes bytes;
  std::vector<std::uint32_t> offsets;  // byte offset of each text in the file
};
// texts are UTF-8 and are written in the code page; ids.size() <= texts.size(). A key scrambles.
TextDat write_text_dat(std::span<const std::string> texts, std::span<const std::uint32_t> ids, TextEncoding enc,
                       std::optional<std::uint32_t> scramble_key = std::nullopt);
Bytes write_file_dat(std::span<const std::string> names, TextEncoding enc,
                     std::optional<std::uint32_t> scramble_key = std::nullopt);
Bytes write_point_dat(std::span<const std::uint32_t> offsets, std::optional<std::uint32_t> scramble_key = std::nullopt);
Bytes write_mem_dat(std::span<const std::int32_t> values, std::optional<std::uint32_t> scramble_key = std::nullopt);

// A RIFF/WAVE file of 16-bit PCM: interleaved samples of `channels` channels at `rate` Hz.
Bytes write_wav_s16(std::span<const std::int16_t> samples, std::uint16_t channels, std::uint32_t rate);

void append_le32(Bytes& out, std::uint32_t v);

}  // namespace quibrel::qasm
