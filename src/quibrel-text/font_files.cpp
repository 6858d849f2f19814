/*
 * Reads font files whole, picks face names out of collections by bounds-checked parsing of raw
 * bytes, and opens faces in FreeType to probe or render them. The buffer from read_font_file can
 * go to load_rasterizer_face, which yields a RasterFace that answers character lookups and draws
 * coverage bitmaps. One process-wide mutex guards opening and closing of faces, while a mutex in
 * each RasterFace guards use of its face. FreeType reads the caller's buffer rather than a copy,
 * so the bytes must outlive the face.
 */
#include "quibrel-text/font_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include "quibrel-core/path.h"
#include "quibrel-core/rounding.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

// Largest glyph bitmap side the rasteriser draws; a glyph whose outline is bigger (a damaged or
// hostile font: a tiny file can hold an outline of 30,000 px at 60 px) keeps its advance and gets
// no bitmap, as the bitmap font's scaled glyphs do.
constexpr FT_Pos kMaxGlyphSide = 4096;

// Neither this nor be16 checks bounds: the caller must have shown that at + 3, or at + 1 for be16,
// lies inside b.
std::uint32_t be32(std::span<const std::uint8_t> b, std::uint64_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The name of one face of a collection, or none.
std::optional<std::string> face_name(std::span<const std::uint8_t> b, std::uint64_t dir) {
  // Offsets are held in 64 bits, so sums of 32-bit values from the file cannot wrap and slip past
  // the comparisons with n.
  const std::uint64_t n = b.size();
  if (dir + 6 > n) return std::nullopt;
  const std::uint32_t tables = be16(b, dir + 4);
  if (tables == 0) return std::nullopt;
  std::optional<std::uint64_t> rec;
  for (std::uint32_t k = 0; k < std::min<std::uint32_t>(tables, 64); ++k) {
    const std::uint64_t r = dir + 12 + 16ull * k;
    if (r + 16 > n) return std::nullopt;
    if (b[r] == 'n' && b[r + 1] == 'a' && b[r + 2] == 'm' && b[r + 3] == 'e') {
      rec = r;
      break;
    }
  }
  if (!rec) return std::nullopt;
  const std::uint64_t table = be32(b, *rec + 8);
  const std::uint64_t length = be32(b, *rec + 12);
  // Table offsets count from the start of the data, so dir is not added. The six-byte minimum
  // covers the header fields read next, at 2 and 4.
  if (table + length > n || length < 6) return std::nullopt;
  const std::uint32_t count = std::min<std::uint32_t>(be16(b, table + 2), 256);
  if (count == 0) return std::nullopt;
  const std::uint64_t storage = be16(b, table + 4);
  std::string kept;
  int kept_priority = 0;
  // Full name (id 4) beats PostScript name (6), which beats family name (1). Among records of
  // equal rank the first usable one stays, because only a higher priority replaces it.
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint64_t r = 6 + 12ull * j;
    if (r + 12 > length) return std::nullopt;
    const std::uint64_t at = table + r;
    const std::uint16_t platform = be16(b, at);
    const std::uint16_t name_id = be16(b, at + 6);
    const std::uint64_t len = be16(b, at + 8);
    const std::uint64_t off = be16(b, at + 10);
    // This check comes before the id filter, so a string outside the table in a record of any id
    // leaves the face without a name.
    if (storage + off + len > length) return std::nullopt;
    int priority = 0;
    if (name_id == 4) priority = 3;
    else if (name_id == 6) priority = 2;
    else if (name_id == 1) priority = 1;
    else continue;
    const auto str = b.subspan(table + storage + off, len);
    std::string text;
    if (platform == 0 || platform == 3) {
      // These platforms store big-endian UTF-16, so an odd byte count cannot be whole units and
      // the record is passed over.
      if (len % 2 != 0) continue;
      const std::vector<std::uint16_t> units = split_u16_records(str, 2);
      for (std::size_t u = 0; u < units.size(); ++u) {
        const std::uint16_t w = units[u];
        // A high surrogate followed by a low one forms one character: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD.
        if (w >= 0xD800 && w <= 0xDBFF && u + 1 < units.size() && units[u + 1] >= 0xDC00 && units[u + 1] <= 0xDFFF) {
          append_utf8_char(text, 0x10000 + ((static_cast<char32_t>(w) - 0xD800) << 10) + (units[u + 1] - 0xDC00));
          ++u;
        } else if (w >= 0xD800 && w <= 0xDFFF) {
          append_utf8_char(text, 0xFFFD);
        } else {
          append_utf8_char(text, w);
        }
      }
    } else if (platform == 1) {
      for (std::uint8_t c : str) append_utf8_char(text, c);
    } else {
      continue;
    }
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) continue;
    if (priority > kept_priority) {
      kept = std::string(trimmed);
      kept_priority = priority;
      if (priority == 3) break;
    }
  }
  if (kept_priority == 0) return std::nullopt;
  return kept;
}

