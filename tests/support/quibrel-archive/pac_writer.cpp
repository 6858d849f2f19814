/*
 * Builds a PAC archive in memory: a header, a table of fixed-size records, then the file contents.
 * The table is laid out first, and each record is filled in just before its file's bytes are
 * appended.
 */
#include "quibrel-archive/pac_writer.h"

#include <cstring>

#include "quibrel-core/text_encoding.h"

namespace quibrel::test {
namespace {
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

std::vector<std::uint8_t> to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::optional<std::vector<std::uint8_t>> write_pac(PacVersion version, const std::vector<PacFile>& files) {
  const std::size_t header = version == PacVersion::V2 ? kPacV2HeaderSize : kPacV1HeaderSize;
  if (version == PacVersion::V1 && files.size() > 0xFFFF) return std::nullopt;
  // The zero fill also supplies the padding and terminator after each name, since only the name's
  // own bytes are copied in.
  std::vector<std::uint8_t> out(header + files.size() * kPacRecordSize, 0);
  if (version == PacVersion::V2) {
    std::memcpy(out.data(), "PAC ", 4);
    put32(out, 8, static_cast<std::uint32_t>(files.size()));
  } else {
    // The count is stored low byte first: 258 files give the bytes 2, 1.
    out[0] = static_cast<std::uint8_t>(files.size());
    out[1] = static_cast<std::uint8_t>(files.size() >> 8);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto name = encode_text(files[i].name, TextEncoding::ShiftJis);
    // A name as long as the field is refused too, which leaves at least one zero byte after it.
    if (name.empty() || name.size() >= kPacNameSize) return std::nullopt;
    const std::size_t rec = header + i * kPacRecordSize;
    std::memcpy(out.data() + rec, name.data(), name.size());
    if (out.size() > 0xFFFFFFFFu) return std::nullopt;
    // The buffer's current size is exactly where this file's bytes will start, so the offset must
    // be recorded before the insert below.
    put32(out, rec + kPacNameSize, static_cast<std::uint32_t>(out.size()));
    put32(out, rec + kPacNameSize + 4, static_cast<std::uint32_t>(files[i].bytes.size()));
    out.insert(out.end(), files[i].bytes.begin(), files[i].bytes.end());
  }
  return out;
}

}  // namespace quibrel::test
