/*
 * Reads, builds and writes "system.dat": a version, a fixed-size settings record, a middle part,
 * the globals and two length-prefixed byte vectors. The middle's length is not stored, so the
 * parser first locates the two vectors at the end of the file and works backwards from there to
 * the globals and the middle. When versions 1 to 14 show no such ending, everything after the
 * settings is kept as one block, and the writer puts it back unchanged. Loading and saving wrap
 * this in the save folder's path and file functions.
 */
#include "quibrel-save/system_dat.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "quibrel-core/byte_order.h"

namespace quibrel {

namespace {

constexpr std::size_t kSettingsStart = 2;
constexpr std::size_t kBodyStart = kSettingsStart + kSystemSettingsSize;  // 818
// 818 + 1008 + 4 * 512 = 3874, and for the long form 818 + 2944 + 4 * 1024 = 7858. These have to
// follow any change to the sizes they are built from.
constexpr std::uint64_t kShortFramingStart = 3874;  // middle of 1008 bytes, 512 globals
constexpr std::uint64_t kLongFramingStart = 7858;   // middle of 2944 bytes, 1024 globals
constexpr std::size_t kDefaultMiddleSize = 1008;
constexpr std::size_t kLongMiddleSize = 2944;

// The parser uses this count to place the globals, so it must agree with the number
// write_system_dat emits for the version.
std::size_t global_count(std::uint16_t version) { return version >= 20 ? 1024 : 512; }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The conversion to unsigned gives two's complement bytes: -1 is stored as FF FF FF FF.
void store_i32(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> default_settings() {
  std::vector<std::uint8_t> s(kSystemSettingsSize, 0);
  // offset, value: the fields that are not 0 in a fresh record.
  constexpr std::array<std::pair<std::size_t, std::int32_t>, 7> kFields = {
      {{16, 1}, {20, 1}, {24, -1}, {28, 50}, {32, 50}, {40, -1}, {44, -1}}};
  for (const auto& [offset, value] : kFields) store_i32(s.data() + offset, value);
  return s;
}

std::vector<std::uint8_t> default_middle(std::size_t size) {
  std::vector<std::uint8_t> m(size, 0);
  // The 17 values fill the first 68 bytes, which fits both middle sizes; the rest stays 0.
  constexpr std::array<std::int32_t, 17> kValues = {100, 100, 100, 100, 100, 100, 100, 1, 1,
                                                    1,   1,   1,   1,   1,   0,   50,  100};
  for (std::size_t i = 0; i < kValues.size(); ++i) store_i32(m.data() + 4 * i, kValues[i]);
  return m;
}

// The bit vectors framed at d: both length fields inside the file and the second vector ending
// exactly at its end. All in 64 bits, so no length can wrap.
bool framing_fits(std::span<const std::uint8_t> bytes, std::uint64_t d, std::uint64_t earliest) {
  const std::uint64_t len = bytes.size();
  // The 8 bytes are the two length fields, which must fit even when both vectors are empty.
  if (d < earliest || d + 8 > len) return false;
  const std::uint64_t a = load_le32(&bytes[d]);
  // Proves that the second length field, at d + 4 + a, lies inside the file before it is read.
  if (d + 8 + a > len) return false;
  const std::uint64_t b = load_le32(&bytes[d + 4 + a]);
  // Example: d = 3874 with lengths 10 and 5 fits a file of exactly 3874 + 8 + 15 = 3897 bytes.
  return d + 8 + a + b == len;
}

// Tries the two usual positions before scanning, because unrelated bytes further forward could
// happen to look like a valid framing. The scan moves byte by byte and takes the first fit.
std::optional<std::uint64_t> find_framing(std::span<const std::uint8_t> bytes, std::uint16_t version,
                                          std::uint64_t earliest) {
  // The version decides which layout is tried first. From version 20 on, earliest is 818 + 4096 =
  // 4914, so the short position is refused by framing_fits.
  const std::array<std::uint64_t, 2> known = version < 16 ? std::array{kShortFramingStart, kLongFramingStart}
                                                         : std::array{kLongFramingStart, kShortFramingStart};
  for (std::uint64_t d : known) {
    if (framing_fits(bytes, d, earliest)) return d;
  }
  for (std::uint64_t d = earliest; d + 8 <= bytes.size(); ++d) {
    if (framing_fits(bytes, d, earliest)) return d;
  }
  return std::nullopt;
}

}  // namespace

// Written out, this is 818 + 1008 + 2048 + 8 + 2 = 3884 bytes, as each vector holds one zero byte.
SystemData SystemData::make_default() { return create(15, 0, 0, 0); }

SystemData SystemData::create(std::uint16_t version, std::int32_t first_setting, std::size_t text_count,
                              std::size_t file_count) {
  SystemData d;
  d.version = version;
  d.settings = default_settings();
  store_i32(d.settings.data(), first_setting);
  d.middle = default_middle(version < 20 ? kDefaultMiddleSize : kLongMiddleSize);
  d.globals.assign(global_count(version), 0);
  // The extra byte keeps the vector from being empty: a count of 0 gives 1 byte, and 8 gives 2.
  d.read_bits.assign(text_count / 8 + 1, 0);
  d.seen_marks.assign(file_count / 4 + 1, 0);
  return d;
}

void SystemData::set_settings_i32(std::size_t offset, std::int32_t value) {
  // A write that would cross the end of the record is dropped without an error; with 816 bytes,
  // the last offset accepted is 812.
  if (offset + 4 > kSystemSettingsSize) return;
  // A settings vector shorter than the record is first filled up with zeros, so the store below
  // stays inside it.
  if (settings.size() < kSystemSettingsSize) settings.resize(kSystemSettingsSize, 0);
  store_i32(settings.data() + offset, value);
}

std::int32_t SystemData::settings_i32(std::size_t offset) const noexcept {
  // Checks the vector's actual size, not the nominal one, so a field beyond a short record reads
  // as 0.
  if (offset + 4 > settings.size()) return 0;
  return static_cast<std::int32_t>(load_le32(settings.data() + offset));
}

void SystemData::set_settings_i32_at_8(std::int32_t value) { set_settings_i32(8, value); }
void SystemData::set_settings_i32_at_16(std::uint8_t flag) { set_settings_i32(16, flag); }
void SystemData::set_settings_i32_at_32(std::int32_t value) { set_settings_i32(32, value); }
void SystemData::set_settings_i32_at_36(std::int32_t value) { set_settings_i32(36, value); }

Result<SystemData> parse_system_dat(std::span<const std::uint8_t> bytes) {
  const std::size_t len = bytes.size();
  if (len < kBodyStart) return CoreError::invalid_save(fmt::format("system.dat too small ({} B)", len));
  SystemData d;
  d.version = load_le16(bytes.data());
  d.settings.assign(bytes.begin() + kSettingsStart, bytes.begin() + kBodyStart);
  const std::size_t n = global_count(d.version);
  // The earliest framing is the one with an empty middle, where the globals directly follow the
  // settings.
  const std::uint64_t earliest = kBodyStart + 4 * std::uint64_t{n};

  if (const auto framing = find_framing(bytes, d.version, earliest)) {
    const auto at = static_cast<std::size_t>(*framing);
    // The globals end where the framing starts. For version 15 at 3874 they begin at 3874 - 2048 =
    // 1826, which leaves 1826 - 818 = 1008 bytes for the middle.
    const std::size_t globals_at = at - 4 * n;
    d.middle.assign(bytes.begin() + kBodyStart, bytes.begin() + static_cast<std::ptrdiff_t>(globals_at));
    d.globals.resize(n);
    for (std::size_t i = 0; i < n; ++i) d.globals[i] = static_cast<std::int32_t>(load_le32(&bytes[globals_at + 4 * i]));
    // find_framing has already checked both lengths against the file size, so the slices below
    // need no further test.
    const std::size_t a = load_le32(&bytes[at]);
    const auto read_at = bytes.begin() + static_cast<std::ptrdiff_t>(at + 4);
    d.read_bits.assign(read_at, read_at + static_cast<std::ptrdiff_t>(a));
    d.seen_marks.assign(read_at + static_cast<std::ptrdiff_t>(a + 4), bytes.end());
    return d;
  }
  // Version 0 and versions from 15 on do not get this fallback and end in the error below.
  if (d.version >= 1 && d.version <= 14) {
    d.globals.assign(512, 0);
    d.legacy_tail.emplace(bytes.begin() + kBodyStart, bytes.end());
    return d;
  }
  return CoreError::invalid_save(
      fmt::format("system.dat (ver=0x{:04x}, {} B): could not locate trailing bitvectors", d.version, len));
}

std::vector<std::uint8_t> write_system_dat(const SystemData& d) {
  std::vector<std::uint8_t> out;
  // Below version 20, a vector that holds 1024 or more globals is still written with 1024. Missing
  // entries are written as 0 and surplus ones are left out.
  const std::size_t count = (d.version < 20 && d.globals.size() < 1024) ? 512 : 1024;
  out.reserve(kBodyStart + (d.legacy_tail ? d.legacy_tail->size()
                                          : d.middle.size() + 4 * count + 8 + d.read_bits.size() + d.seen_marks.size()));
  out.push_back(static_cast<std::uint8_t>(d.version));
  out.push_back(static_cast<std::uint8_t>(d.version >> 8));
  // Longer settings are cut and shorter ones padded by the resize below, so the body starts at 818
  // whatever the vector's size.
  const std::size_t kept = std::min(kSystemSettingsSize, d.settings.size());
  out.insert(out.end(), d.settings.begin(), d.settings.begin() + static_cast<std::ptrdiff_t>(kept));
  out.resize(kBodyStart, 0);
  // The kept block stands for the whole body, so the middle, globals and both vectors are not
  // written beside it.
  if (d.legacy_tail) {
    out.insert(out.end(), d.legacy_tail->begin(), d.legacy_tail->end());
    return out;
  }
  out.insert(out.end(), d.middle.begin(), d.middle.end());
  for (std::size_t i = 0; i < count; ++i) put_u32(out, static_cast<std::uint32_t>(i < d.globals.size() ? d.globals[i] : 0));
  put_u32(out, static_cast<std::uint32_t>(d.read_bits.size()));
  out.insert(out.end(), d.read_bits.begin(), d.read_bits.end());
  put_u32(out, static_cast<std::uint32_t>(d.seen_marks.size()));
  out.insert(out.end(), d.seen_marks.begin(), d.seen_marks.end());
  return out;
}

Result<std::optional<SystemData>> load_system_dat(const SaveFolder& folder) {
  QBR_ASSIGN(auto bytes, read_save_file(resolve_save_path(folder, "system.dat")));
  // No file is a normal outcome and gives an empty optional; a file that cannot be parsed gives an
  // error.
  if (!bytes) return std::optional<SystemData>{};
  QBR_ASSIGN(SystemData d, parse_system_dat(*bytes));
  return std::optional<SystemData>(std::move(d));
}

Status save_system_dat(SaveFolder& folder, const SystemData& data) {
  const std::vector<std::uint8_t> bytes = write_system_dat(data);
  return write_save_file(folder, resolve_save_path(folder, "system.dat"), bytes);
}

}  // namespace quibrel