// ---- FreeType -------------------------------------------------------------------------------

struct FtLibrary {
  std::mutex mu;  // face creation and destruction
  FT_Library lib = nullptr;
  FtLibrary() { FT_Init_FreeType(&lib); }
};
FtLibrary& ft() {
  static FtLibrary* library = new FtLibrary;  // lives for the process: cached faces outlive statics
  return *library;
}

// FT_Error_String returns null when FreeType was built without its error texts, so the number
// stands in for the words.
std::string ft_reason(FT_Error err) {
  const char* s = FT_Error_String(err);
  if (s) return s;
  return fmt::format("FreeType error {}", static_cast<int>(err));
}

Result<FT_Face> open_face(std::span<const std::uint8_t> bytes, std::uint32_t face_index) {
  // FreeType gives the bits above the low 16 another meaning (named instances of variable fonts),
  // so a larger index would not select a plain face.
  if (face_index > 0xFFFF) return CoreError::invalid_config("face index out of range");
  FtLibrary& l = ft();
  if (!l.lib) return CoreError::invalid_config("font library unavailable");
  FT_Face face = nullptr;
  FT_Error err;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    err = FT_New_Memory_Face(l.lib, bytes.data(), static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(face_index), &face);
  }
  if (err) return CoreError::invalid_config(ft_reason(err));
  return face;
}

void close_face(FT_Face face) {
  if (!face) return;
  std::lock_guard<std::mutex> lock(ft().mu);
  FT_Done_Face(face);
}

// With a null buffer and a length of zero, FreeType only reports the table's size and copies
// nothing. An empty table counts as absent.
bool has_table(FT_Face face, FT_ULong tag) {
  FT_ULong length = 0;
  return FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) == 0 && length > 0;
}

// Code points of the kept Unicode subtables with the glyph of the first subtable that maps them.
std::vector<std::pair<char32_t, std::uint16_t>> unicode_cmap(FT_Face face) {
  // The ordered map sorts the result by code point, and emplace leaves an existing entry alone,
  // which is how the first subtable wins.
  std::map<char32_t, std::uint16_t> map;
  // The walk selects each kept subtable in turn, so the active charmap is remembered and put back
  // at the end. load_rasterizer_face compares against it straight afterwards and would otherwise
  // see the last subtable walked.
  FT_CharMap saved = face->charmap;
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap cm = face->charmaps[i];
    const FT_Long format = FT_Get_CMap_Format(cm);
    if (format == 8 || format == 14 || format < 0) continue;
    const bool keep = cm->platform_id == 0 || (cm->platform_id == 3 && cm->encoding_id == 1) ||
                      (cm->platform_id == 3 && cm->encoding_id == 10 && (format == 12 || format == 13));
    if (!keep) continue;
    if (FT_Set_Charmap(face, cm) != 0) continue;
    FT_UInt glyph = 0;
    FT_ULong code = FT_Get_First_Char(face, &glyph);
    // FreeType marks the end of a charmap with glyph 0.
    while (glyph != 0) {
      if (code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && glyph <= 0xFFFF)
        map.emplace(static_cast<char32_t>(code), static_cast<std::uint16_t>(glyph));
      code = FT_Get_Next_Char(face, code, &glyph);
    }
  }
  if (saved) FT_Set_Charmap(face, saved);
  return {map.begin(), map.end()};
}

// The observer may only be touched while read_observer_mutex is held.
std::function<void(const std::string&)>& read_observer() {
  static std::function<void(const std::string&)> observer;
  return observer;
}
std::mutex& read_observer_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

namespace test_hooks {
void set_font_read_observer(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> lock(read_observer_mutex());
  read_observer() = std::move(observer);
}
}  // namespace test_hooks

