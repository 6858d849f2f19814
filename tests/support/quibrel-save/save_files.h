// Writers of test save folders: the save files as this program writes them (through the product
// writers), and hand-made bytes for the files it must also read or refuse. Temporary folders are
// TempGameDir (quibrel-archive/game_dir.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-archive/game_dir.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-save/access_dat.h"
#include "quibrel-save/slot_dat.h"
#include "quibrel-save/system_dat.h"

namespace quibrel::test {

using Bytes = std::vector<std::uint8_t>;

// A file's bytes; none when it cannot be read.
std::optional<Bytes> read_file_bytes(const std::filesystem::path& path);
// The names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> folder_names(const std::filesystem::path& folder);
// Every regular file below a folder, by its name relative to the folder, with its bytes.
using FolderBytes = std::map<std::string, Bytes>;
FolderBytes folder_bytes(const std::filesystem::path& root);

// system.dat as this program writes it.
Bytes system_dat_bytes(const SystemData& data = SystemData::make_default());

// A system.dat put together byte by byte: the version, 816 settings bytes of `settings_fill`,
// `middle_size` bytes of `middle_fill`, `global_count` values (value i = i + 1), the two vectors
// with their length fields, then `extra` bytes. Lengths may be overridden to frame it wrongly.
struct RawSystemDat {
  std::uint16_t version = 15;
  std::uint8_t settings_fill = 0;
  std::size_t middle_size = 1008;
  std::uint8_t middle_fill = 0;
  std::size_t global_count = 512;
  Bytes read_bits;
  Bytes seen_marks;
  std::optional<std::uint32_t> read_length;  // default: the size of read_bits
  std::optional<std::uint32_t> seen_length;  // default: the size of seen_marks
  Bytes extra;

  Bytes build() const;
  // Where the first length field lies.
  std::size_t framing_start() const { return 818 + middle_size + 4 * global_count; }
};

// access.dat as this program writes it, one entry per (name, flags).
Bytes access_dat_bytes(const std::vector<AccessEntry>& entries, TextEncoding encoding = TextEncoding::ShiftJis);

// config.dat: the nine values as 36 little-endian bytes.
Bytes config_dat_bytes(const std::array<std::int32_t, 9>& values);

// A slot file put together byte by byte, independent of the writer, so that it can also be
// malformed (a wrong byte length, a trailer length past the end, a lock flag of 2, ...).
struct RawSlot {
  std::uint32_t lock = 0;
  std::int32_t title_id = 0;
  Bytes title;  // in the code page; zero-padded to 512
  std::int32_t reserved_a = 0, reserved_b = 0;
  std::uint32_t pc = 0, width = 0, height = 0;
  std::optional<std::uint32_t> byte_length;  // default: width * height * 4
  std::int32_t flag = 0;
  Bytes thumb;  // default: byte_length bytes of 0x5A
  std::optional<std::vector<std::int32_t>> values;  // the 1024 values (zeros after those given)
  bool trailer = false;
  std::uint32_t trailer_version = 1;
  std::string trailer_json;
  std::optional<std::uint32_t> trailer_length;  // default: the JSON's length
  Bytes blob;

  std::uint32_t t() const { return byte_length.value_or(width * height * 4); }
  Bytes build() const;
};

// A slot record as the engine saves one: the given title, `thumb_w` x `thumb_h` pixels of a
// gradient (none when either is 0), values i * 3, a trailer with `pc` and BGM "bgm01" when
// `trailer`, and `blob` as the snapshot.
struct SampleSlot {
  std::string title = "Chapter 1";
  std::int32_t title_text_id = 7;
  std::uint32_t thumb_w = 4;
  std::uint32_t thumb_h = 3;
  bool trailer = true;
  std::uint32_t pc = 0x1234;
  std::optional<std::uint64_t> saved_at_unix = 946684800;  // 2000-01-01
  Bytes blob = {'T', 'N', 'F', '1', 0, 0, 0, 0};
  bool locked = false;

  SlotSave record() const;
  Bytes bytes(TextEncoding encoding = TextEncoding::ShiftJis) const;
};

}  // namespace quibrel::test
