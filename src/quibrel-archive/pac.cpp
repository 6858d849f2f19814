/*
 * Turns the leading bytes of an archive into a checked entry table. A caller first passes the head
 * to pac_table_size, loads that many bytes, then calls read_pac_table, which picks the reader for
 * the layout. The layouts differ in header size and in where the count sits, while read_records
 * parses the records of both. One bad record fails the whole table, so no partial table is
 * returned.
 */
#include "quibrel-archive/pac.h"

#include <fmt/format.h>

#include <cstring>

#include "quibrel-core/byte_order.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel {
namespace {

CoreError bad(std::string_view archive_name, std::string message) {
  return CoreError::invalid_archive(std::string(archive_name), std::move(message));
}

// The records shared by both layouts: `count` records of 40 bytes from `first`.
Result<PacTable> read_records(PacVersion version, std::span<const std::uint8_t> table, std::size_t first,
                              std::uint64_t count, std::uint64_t file_size, std::string_view archive_name) {
  // The sum is done in 64 bits, where even the largest 32-bit count times 40 fits. Three V1
  // records end at 2 + 3 * 40 = 122.
  const std::uint64_t end = first + count * kPacRecordSize;
  if (end > file_size) {
    return bad(archive_name, fmt::format("table of {} entries needs {} bytes, file has {}", count, end, file_size));
  }
  // The loop reads from `table`, which may be shorter than the file, so passing the file size test
  // is not enough.
  if (end > table.size()) {
    return bad(archive_name, fmt::format("table of {} entries needs {} bytes, {} given", count, end, table.size()));
  }
  PacTable out;
  out.version = version;
  out.entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* rec = table.data() + first + i * kPacRecordSize;
    // A name shorter than 32 bytes ends at its first NUL; one that fills the field has no
    // terminator, so the search must stop at the field's end.
    const void* nul = std::memchr(rec, 0, kPacNameSize);
    const std::size_t name_len =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - rec) : kPacNameSize;
    if (name_len == 0) return bad(archive_name, fmt::format("entry {} has an empty name", i));
    // Record layout: name in bytes 0-31, offset in 32-35, size in 36-39, both numbers
    // little-endian.
    const std::uint32_t offset = load_le32(rec + kPacNameSize);
    const std::uint32_t size = load_le32(rec + kPacNameSize + 4);
    // Widened before adding: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits and
    // pass. An empty entry exactly at the end of the file is accepted.
    if (std::uint64_t{offset} + size > file_size) {
      return bad(archive_name, fmt::format("entry {} (offset {}, size {}) ends past the file ({} bytes)", i, offset,
                                           size, file_size));
    }
    PacEntry e;
    e.name = decode_text(std::span<const std::uint8_t>(rec, name_len), TextEncoding::ShiftJis);
    e.offset = offset;
    e.size = size;
    out.entries.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::string_view pac_version_name(PacVersion v) noexcept { return v == PacVersion::V2 ? "V2" : "V1"; }

PacVersion detect_pac_version(std::span<const std::uint8_t> head) noexcept {
  // Fewer than four bytes also count as V1; the callers' header size tests then decide whether
  // that is enough.
  if (head.size() >= 4 && std::memcmp(head.data(), "PAC ", 4) == 0) return PacVersion::V2;
  return PacVersion::V1;
}

Result<std::size_t> pac_table_size(std::span<const std::uint8_t> head, std::uint64_t file_size,
                                   std::string_view archive_name) {
  std::uint64_t header = 0;
  std::uint64_t count = 0;
  if (detect_pac_version(head) == PacVersion::V2) {
    header = kPacV2HeaderSize;
    // `head` is just the slice that was read, so its length is tested apart from the file's.
    if (head.size() < header || file_size < header) return bad(archive_name, "truncated header");
    count = load_le32(head.data() + 8);
  } else {
    header = kPacV1HeaderSize;
    if (head.size() < header || file_size < header) return bad(archive_name, "truncated header");
    count = load_le16(head.data());
  }
  // For a V2 archive with 2 entries this is 12 + 2 * 40 = 92.
  const std::uint64_t end = header + count * kPacRecordSize;
  if (end > file_size) {
    return bad(archive_name, fmt::format("table of {} entries needs {} bytes, file has {}", count, end, file_size));
  }
  return static_cast<std::size_t>(end);
}

Result<PacTable> read_pac_v1_table(std::span<const std::uint8_t> table, std::uint64_t file_size,
                                   std::string_view archive_name) {
  if (table.size() < kPacV1HeaderSize || file_size < kPacV1HeaderSize) return bad(archive_name, "truncated header");
  return read_records(PacVersion::V1, table, kPacV1HeaderSize, load_le16(table.data()), file_size, archive_name);
}

Result<PacTable> read_pac_v2_table(std::span<const std::uint8_t> table, std::uint64_t file_size,
                                   std::string_view archive_name) {
  if (table.size() < kPacV2HeaderSize || file_size < kPacV2HeaderSize) return bad(archive_name, "truncated header");
  if (std::memcmp(table.data(), "PAC ", 4) != 0) return bad(archive_name, "missing \"PAC \" magic");
  return read_records(PacVersion::V2, table, kPacV2HeaderSize, load_le32(table.data() + 8), file_size, archive_name);
}

Result<PacTable> read_pac_table(std::span<const std::uint8_t> table, std::uint64_t file_size,
                                std::string_view archive_name) {
  if (detect_pac_version(table) == PacVersion::V2) return read_pac_v2_table(table, file_size, archive_name);
  return read_pac_v1_table(table, file_size, archive_name);
}

}  // namespace quibrel