// Takes the first two bytes of each chunk as a big-endian value and drops an incomplete last
// chunk: with chunk 4, the bytes 00 41 FF FF 00 42 give only 0x0041. Raising a smaller chunk to 2
// also keeps the loop moving when it is 0.
std::vector<std::uint16_t> split_u16_records(std::span<const std::uint8_t> bytes, std::size_t chunk) {
  std::vector<std::uint16_t> out;
  if (chunk < 2) chunk = 2;
  for (std::size_t at = 0; at + chunk <= bytes.size(); at += chunk)
    out.push_back(static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]));
  return out;
}

std::vector<TtcFace> parse_ttc_faces(std::span<const std::uint8_t> b) {
  std::vector<TtcFace> out;
  if (b.size() < 12 || b[0] != 't' || b[1] != 't' || b[2] != 'c' || b[3] != 'f') return out;
  // The claimed count is capped at 32, and slots limits it again to the offsets the data can hold:
  // 20 bytes leave room for two.
  const std::uint32_t count = std::min<std::uint32_t>(be32(b, 8), 32);
  const std::uint64_t slots = (b.size() - 12) / 4;
  for (std::uint32_t i = 0; i < count && i < slots; ++i) {
    const std::uint64_t dir = be32(b, 12 + 4ull * i);
    // A face without a readable name is left out, but the others keep their index in the
    // collection, so list positions and face indices can differ.
    if (auto name = face_name(b, dir)) out.push_back(TtcFace{i, std::move(*name)});
  }
  return out;
}

// Scores each named face by words in its name; data with no named faces, such as a single font,
// gives 0. Take "CJK JP Regular" at index 0 and "CJK SC Regular" at 2: with prefer_sc they score
// 10 and 10 + 50 - 2 = 58, so 2 wins; without it they score 40 and 8, so 0 wins.
std::uint32_t choose_collection_face(std::span<const std::uint8_t> bytes, bool prefer_sc) {
  const std::vector<TtcFace> faces = parse_ttc_faces(bytes);
  if (faces.empty()) return 0;
  std::int64_t best_score = 0;
  std::uint32_t best = 0;
  bool have = false;
  for (const TtcFace& f : faces) {
    const std::string n = ascii_lowercase(f.name);
    std::int64_t score = 0;
    for (std::string_view k : {"bold", "heavy", "black", "thin", "light", "ultralight", "semibold", "demibold",
                               "italic", "oblique", "mono"})
      if (contains(n, k)) {
        // The penalty is taken once however many words match, so "bold italic" costs 20, not 40.
        score = -20;
        break;
      }
    if (contains(n, "regular") || contains(n, "w3") || contains(n, "w4")) score += 10;
    if (prefer_sc) {
      bool sc = contains(n, " sc") || ends_with(n, "sc");
      for (std::string_view k : {"cjksc", "cjk sc", "hans", " gb", "gbk", "pingfang sc", "songti sc", "heiti sc"})
        sc = sc || contains(n, k);
      if (sc) score += 50;
    } else {
      bool jp = contains(n, " jp") || ends_with(n, "jp");
      for (std::string_view k : {"cjkjp", "cjk jp", "hiragino"}) jp = jp || contains(n, k);
      if (jp) score += 30;
    }
    score -= f.index;
    if (!have || score > best_score) {
      best_score = score;
      best = f.index;
      have = true;
    }
  }
  return best;
}

// Slant is tested first and hides weight and serif, so "Serif Bold Italic" gives 5. A name with
// none of the listed words gives 1.
std::uint8_t classify_font_style(std::string_view name) {
  const std::string n = ascii_lowercase(name);
  if (contains(n, "italic") || contains(n, "oblique")) return 5;
  bool serif = false;
  for (std::string_view k : {"mincho", "serif", "\xe6\x98\x8e\xe6\x9c\x9d", "song", "ume-pmo", "ume-tmo", "hiramin",
                             "minpron", "ryumin"})
    serif = serif || contains(n, k);
  bool bold = false;
  for (std::string_view k : {"bold", "w6", "w7", "w8", "heavy", "medium"}) bold = bold || contains(n, k);
  if (serif) return bold ? 4 : 3;
  return bold ? 2 : 1;
}

