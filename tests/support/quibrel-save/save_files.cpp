/*
 * Builds save files as byte vectors and reads folders back for comparison. Two routes exist:
 * SampleSlot and the system.dat and access.dat helpers go through the product writers, while the
 * Raw structs and config.dat append each field by hand in file order. The raw route writes length
 * fields separately from the data they describe, so a test can make them disagree.
 */
#include "quibrel-save/save_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quibrel::test {

namespace {

void put32(Bytes& out, std::uint32_t v) {
  // Lowest byte first whatever the host order: 0x1234 becomes 34 12 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::optional<Bytes> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Steps with the error_code form, so a failure ends the loop instead of throwing; sorting then
  // removes the dependence on directory order.
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

FolderBytes folder_bytes(const std::filesystem::path& root) {
  FolderBytes out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) {
      // value() throws when a listed file can't be read, so such a file is not silently left out
      // of the snapshot.
      out[std::filesystem::relative(it->path(), root).string()] = read_file_bytes(it->path()).value();
    }
  }
  return out;
}

Bytes system_dat_bytes(const SystemData& data) { return write_system_dat(data); }

// The order of appends is the file layout and has to agree with framing_start(). With the defaults
// the first length field lies at 2 + 816 + 1008 + 4 * 512 = 3874.
Bytes RawSystemDat::build() const {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(version));
  out.push_back(static_cast<std::uint8_t>(version >> 8));
  out.insert(out.end(), 816, settings_fill);
  out.insert(out.end(), middle_size, middle_fill);
  for (std::size_t i = 0; i < global_count; ++i) put32(out, static_cast<std::uint32_t>(i + 1));
  // An override changes only this field; the bytes that follow are still all of read_bits.
  put32(out, read_length.value_or(static_cast<std::uint32_t>(read_bits.size())));
  out.insert(out.end(), read_bits.begin(), read_bits.end());
  put32(out, seen_length.value_or(static_cast<std::uint32_t>(seen_marks.size())));
  out.insert(out.end(), seen_marks.begin(), seen_marks.end());
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

Bytes access_dat_bytes(const std::vector<AccessEntry>& entries, TextEncoding encoding) {
  return write_access_dat(entries, encoding);
}

Bytes config_dat_bytes(const std::array<std::int32_t, 9>& values) {
  Bytes out;
  for (std::int32_t v : values) put32(out, static_cast<std::uint32_t>(v));
  return out;
}

// The fixed part is 548 bytes: two words, the 512-byte title and seven more words. Thumbnail,
// values, trailer and blob follow in that order.
Bytes RawSlot::build() const {
  Bytes out;
  put32(out, lock);
  put32(out, static_cast<std::uint32_t>(title_id));
  Bytes field = title;
  // Cuts a longer title as well as padding a shorter one, which keeps the later offsets fixed.
  field.resize(512, 0);
  out.insert(out.end(), field.begin(), field.end());
  put32(out, static_cast<std::uint32_t>(reserved_a));
  put32(out, static_cast<std::uint32_t>(reserved_b));
  put32(out, pc);
  put32(out, width);
  put32(out, height);
  put32(out, t());
  put32(out, static_cast<std::uint32_t>(flag));
  // The filler matches the length field, 48 bytes for a 4x3 picture. A given thumb is written
  // whole, even if its size differs from t().
  if (thumb.empty()) {
    out.insert(out.end(), t(), 0x5A);
  } else {
    out.insert(out.end(), thumb.begin(), thumb.end());
  }
  // When values is unset the block is absent altogether; when set, it takes 4096 bytes however
  // many values were given, and those past 1024 are dropped.
  if (values) {
    for (std::size_t i = 0; i < 1024; ++i) put32(out, static_cast<std::uint32_t>(i < values->size() ? (*values)[i] : 0));
  }
  if (trailer) {
    for (char c : std::string_view("TNQB")) out.push_back(static_cast<std::uint8_t>(c));
    put32(out, trailer_version);
    put32(out, trailer_length.value_or(static_cast<std::uint32_t>(trailer_json.size())));
    out.insert(out.end(), trailer_json.begin(), trailer_json.end());
  }
  out.insert(out.end(), blob.begin(), blob.end());
  return out;
}

SlotSave SampleSlot::record() const {
  SlotSave s;
  s.locked = locked;
  s.title = title;
  s.title_text_id = title_text_id;
  s.pc = pc;
  if (thumb_w != 0 && thumb_h != 0) {
    Bytes rgba;
    for (std::uint32_t i = 0; i < thumb_w * thumb_h; ++i) {
      // The cast wraps at 256: pixel 11 gets (187, 68, 11, 255), and pixel 16 has 272 reduced to
      // 16.
      const auto v = static_cast<std::uint8_t>(i * 17);
      rgba.insert(rgba.end(), {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i), 255});
    }
    (void)save_thumbnail(s, thumb_w, thumb_h, rgba);
  }
  s.local_vars.resize(kSlotValueCount);
  for (std::size_t i = 0; i < kSlotValueCount; ++i) s.local_vars[i] = static_cast<std::int32_t>(i * 3);
  // Without the trailer, engine_state is left as SlotSave sets it up, and saved_at_unix is not
  // used.
  if (trailer) {
    StructuredEngineState t;
    t.pc = pc;
    t.bgm_name = "bgm01";
    t.saved_at_unix = saved_at_unix;
    s.engine_state = t;
  }
  s.snapshot = blob;
  return s;
}

Bytes SampleSlot::bytes(TextEncoding encoding) const {
  auto written = write_slot_file(record(), encoding);
  // A refusal by the writer comes back as an empty vector, so the error itself is lost to the
  // caller.
  return written ? std::move(written).value() : Bytes{};
}

}  // namespace quibrel::test
