/*
 * Turns the access.dat bytes into a list of names with flags and back, and loads or saves that
 * list through the save folder helpers. Loading resolves the path, reads the bytes, unscrambles a
 * copy and cuts it into records; saving does the reverse and counts as a change of the folder. The
 * key and encoding used for reading have to be those used for writing.
 */
#include "quibrel-save/access_dat.h"

#include <fmt/format.h>

#include "quibrel-core/path.h"

namespace quibrel {

Result<std::vector<AccessEntry>> parse_access_dat(std::span<const std::uint8_t> bytes, TextEncoding encoding,
                                                  std::uint32_t key) {
  if (bytes.size() % kAccessRecordSize != 0) {
    return CoreError::invalid_save(
        fmt::format("access.dat length {} is not a multiple of {}", bytes.size(), kAccessRecordSize));
  }
  std::vector<std::uint8_t> plain(bytes.begin(), bytes.end());
  // Unscrambling has to precede the split into records: 33 is not a multiple of 4, so the second
  // record starts at offset 33, one byte into a scrambled word.
  descramble_words(plain, key);
  std::vector<AccessEntry> entries;
  entries.reserve(plain.size() / kAccessRecordSize);
  for (std::size_t at = 0; at < plain.size(); at += kAccessRecordSize) {
    const std::span<const std::uint8_t> record(plain.data() + at, kAccessRecordSize);
    entries.push_back({decode_text(record.first(kAccessNameSize), encoding), record[kAccessNameSize]});
  }
  return entries;
}

std::vector<std::uint8_t> write_access_dat(const std::vector<AccessEntry>& entries, TextEncoding encoding,
                                           std::uint32_t key) {
  // Zero-filled up front, so the bytes after a short name are already its padding.
  std::vector<std::uint8_t> out(entries.size() * kAccessRecordSize, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::vector<std::uint8_t> name = encode_text_for_field(entries[i].name, encoding, kAccessNameSize);
    std::uint8_t* record = out.data() + i * kAccessRecordSize;
    std::copy(name.begin(), name.end(), record);
    record[kAccessNameSize] = entries[i].flags;
  }
  scramble_words(out, key);
  return out;
}

void mark_access_name(std::vector<AccessEntry>& entries, std::string_view name, std::uint8_t flags) {
  for (AccessEntry& e : entries) {
    if (ascii_iequals(e.name, name)) {
      e.flags |= flags;
      return;
    }
  }
  // Reached only when no entry matched, so marking a name twice merges its flags instead of adding
  // a duplicate.
  entries.push_back({ascii_uppercase(name), flags});
}

Result<std::vector<AccessEntry>> load_access_dat(const SaveFolder& folder, std::uint32_t key) {
  QBR_ASSIGN(auto bytes, read_save_file(resolve_save_path(folder, "access.dat")));
  // An absent file gives an empty list, while a failed read has already returned its error above.
  if (!bytes) return std::vector<AccessEntry>{};
  return parse_access_dat(*bytes, folder.encoding, key);
}

Status save_access_dat(SaveFolder& folder, const std::vector<AccessEntry>& entries, std::uint32_t key) {
  const std::vector<std::uint8_t> bytes = write_access_dat(entries, folder.encoding, key);
  return write_save_file(folder, resolve_save_path(folder, "access.dat"), bytes);
}

}  // namespace quibrel