std::optional<std::string> ordinary_file_name(const std::string& path) {
  std::string_view p = path;
  const std::size_t slash = p.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  if (!is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

// The name comes from the path as written while stat follows links, so a link yields its own name
// with the size of its target.
std::optional<std::pair<std::string, std::uint64_t>> normalize_font_path(const std::string& path) {
  auto name = ordinary_file_name(path);
  if (!name) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(ascii_lowercase(*name), static_cast<std::uint64_t>(st.st_size));
}

// Up to 12,288 bytes the whole input is hashed; beyond that, 4,096 bytes each from the start, the
// middle and the end, which never overlap. The cost is therefore bounded for large fonts, and
// face_key adds the length to tell more files apart.
std::uint64_t sample_hash(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto feed = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      h ^= bytes[i];
      h *= 0x100000001b3ull;
    }
  };
  const std::size_t n = bytes.size();
  if (n <= 12288) {
    feed(0, n);
  } else {
    feed(0, 4096);
    feed(n / 2 - 2048, n / 2 + 2048);
    feed(n - 4096, n);
  }
  return h;
}

Result<FontBytes> read_font_file(const std::string& path) {
  {
    // The observer runs with the mutex held, so it must not itself read a font through this
    // function or replace the observer.
    std::lock_guard<std::mutex> lock(read_observer_mutex());
    if (read_observer()) read_observer()(path);
  }
  auto refuse = [&]() { return CoreError::io(fmt::format("{}: cannot be read", path)); };
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. The type and size are then
  // checked on the descriptor, so they describe the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxFontFileBytes) {
    ::close(fd);
    return refuse();
  }
  auto data = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A read may deliver less than asked or be interrupted by a signal, so the loop runs until the
  // size from fstat is reached. If the file shrank meanwhile, the buffer is cut to what arrived.
  while (got < data->size()) {
    const ssize_t r = ::read(fd, data->data() + got, data->size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return refuse();
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  data->resize(got);
  return FontBytes(std::move(data));
}

std::string canonical_font_path(const std::string& path) {
  // realpath allocates its result, hence the free. It fails for a path that does not exist, which
  // then comes back as given.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Works on the text alone: "/a//b/" becomes "/a/b", "/" stays "/", and "a/b" stays relative.
// Links, "." and ".." are not resolved.
std::string font_path_key(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  std::size_t pos = 0;
  bool first = true;
  const bool absolute = !path.empty() && path[0] == '/';
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) {
      if (!first || absolute) out.push_back('/');
      out.append(path.data() + pos, slash - pos);
      first = false;
    }
    pos = slash + 1;
  }
  if (out.empty() && absolute) out.push_back('/');
  return out;
}

bool font_paths_equal(std::string_view a, std::string_view b) { return font_path_key(a) == font_path_key(b); }

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The result holds only copied values, so the face can be closed before returning and the bytes
// need not outlive the call.
Result<FaceInfo> probe_font_face(std::span<const std::uint8_t> bytes, std::uint32_t face_index, bool with_cmap) {
  QBR_ASSIGN(FT_Face face, open_face(bytes, face_index));
  FaceInfo info;
  info.glyph_count = static_cast<std::uint32_t>(std::max<FT_Long>(face->num_glyphs, 0));
  info.has_cff = has_table(face, FT_MAKE_TAG('C', 'F', 'F', ' ')) || has_table(face, FT_MAKE_TAG('C', 'F', 'F', '2'));
  info.scalable = FT_IS_SCALABLE(face);
  info.has_cmap = face->num_charmaps > 0;
  if (with_cmap) info.unicode = unicode_cmap(face);
  close_face(face);
  return info;
}

// The destructor body runs before the members are destroyed, so the face is closed while bytes_
// still holds the memory it reads.
RasterFace::~RasterFace() { close_face(face_); }

std::uint16_t RasterFace::own_char_index(char32_t c) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!face_->charmap) return 0;
  const FT_UInt g = FT_Get_Char_Index(face_, c);
  return g <= 0xFFFF ? static_cast<std::uint16_t>(g) : 0;
}

// own_char_index takes mu_ itself, so this must not be called with mu_ held. The overrides are
// filled at load and only read afterwards, so they need no lock.
std::uint16_t RasterFace::glyph_index(char32_t c) const {
  std::uint16_t g;
  auto it = overrides_.find(c);
  if (it != overrides_.end()) g = it->second;
  else g = own_char_index(c);
  return g < glyph_count_ ? g : 0;
}

RasterGlyph RasterFace::render(std::uint16_t glyph, float size) const {
  RasterGlyph out;
  // The negated test also catches NaN, which size <= 0 would let through.
  if (!(size > 0)) size = 1;
  std::lock_guard<std::mutex> lock(mu_);
  // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel: 12.5 px becomes 800. The
  // upper limit is 10,000 px.
  const FT_F26Dot6 char_size = std::clamp<FT_F26Dot6>(round_sat<FT_F26Dot6>(static_cast<double>(size) * 64.0), 1, 10000 * 64);
  if (FT_Set_Char_Size(face_, 0, char_size, 72, 72) != 0) return out;
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
  FT_GlyphSlot slot = face_->glyph;
  // The linear advance is 16.16 fixed point. Setting it before the size checks is what lets an
  // oversized glyph keep it.
  out.advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox box{};
    FT_Outline_Get_CBox(&slot->outline, &box);
    // 26.6 pixel coordinates; the difference of two FT_Pos values can overflow only in theory.
    const std::int64_t w = (static_cast<std::int64_t>(box.xMax) - box.xMin) / 64;
    const std::int64_t h = (static_cast<std::int64_t>(box.yMax) - box.yMin) / 64;
    if (w > kMaxGlyphSide || h > kMaxGlyphSide) return out;
  }
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
  const FT_Bitmap& bm = slot->bitmap;
  // Rendering widens the box to whole pixels, which can add a pixel on each side, hence the
  // allowance of 2.
  if (bm.width > static_cast<unsigned>(kMaxGlyphSide) + 2 || bm.rows > static_cast<unsigned>(kMaxGlyphSide) + 2) {
    return out;
  }
  out.xmin = slot->bitmap_left;
  // With bitmap_top 10 and 14 rows, ymin is -4: the bitmap reaches four pixels below the baseline.
  out.ymin = slot->bitmap_top - static_cast<std::int32_t>(bm.rows);
  if (bm.width == 0 || bm.rows == 0 || !bm.buffer) return out;
  out.width = bm.width;
  out.height = bm.rows;
  out.coverage.resize(static_cast<std::size_t>(bm.width) * bm.rows);
  const int pitch = bm.pitch;
  for (unsigned r = 0; r < bm.rows; ++r) {
    // A negative pitch means the bottom row comes first in memory: with 3 rows and pitch -8, row 0
    // is read at offset 16.
    const unsigned char* row = pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(r) * pitch
                                          : bm.buffer + static_cast<std::ptrdiff_t>(bm.rows - 1 - r) * (-pitch);
    std::uint8_t* dst = out.coverage.data() + static_cast<std::size_t>(r) * bm.width;
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      // One bit per pixel, leftmost in the high bit: column 10 is byte 1, mask 0x20.
      for (unsigned c = 0; c < bm.width; ++c) dst[c] = (row[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
    } else {
      std::copy(row, row + bm.width, dst);
    }
  }
  return out;
}

Result<std::unique_ptr<RasterFace>> load_rasterizer_face(FontBytes bytes, std::uint32_t face_index,
                                                         std::string_view name) {
  static const std::vector<std::uint8_t> kEmpty;
  const std::vector<std::uint8_t>& data = bytes ? *bytes : kEmpty;
  auto opened = open_face(data, face_index);
  if (!opened) return CoreError::invalid_config(fmt::format("invalid font '{}': {}", name, opened.error().message()));
  FT_Face face = *opened;
  if (!FT_IS_SCALABLE(face)) {
    close_face(face);
    return CoreError::invalid_config(fmt::format("invalid font '{}': no scalable outlines", name));
  }
  std::unique_ptr<RasterFace> rf(new RasterFace());
  // From here rf owns the face and closes it on destruction. Moving the shared pointer leaves the
  // vector in place, so the address FreeType holds stays valid.
  rf->face_ = face;
  rf->bytes_ = std::move(bytes);
  rf->face_index_ = face_index;
  rf->glyph_count_ = static_cast<std::uint32_t>(std::max<FT_Long>(face->num_glyphs, 0));
  rf->units_per_em_ = face->units_per_EM;
  if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA)))
    rf->ascent_ = hhea->Ascender;
  rf->has_cff_ = has_table(face, FT_MAKE_TAG('C', 'F', 'F', ' ')) || has_table(face, FT_MAKE_TAG('C', 'F', 'F', '2'));
  for (const auto& [cp, glyph] : unicode_cmap(face)) {
    // Only disagreements are stored; glyph_index falls through to FreeType's own map for the rest.
    // No lock is needed, as no other thread can see this face yet.
    const FT_UInt own = face->charmap ? FT_Get_Char_Index(face, cp) : 0;
    if (own != glyph) rf->overrides_.emplace(cp, glyph);
  }
  return rf;
}

}  // namespace quibrel::text
