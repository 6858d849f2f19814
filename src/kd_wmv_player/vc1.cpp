/*
 * Parses the VC-1 headers that govern decoding: the sequence header, from WMV3 extradata or from
 * WVC1 start-code units, and then each picture header with its bitplanes and quantiser settings.
 * The resulting SequenceHeader decides which picture fields are present, and fields read earlier
 * decide which later ones follow, so the reads must stay in bitstream order even where a value is
 * dropped. Reads through the named helpers turn a short read into an error carrying the field's
 * name. decode_mquant later applies a picture's quantiser settings to single macroblocks.
 */
#include "kd_wmv_player/vc1.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace quibrel::wmv {

namespace {

WmvError truncated(std::string_view name) { return WmvError::invalid_data(fmt::format("truncated VC-1 {}", name)); }

}  // namespace

const char* profile_name(Vc1Profile p) {
  switch (p) {
    case Vc1Profile::Simple: return "Simple";
    case Vc1Profile::Main: return "Main";
    case Vc1Profile::Advanced: break;
  }
  return "Advanced";
}

const char* picture_type_name(PictureType t) {
  switch (t) {
    case PictureType::I: return "I";
    case PictureType::P: return "P";
    case PictureType::B: return "B";
    case PictureType::BI: return "BI";
    case PictureType::Skipped: break;
  }
  return "Skipped";
}

WmvResult<bool> read_bit_named(BitReader& r, std::string_view name) {
  const auto b = r.read_bit();
  if (!b) return truncated(name);
  return *b;
}

WmvResult<uint32_t> read_bits_named(BitReader& r, unsigned count, std::string_view name) {
  const auto v = r.read_bits(count);
  if (!v) return truncated(name);
  return *v;
}

// Reads one or two bits: 0 gives 0, 10 gives 1 and 11 gives 2.
WmvResult<uint32_t> read_decode012_named(BitReader& r, std::string_view name) {
  WMV_ASSIGN(bool first, read_bit_named(r, name));
  if (!first) return 0u;
  WMV_ASSIGN(bool second, read_bit_named(r, name));
  return second ? 2u : 1u;
}

// Counts the bits before stop_bit. At the maximum no stop bit is read: with stop_bit false and
// maximum 3, 110 gives 2 and 111 gives 3, both using three bits.
WmvResult<uint32_t> read_unary_named(BitReader& r, bool stop_bit, unsigned maximum, std::string_view name) {
  uint32_t n = 0;
  while (n < maximum) {
    WMV_ASSIGN(bool b, read_bit_named(r, name));
    if (b == stop_bit) break;
    ++n;
  }
  return n;
}

// ---- Sequence layer ----

WmvResult<SequenceHeader> parse_wmv3_sequence_header(std::span<const uint8_t> extradata) {
  // Four bytes hold the shortest form exactly, which is 32 bits with RES_SPRITE clear and
  // RES_FASTTX set. The longer forms rely on the named reads to report missing bits.
  if (extradata.size() < 4) return WmvError::invalid_data("VC-1 sequence header too short");
  SequenceHeader s;
  BitReader r(extradata);
  auto bit = [&](std::string_view name) { return read_bit_named(r, name); };
  auto bits = [&](unsigned n, std::string_view name) { return read_bits_named(r, n, name); };
  WMV_ASSIGN(uint32_t profile, bits(2, "PROFILE"));
  if (profile == 2) return WmvError::unsupported("WMV3 Complex profile is not supported by the native decoder");
  if (profile == 3) return WmvError::unsupported("VC-1 Advanced profile is not WMV3 Simple/Main syntax");
  s.profile = profile == 0 ? Vc1Profile::Simple : Vc1Profile::Main;
  WMV_ASSIGN(bool y411, bit("Y411"));
  if (y411) return WmvError::unsupported("VC-1 old interlaced Y411 mode is unsupported");
  WMV_ASSIGN(s.res_sprite, bit("RES_SPRITE"));
  WMV_ASSIGN(uint32_t frmrtq, bits(3, "FRMRTQ_POSTPROC"));
  WMV_TRY(bits(5, "BITRTQ_POSTPROC"));
  WMV_ASSIGN(s.loopfilter, bit("LOOPFILTER"));
  WMV_ASSIGN(s.res_x8, bit("RES_X8"));
  WMV_ASSIGN(s.multires, bit("MULTIRES"));
  WMV_ASSIGN(s.res_fasttx, bit("RES_FASTTX"));
  WMV_ASSIGN(s.fastuvmc, bit("FASTUVMC"));
  WMV_ASSIGN(s.extended_mv, bit("EXTENDED_MV"));
  WMV_ASSIGN(uint32_t dquant, bits(2, "DQUANT"));
  s.dquant = uint8_t(dquant);
  WMV_ASSIGN(s.vstransform, bit("VSTRANSFORM"));
  WMV_ASSIGN(bool transtab, bit("RES_TRANSTAB"));
  if (transtab) return WmvError::invalid_data("VC-1 reserved RES_TRANSTAB bit is set");
  WMV_ASSIGN(s.overlap, bit("OVERLAP"));
  WMV_ASSIGN(s.syncmarker, bit("SYNCMARKER"));
  WMV_ASSIGN(s.rangered, bit("RANGERED"));
  WMV_ASSIGN(uint32_t maxb, bits(3, "MAXBFRAMES"));
  s.maxbframes = uint8_t(maxb);
  WMV_ASSIGN(uint32_t quantizer, bits(2, "QUANTIZER"));
  s.quantizer = uint8_t(quantizer);
  WMV_ASSIGN(s.finterpflag, bit("FINTERPFLAG"));
  if (!s.res_sprite) {
    WMV_ASSIGN(s.res_rtm_flag, bit("RES_RTM_FLAG"));
  } else {
    WMV_TRY(bits(11, "SPRITE_WIDTH"));
    WMV_TRY(bits(11, "SPRITE_HEIGHT"));
    WMV_TRY(bits(5, "SPRITE_RATE"));
    WMV_TRY(bit("SPRITE_X8"));
    WMV_ASSIGN(bool sprite_dc, bit("SPRITE_DC"));
    if (sprite_dc) return WmvError::unsupported("VC-1 sprite DC coding is unsupported");
    WMV_TRY(bits(3, "SPRITE_SLICE"));
    s.res_rtm_flag = false;
  }
  // A clear RES_FASTTX adds 16 bits, which are consumed and dropped. Without sprite fields the
  // header is then 48 bits long.
  if (!s.res_fasttx) WMV_TRY(bits(16, "RES_FASTTX_PAYLOAD"));
  // Only codes 5 and 6 select a rate of their own, 24000/1001 and 24. Every other code falls back
  // to 30.
  if (frmrtq == 5) {
    s.frame_rate_num = 24000;
    s.frame_rate_den = 1001;
  } else if (frmrtq == 6) {
    s.frame_rate_num = 24;
    s.frame_rate_den = 1;
  } else {
    s.frame_rate_num = 30;
    s.frame_rate_den = 1;
  }
  return s;
}

std::optional<size_t> find_start_code(std::span<const uint8_t> data, size_t from) {
  // The size test comes first because data.size() - 4 would wrap for shorter input. Asking for
  // four bytes also lets a caller read the suffix byte at i + 3 without a further check.
  if (data.size() < 4 || from > data.size() - 4) return std::nullopt;
  for (size_t i = from; i + 4 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return std::nullopt;
}

std::vector<uint8_t> unescape_ebdu(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(data.size());
  if (data.size() <= 3) {
    out.assign(data.begin(), data.end());
    return out;
  }
  size_t i = 0;
  while (i < data.size()) {
    // Drops a 3 that follows two zero bytes and precedes a byte of at most 3: 00 00 03 01 becomes
    // 00 00 01. A 3 at the very end stays. The following byte is copied in the same step, so it is
    // not examined as an escape itself. The test looks at the input rather than at the output
    // built so far.
    if (data[i] == 3 && i >= 2 && data[i - 1] == 0 && data[i - 2] == 0 && i + 1 < data.size() &&
        data[i + 1] <= 3) {
      out.push_back(data[i + 1]);
      i += 2;
      continue;
    }
    out.push_back(data[i]);
    ++i;
  }
  return out;
}

// Updates s in place, replacing settings such as loopfilter, dquant and quantizer. The HRD bucket
// count must already be there from the sequence header, or the wrong number of bits is skipped and
// all later fields shift. An error part way leaves the fields read so far changed.
WmvStatus parse_entry_point(SequenceHeader& s, std::span<const uint8_t> data) {
  BitReader r(data);
  auto bit = [&](std::string_view name) { return read_bit_named(r, name); };
  auto bits = [&](unsigned n, std::string_view name) { return read_bits_named(r, n, name); };
  WMV_ASSIGN(s.broken_link, bit("BROKEN_LINK"));
  WMV_ASSIGN(s.closed_entry, bit("CLOSED_ENTRY"));
  WMV_ASSIGN(s.panscan_flag, bit("PANSCAN_FLAG"));
  WMV_ASSIGN(s.refdist_flag, bit("REFDIST_FLAG"));
  WMV_ASSIGN(s.loopfilter, bit("LOOPFILTER"));
  WMV_ASSIGN(s.fastuvmc, bit("FASTUVMC"));
  WMV_ASSIGN(s.extended_mv, bit("EXTENDED_MV"));
  WMV_ASSIGN(uint32_t dquant, bits(2, "DQUANT"));
  s.dquant = uint8_t(dquant);
  WMV_ASSIGN(s.vstransform, bit("VSTRANSFORM"));
  WMV_ASSIGN(s.overlap, bit("OVERLAP"));
  WMV_ASSIGN(uint32_t quantizer, bits(2, "QUANTIZER"));
  s.quantizer = uint8_t(quantizer);
  for (unsigned i = 0; i < s.hrd_num_leaky_buckets; ++i) WMV_TRY(bits(8, "HRD_FULL"));
  WMV_ASSIGN(bool coded_size, bit("CODED_SIZE_FLAG"));
  if (coded_size) {
    WMV_ASSIGN(uint32_t w, bits(12, "CODED_WIDTH"));
    WMV_ASSIGN(uint32_t h, bits(12, "CODED_HEIGHT"));
    // Sizes are coded in steps of two: 959 gives 1920, and the 12 bits span 2 to 8192. Without the
    // flag the size already in s stays.
    s.coded_width = 2 * w + 2;
    s.coded_height = 2 * h + 2;
  }
  if (s.extended_mv) {
    WMV_ASSIGN(s.extended_dmv, bit("EXTENDED_DMV"));
  } else {
    // Cleared explicitly, as are the range maps below, so that an entry point without these fields
    // does not inherit values from an earlier one.
    s.extended_dmv = false;
  }
  WMV_ASSIGN(bool mapy, bit("RANGE_MAPY_FLAG"));
  if (mapy) {
    WMV_ASSIGN(uint32_t v, bits(3, "RANGE_MAPY"));
    s.range_mapy = uint8_t(v);
  } else {
    s.range_mapy.reset();
  }
  WMV_ASSIGN(bool mapuv, bit("RANGE_MAPUV_FLAG"));
  if (mapuv) {
    WMV_ASSIGN(uint32_t v, bits(3, "RANGE_MAPUV"));
    s.range_mapuv = uint8_t(v);
  } else {
    s.range_mapuv.reset();
  }
  return {};
}

namespace {

WmvStatus parse_advanced_sequence(SequenceHeader& s, std::span<const uint8_t> data) {
  BitReader r(data);
  auto bit = [&](std::string_view name) { return read_bit_named(r, name); };
  auto bits = [&](unsigned n, std::string_view name) { return read_bits_named(r, n, name); };
  WMV_ASSIGN(uint32_t profile, bits(2, "PROFILE"));
  if (profile < 2) {
    return WmvError::invalid_data(fmt::format("WVC1 sequence header is not Advanced Profile: {}",
                                              profile_name(Vc1Profile(profile))));
  }
  if (profile == 2) return WmvError::unsupported("WVC1 Complex profile is unsupported");
  WMV_ASSIGN(uint32_t level, bits(3, "LEVEL"));
  if (level >= 5) return WmvError::invalid_data(fmt::format("VC-1 Advanced reserved LEVEL {}", level));
  s.level = uint8_t(level);
  WMV_ASSIGN(uint32_t chroma, bits(2, "COLORDIFF_FORMAT"));
  if (chroma != 1) {
    return WmvError::unsupported(fmt::format("VC-1 Advanced chroma format {} (only 4:2:0 is supported)", chroma));
  }
  WMV_TRY(bits(3, "FRMRTQ_POSTPROC"));
  WMV_TRY(bits(5, "BITRTQ_POSTPROC"));
  WMV_ASSIGN(s.postprocflag, bit("POSTPROCFLAG"));
  WMV_ASSIGN(uint32_t mw, bits(12, "MAX_CODED_WIDTH"));
  WMV_ASSIGN(uint32_t mh, bits(12, "MAX_CODED_HEIGHT"));
  s.coded_width = 2 * mw + 2;
  s.coded_height = 2 * mh + 2;
  WMV_ASSIGN(s.pulldown, bit("PULLDOWN"));
  WMV_ASSIGN(s.interlace, bit("INTERLACE"));
  WMV_ASSIGN(s.tfcntrflag, bit("TFCNTRFLAG"));
  WMV_ASSIGN(s.finterpflag, bit("FINTERPFLAG"));
  WMV_TRY(bit("ADV_RESERVED"));
  WMV_ASSIGN(bool psf, bit("PSF"));
  if (psf) return WmvError::unsupported("VC-1 Progressive Segmented Frame mode is unsupported");
  WMV_ASSIGN(bool display_ext, bit("DISPLAY_EXT"));
  // Values for a header without display information: the display size equals the coded size, and
  // the rate 0/1 means that none was given. The rate also stays 0/1 when a rate code lies outside
  // the table.
  s.display_width = s.coded_width;
  s.display_height = s.coded_height;
  s.frame_rate_num = 0;
  s.frame_rate_den = 1;
  if (display_ext) {
    WMV_ASSIGN(uint32_t dw, bits(14, "DISP_HORIZ_SIZE"));
    WMV_ASSIGN(uint32_t dh, bits(14, "DISP_VERT_SIZE"));
    s.display_width = dw + 1;
    s.display_height = dh + 1;
    WMV_ASSIGN(bool ar_flag, bit("ASPECT_RATIO_FLAG"));
    if (ar_flag) {
      WMV_ASSIGN(uint32_t ar, bits(4, "ASPECT_RATIO"));
      if (ar == 15) {
        WMV_TRY(bits(8, "ASPECT_HORIZ_SIZE"));
        WMV_TRY(bits(8, "ASPECT_VERT_SIZE"));
      }
    }
    WMV_ASSIGN(bool fr_flag, bit("FRAMERATE_FLAG"));
    if (fr_flag) {
      WMV_ASSIGN(bool ind, bit("FRAMERATEIND"));
      if (ind) {
        WMV_ASSIGN(uint32_t exp, bits(16, "FRAMERATEEXP"));
        // The rate is coded in steps of 1/32 frame per second, so 799 gives 800/32 = 25.
        s.frame_rate_num = exp + 1;
        s.frame_rate_den = 32;
      } else {
        WMV_ASSIGN(uint32_t nr, bits(8, "FRAMERATENR"));
        WMV_ASSIGN(uint32_t dr, bits(4, "FRAMERATEDR"));
        static constexpr uint32_t kNr[8] = {0, 24, 25, 30, 50, 60, 48, 72};
        if (nr >= 1 && nr <= 7 && (dr == 1 || dr == 2)) {
          // Code 3 with divisor code 2 gives 30000/1001, about 29.97 frames per second.
          s.frame_rate_num = kNr[nr] * 1000;
          s.frame_rate_den = dr == 1 ? 1000 : 1001;
        }
      }
    }
    WMV_ASSIGN(bool color_flag, bit("COLOR_FORMAT_FLAG"));
    if (color_flag) {
      WMV_TRY(bits(8, "COLOR_PRIM"));
      WMV_TRY(bits(8, "TRANSFER_CHAR"));
      WMV_TRY(bits(8, "MATRIX_COEF"));
    }
  }
  WMV_ASSIGN(bool hrd, bit("HRD_PARAM_FLAG"));
  s.hrd_num_leaky_buckets = 0;
  if (hrd) {
    WMV_ASSIGN(uint32_t n, bits(5, "HRD_NUM_LEAKY_BUCKETS"));
    // The bucket count is kept while the rates and sizes are dropped, because parse_entry_point
    // must skip eight bits for each bucket.
    s.hrd_num_leaky_buckets = uint8_t(n);
    WMV_TRY(bits(4, "BIT_RATE_EXPONENT"));
    WMV_TRY(bits(4, "BUFFER_SIZE_EXPONENT"));
    for (uint32_t i = 0; i < n; ++i) {
      WMV_TRY(bits(16, "HRD_RATE"));
      WMV_TRY(bits(16, "HRD_BUFFER"));
    }
  }
  return {};
}

}  // namespace

// Cuts the extradata at its start codes and keeps the payloads with suffix 0x0F (sequence) and
// 0x0E (entry point). A later unit of the same kind replaces an earlier one, empty units are
// ignored, and the two kinds may come in either order. Both must be present.
WmvResult<SequenceHeader> parse_wvc1_extradata(std::span<const uint8_t> extradata) {
  std::optional<std::vector<uint8_t>> seq_unit, entry_unit;
  auto sc = find_start_code(extradata, 0);
  while (sc) {
    const size_t start = *sc + 4;
    const uint8_t suffix = extradata[*sc + 3];
    auto next = find_start_code(extradata, start);
    const size_t end = next ? *next : extradata.size();
    if (end > start) {
      const auto unit = extradata.subspan(start, end - start);
      // Escapes are removed only after the unit has been cut out. Doing it earlier could create
      // byte runs that look like start codes.
      if (suffix == 0x0F) seq_unit = unescape_ebdu(unit);
      if (suffix == 0x0E) entry_unit = unescape_ebdu(unit);
    }
    sc = next;
  }
  if (!seq_unit) return WmvError::invalid_data("WVC1 extradata has no VC-1 sequence header");
  if (!entry_unit) return WmvError::invalid_data("WVC1 extradata has no VC-1 entry point");
  SequenceHeader s;
  WMV_TRY(parse_advanced_sequence(s, *seq_unit));
  // The Advanced syntax read here has no field for these three, so they are set by hand. The entry
  // point is parsed last because it depends on the sequence header's bucket count.
  s.maxbframes = 7;
  s.profile = Vc1Profile::Advanced;
  s.res_rtm_flag = true;
  WMV_TRY(parse_entry_point(s, *entry_unit));
  return s;
}

// ---- Bitplanes ----

namespace {

// Parallel arrays in the form read_table_vlc takes. The position of a code is the decoded value.
struct CodeList {
  std::vector<uint16_t> codes;
  std::vector<uint8_t> lengths;
};

CodeList make_list(std::span<const tables::Code> rows) {
  CodeList l;
  for (const auto& c : rows) {
    l.codes.push_back(uint16_t(c.code));
    l.lengths.push_back(c.length);
  }
  return l;
}

const CodeList& imode_list() {
  static const CodeList l = make_list(tables::kImode);
  return l;
}
const CodeList& norm2_list() {
  static const CodeList l = make_list(tables::kNorm2);
  return l;
}

// Norm-6 tile look-up: a flat table over 13 peeked bits gives the same first match as the
// listed search because the code is prefix-free.
struct Norm6Lut {
  std::array<int8_t, 8192> index;
  std::array<uint8_t, 8192> length;
  Norm6Lut() {
    index.fill(-1);
    length.fill(0);
    for (size_t i = 0; i < 64; ++i) {
      const auto& c = tables::kNorm6[i];
      // Every 13-bit number that starts with the code gets its entry, so a code of length 4 fills
      // 512 slots. Slots left at -1 belong to no code.
      const uint32_t n = 1u << (13 - c.length);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = (c.code << (13 - c.length)) + k;
        if (index[at] < 0) {
          index[at] = int8_t(i);
          length[at] = c.length;
        }
      }
    }
  }
};

std::optional<size_t> read_norm6(BitReader& r) {
  static const Norm6Lut lut;
  const uint32_t v = r.peek(13);
  // An unknown code consumes nothing. A match consumes only the code's own length, not the 13 bits
  // peeked.
  if (lut.index[v] < 0) return std::nullopt;
  r.skip(lut.length[v]);
  return size_t(lut.index[v]);
}

}  // namespace

// Returns the row index of the matching code, trying short lengths first, and moves the reader
// only on a match. Rows of length 0 can never match, since the search starts at length 1.
std::optional<size_t> read_table_vlc(BitReader& r, std::span<const uint16_t> codes, std::span<const uint8_t> lengths) {
  const size_t n = std::min(codes.size(), lengths.size());
  unsigned longest = 0;
  for (size_t i = 0; i < lengths.size(); ++i) longest = std::max<unsigned>(longest, lengths[i]);
  if (longest == 0) return std::nullopt;
  for (unsigned len = 1; len <= longest; ++len) {
    const uint32_t v = r.peek(len);
    for (size_t i = 0; i < n; ++i) {
      if (lengths[i] == len && codes[i] == v) {
        r.skip(len);
        return i;
      }
    }
  }
  return std::nullopt;
}

// Each row starts with a flag: 0 clears the whole row for one bit, 1 is followed by one bit per
// column. first_column lets the norm-6 modes fill only the part of a row that their tiles and
// column skip leave over. False means the data ran out, with the plane partly written.
bool decode_rowskip(BitReader& r, uint8_t* plane, uint32_t first_column, uint32_t columns, uint32_t rows,
                    uint32_t stride) {
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = plane + size_t(y) * stride + first_column;
    const auto skip = r.read_bit();
    if (!skip) return false;
    if (*skip) {
      for (uint32_t x = 0; x < columns; ++x) {
        const auto b = r.read_bit();
        if (!b) return false;
        row[x] = *b;
      }
    } else {
      for (uint32_t x = 0; x < columns; ++x) row[x] = 0;
    }
  }
  return true;
}

bool decode_colskip(BitReader& r, uint8_t* plane, uint32_t columns, uint32_t rows, uint32_t stride) {
  for (uint32_t x = 0; x < columns; ++x) {
    const auto skip = r.read_bit();
    if (!skip) return false;
    for (uint32_t y = 0; y < rows; ++y) {
      uint8_t v = 0;
      if (*skip) {
        const auto b = r.read_bit();
        if (!b) return false;
        v = *b;
      }
      plane[size_t(y) * stride + x] = v;
    }
  }
  return true;
}

// Reads the invert bit, the mode and then the values, one byte of 0 or 1 per macroblock in raster
// order. Modes 2 and 4 use the coding of modes 1 and 3 and then undo a prediction from
// neighbouring values. Nullopt covers exhausted data, an unknown code and a plane too large to
// count in 32 bits.
std::optional<Bitplane> decode_bitplane(BitReader& r, uint32_t w, uint32_t h) {
  const uint64_t count = uint64_t(w) * h;
  if (count > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  const auto invert_bit = r.read_bit();
  if (!invert_bit) return std::nullopt;
  const uint8_t invert = *invert_bit;
  const auto mode = read_table_vlc(r, imode_list().codes, imode_list().lengths);
  if (!mode) return std::nullopt;
  Bitplane bp;
  // A raw plane carries no values here and the invert bit is not kept, so users must test raw
  // before indexing values.
  if (*mode == 0) {
    bp.raw = true;
    return bp;
  }
  // Data left is never smaller than the plane's own signalled bits; refuse planes that cannot be
  // coded in the data at all before allocating them (each value needs at least 1/6 bit... but
  // row/column skip can code a whole zero row in one bit, so only the trivial bound applies).
  bp.values.assign(size_t(count), 0);
  uint8_t* p = bp.values.data();
  switch (*mode) {
    case 1:
    case 2: {
      size_t i = 0;
      // An odd count codes the first value alone so that the rest form pairs: 5 values are one bit
      // and two pairs.
      if (count % 2 == 1) {
        const auto b = r.read_bit();
        if (!b) return std::nullopt;
        p[0] = *b;
        i = 1;
      }
      for (; i < count; i += 2) {
        const auto pair = read_table_vlc(r, norm2_list().codes, norm2_list().lengths);
        if (!pair) return std::nullopt;
        // The low bit is the first value of the pair, so index 2 gives 0 and then 1.
        p[i] = *pair & 1;
        p[i + 1] = (*pair >> 1) & 1;
      }
      break;
    }
    case 3:
    case 4: {
      // Tiles are 2 wide by 3 high when only the height divides by 3, otherwise 3 wide by 2 high.
      // Leftovers lie at the left and top and are coded after all tiles. For w = 11 and h = 9,
      // tiles start at column 1 and column 0 follows by column skip.
      if (h % 3 == 0 && w % 3 != 0) {
        for (uint32_t y = 0; y + 3 <= h; y += 3) {
          for (uint32_t x = w % 2; x + 2 <= w; x += 2) {
            const auto t = read_norm6(r);
            if (!t) return std::nullopt;
            for (int k = 0; k < 6; ++k) p[size_t(y + k / 2) * w + x + k % 2] = (*t >> k) & 1;
          }
        }
        if (w % 2 == 1 && !decode_colskip(r, p, 1, h, w)) return std::nullopt;
      } else {
        // For w = 11 and h = 5, tiles cover columns 2 to 10 of rows 1 to 4. Column skip then fills
        // columns 0 and 1 over the full height, and row skip fills the rest of row 0.
        for (uint32_t y = h % 2; y + 2 <= h; y += 2) {
          for (uint32_t x = w % 3; x + 3 <= w; x += 3) {
            const auto t = read_norm6(r);
            if (!t) return std::nullopt;
            // Bit k goes to row k / 3 and column k % 3 of the tile, so bit 5 is its lower right
            // corner.
            for (int k = 0; k < 6; ++k) p[size_t(y + k / 3) * w + x + k % 3] = (*t >> k) & 1;
          }
        }
        if (w % 3 != 0 && !decode_colskip(r, p, w % 3, h, w)) return std::nullopt;
        // With w below 3 the column skip has already filled the whole plane, so no row flag is
        // coded and none may be read.
        if (h % 2 == 1 && w > w % 3 && !decode_rowskip(r, p, w % 3, w - w % 3, 1, w)) return std::nullopt;
      }
      break;
    }
    case 5:
      if (!decode_rowskip(r, p, 0, w, h, w)) return std::nullopt;
      break;
    default:
      if (!decode_colskip(r, p, w, h, w)) return std::nullopt;
      break;
  }
  // Works in place in raster order, because each value needs its left and upper neighbours already
  // restored. The invert bit is not a final flip here: it predicts the first value and those whose
  // neighbours differ. With invert 1, left 0 and above 1, a coded 0 becomes 1.
  if (*mode == 2 || *mode == 4) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t& v = p[size_t(y) * w + x];
        if (x == 0 && y == 0) {
          v ^= invert;
        } else if (y == 0) {
          v ^= p[x - 1];
        } else if (x == 0) {
          v ^= p[size_t(y - 1) * w];
        } else {
          const uint8_t left = p[size_t(y) * w + x - 1];
          const uint8_t above = p[size_t(y - 1) * w + x];
          v ^= left == above ? left : invert;
        }
      }
    }
  } else if (invert) {
    for (auto& v : bp.values) v ^= 1;
  }
  return bp;
}

// Reads how the quantiser varies within a picture. A dquant of 2 has no frame flag or profile and
// goes straight to PQDIFF.
WmvResult<VopDquant> parse_vopdquant(BitReader& r, uint8_t dquant, uint32_t pquant) {
  VopDquant q;
  if (dquant != 2) {
    WMV_ASSIGN(q.dquantfrm, read_bit_named(r, "DQUANTFRM"));
    if (!q.dquantfrm) return VopDquant{};
    WMV_ASSIGN(uint32_t prof, read_bits_named(r, 2, "DQPROFILE"));
    q.dqprofile = uint8_t(prof);
    if (prof == 1 || prof == 2) {
      WMV_ASSIGN(uint32_t edge, read_bits_named(r, 2, "DQSBEDGE"));
      q.dqsbedge = uint8_t(edge);
    } else if (prof == 3) {
      WMV_ASSIGN(q.dqbilevel, read_bit_named(r, "DQBILEVEL"));
      // Without the two-level choice each macroblock codes its own quantiser, which decode_mquant
      // reads, so no alternative value follows here.
      if (!q.dqbilevel) return q;
    }
  }
  WMV_ASSIGN(uint32_t pqdiff, read_bits_named(r, 3, "PQDIFF"));
  if (pqdiff == 7) {
    WMV_ASSIGN(uint32_t abspq, read_bits_named(r, 5, "ABSPQ"));
    q.altpquant = uint8_t(abspq);
  } else {
    // The added 1 keeps a difference of 0 from repeating pquant: pquant 10 with PQDIFF 2 gives 13.
    // PQDIFF 7 is the escape to an absolute value.
    q.altpquant = uint8_t(pquant + pqdiff + 1);
  }
  return q;
}

// Returns the picture quantiser as a positive number and an alternative one as a negative number,
// so the sign shows which it is and the magnitude is the quantiser. Only profile 3 reads bits
// here; the edge profiles decide from the macroblock's position.
WmvResult<int32_t> decode_mquant(BitReader& r, const VopDquant& vq, uint32_t pquant, uint32_t mb_x, uint32_t mb_y,
                                 uint32_t mb_width, uint32_t mb_height) {
  if (!vq.dquantfrm) return int32_t(pquant);
  int32_t q = int32_t(pquant);
  if (vq.dqprofile == 3) {
    if (vq.dqbilevel) {
      const auto b = r.read_bit();
      if (!b) return WmvError::invalid_data("truncated WMV3 DQBILEVEL macroblock bit");
      q = *b ? -int32_t(vq.altpquant) : int32_t(pquant);
    } else {
      const auto d = r.read_bits(3);
      if (!d) return WmvError::invalid_data("truncated WMV3 MQDIFF");
      if (*d == 7) {
        const auto a = r.read_bits(5);
        if (!a) return WmvError::invalid_data("truncated WMV3 MQUANT");
        q = -int32_t(*a);
      } else {
        // The sign is negative even for a difference of 0: pquant 8 then gives -8, not 8.
        q = -int32_t(pquant + *d);
      }
    }
  } else {
    unsigned edges = 15;
    if (vq.dqprofile == 2) edges = 1u << vq.dqsbedge;
    // Bits 1, 2, 4 and 8 stand for the left, top, right and bottom edge. Profile 1 picks two
    // adjoining edges: 0 gives 3 (left and top), 2 gives 12 (right and bottom), and 3 wraps round
    // to 9 (bottom and left). Profile 2 picks one edge, and the remaining case keeps all four.
    if (vq.dqprofile == 1) edges = vq.dqsbedge == 3 ? 9u : (3u << vq.dqsbedge);
    const bool on = ((edges & 1) && mb_x == 0) || ((edges & 2) && mb_y == 0) ||
                    ((edges & 4) && mb_x + 1 == mb_width) || ((edges & 8) && mb_y + 1 == mb_height);
    q = on ? -int32_t(vq.altpquant) : int32_t(pquant);
  }
  // Keeps the magnitude within 1 to 31 for later table and step calculations. A pquant of 30 with
  // a difference of 5 gives -35 and so ends as 1.
  if (q == 0 || q < -31 || q > 31) q = 1;
  return q;
}

// ---- Picture header ----

namespace {

// Indexes 0 to 6 take three bits; 7 adds a four-bit extension and reaches 7 to 22. Index 22
// changes the picture type from B to BI, so callers must test for intra pictures only after this
// call.
WmvStatus read_bfraction(BitReader& r, PictureHeader& h) {
  WMV_ASSIGN(uint32_t v, read_bits_named(r, 3, "BFRACTION"));
  uint32_t index = v;
  if (v == 7) {
    WMV_ASSIGN(uint32_t ext, read_bits_named(r, 4, "BFRACTION_EXT"));
    index = 7 + ext;
  }
  if (index == 21) return WmvError::invalid_data("invalid VC-1 BFRACTION");
  h.bfraction_index = uint8_t(index);
  if (index == 22) {
    h.ptype = PictureType::BI;
    h.bfraction_num = 0;
    h.bfraction_den = 1;
  } else {
    h.bfraction_num = tables::kBfractionNumerator[index];
    h.bfraction_den = tables::kBfractionDenominator[index];
  }
  return {};
}

WmvStatus read_quantiser(BitReader& r, const SequenceHeader& s, PictureHeader& h) {
  WMV_ASSIGN(uint32_t pqindex, read_bits_named(r, 5, "PQINDEX"));
  if (pqindex == 0) return WmvError::invalid_data("VC-1 PQINDEX is zero");
  h.pqindex = uint8_t(pqindex);
  if (s.quantizer == 0) {
    static constexpr uint8_t kImplicit[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  6,  7,  8,  9,  10, 11, 12,
                                              13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};
    // The implicit table reuses quantisers: indexes 6 and 9 both give 6. pquantizer, set below,
    // tells them apart, being true up to index 8 and false from 9 on.
    h.pquant = kImplicit[pqindex];
  } else {
    h.pquant = uint8_t(pqindex);
  }
  h.halfqp = false;
  if (pqindex <= 8) {
    WMV_ASSIGN(h.halfqp, read_bit_named(r, "HALFQP"));
  }
  switch (s.quantizer) {
    case 0: h.pquantizer = pqindex <= 8; break;
    case 1: {
      WMV_ASSIGN(h.pquantizer, read_bit_named(r, "PQUANTIZER"));
      break;
    }
    case 2: h.pquantizer = false; break;
    default: h.pquantizer = true; break;
  }
  return {};
}

WmvStatus read_mvrange(BitReader& r, PictureHeader& h) {
  WMV_ASSIGN(uint32_t v, read_unary_named(r, false, 3, "MVRANGE"));
  h.mvrange = uint8_t(v);
  return {};
}

// Success may also store a raw plane, which has no values. Only a failed decode gives the error
// text.
WmvStatus read_plane(BitReader& r, uint32_t w, uint32_t hgt, std::optional<Bitplane>& out, const char* text) {
  auto bp = decode_bitplane(r, w, hgt);
  if (!bp) return WmvError::invalid_data(text);
  out = std::move(*bp);
  return {};
}

WmvStatus read_transform_fields(BitReader& r, const SequenceHeader& s, PictureHeader& h) {
  // Without VSTRANSFORM no bits are read, and these values stand for one transform type, code 0,
  // for the whole picture.
  h.ttmbf = true;
  h.ttfrm = 0;
  if (!s.vstransform) return {};
  WMV_ASSIGN(h.ttmbf, read_bit_named(r, "TTMBF"));
  if (h.ttmbf) {
    WMV_ASSIGN(uint32_t tt, read_bits_named(r, 2, "TTFRM"));
    static constexpr uint8_t kCodes[4] = {0, 3, 6, 7};
    h.ttfrm = kCodes[tt];
  }
  return {};
}

// Must run after read_quantiser, since PQDIFF is relative to h.pquant.
WmvStatus read_vopdquant(BitReader& r, const SequenceHeader& s, PictureHeader& h) {
  if (s.dquant == 0) return {};
  WMV_ASSIGN(h.vopdquant, parse_vopdquant(r, s.dquant, h.pquant));
  // When every macroblock codes its own quantiser, the picture's half step is switched off.
  if (h.vopdquant.dquantfrm && h.vopdquant.dqprofile == 3 && !h.vopdquant.dqbilevel) h.halfqp = false;
  return {};
}

// The P and B part shared by both profiles (MVRANGE already read where the profile has it).
WmvStatus read_inter_fields(BitReader& r, const SequenceHeader& s, PictureHeader& h, uint32_t w, uint32_t hgt) {
  if (h.ptype == PictureType::P) {
    WMV_ASSIGN(uint32_t code, read_unary_named(r, true, 4, "MVMODE"));
    static constexpr uint8_t kHigh[5] = {0, 1, 2, 3, 4};
    static constexpr uint8_t kLow[5] = {1, 4, 2, 3, 0};
    // The same code means different modes on either side of pquant 12: a single 1 bit gives mode 1
    // at pquant 5 but mode 0 at pquant 20.
    const uint8_t mode = h.pquant > 12 ? kHigh[code] : kLow[code];
    h.mvmode_coded = mode;
    h.mvmode = mode;
    h.lumscale = 32;
    h.lumshift = 0;
    // Mode 3 announces intensity compensation, and a second code then gives the real motion mode.
    // mvmode_coded keeps the 3 while mvmode is replaced, so both facts survive.
    if (mode == 3) {
      WMV_ASSIGN(uint32_t code2, read_unary_named(r, true, 3, "MVMODE2"));
      static constexpr uint8_t kHigh2[4] = {0, 1, 2, 4};
      static constexpr uint8_t kLow2[4] = {1, 4, 2, 0};
      h.mvmode = h.pquant > 12 ? kHigh2[code2] : kLow2[code2];
      WMV_ASSIGN(uint32_t ls, read_bits_named(r, 6, "LUMSCALE"));
      WMV_ASSIGN(uint32_t lsh, read_bits_named(r, 6, "LUMSHIFT"));
      h.lumscale = uint8_t(ls);
      h.lumshift = uint8_t(lsh);
    }
    // Tests the final mode, so a mixed mode chosen by MVMODE2 has its plane read too.
    if (h.mvmode == uint8_t(MvMode::MixedMv)) {
      WMV_TRY(read_plane(r, w, hgt, h.mvtypemb, "invalid VC-1 MVTYPE bitplane"));
    }
  } else {
    WMV_ASSIGN(bool b, read_bit_named(r, "MVMODE_B"));
    h.mvmode_coded = b ? 1 : 0;
    h.mvmode = h.mvmode_coded;
    WMV_TRY(read_plane(r, w, hgt, h.directmb, "invalid VC-1 DIRECTMB bitplane"));
  }
  WMV_TRY(read_plane(r, w, hgt, h.skipmb, "invalid VC-1 SKIPMB bitplane"));
  WMV_ASSIGN(uint32_t mvtab, read_bits_named(r, 2, "MVTAB"));
  WMV_ASSIGN(uint32_t cbptab, read_bits_named(r, 2, "CBPTAB"));
  h.mvtab = uint8_t(mvtab);
  h.cbptab = uint8_t(cbptab);
  WMV_TRY(read_vopdquant(r, s, h));
  return read_transform_fields(r, s, h);
}

WmvStatus read_transac(BitReader& r, PictureHeader& h) {
  WMV_ASSIGN(uint32_t t1, read_decode012_named(r, "TRANSACFRM"));
  h.transacfrm = uint8_t(t1);
  // Inter pictures code one index, which serves both fields. Intra pictures, including a BI
  // picture found through BFRACTION, replace the second.
  h.transacfrm2 = h.transacfrm;
  if (h.ptype == PictureType::I || h.ptype == PictureType::BI) {
    WMV_ASSIGN(uint32_t t2, read_decode012_named(r, "TRANSACFRM2"));
    h.transacfrm2 = uint8_t(t2);
  }
  WMV_ASSIGN(h.transdctab, read_bit_named(r, "DCTAB"));
  return {};
}

bool is_intra(PictureType t) { return t == PictureType::I || t == PictureType::BI; }

WmvStatus parse_advanced(BitReader& r, const SequenceHeader& s, PictureHeader& h, uint32_t w, uint32_t hgt) {
  if (s.interlace) {
    return WmvError::unsupported("VC-1 Advanced interlaced pictures are not yet supported by the native decoder");
  }
  // The type is coded as 0 for P, 10 for B, 110 for I, 1110 for BI and 1111 for skipped.
  WMV_ASSIGN(uint32_t pt, read_unary_named(r, false, 4, "PTYPE"));
  static constexpr PictureType kTypes[5] = {PictureType::P, PictureType::B, PictureType::I, PictureType::BI,
                                            PictureType::Skipped};
  h.ptype = kTypes[pt];
  if (s.tfcntrflag) WMV_TRY(read_bits_named(r, 8, "TFCNTR"));
  if (s.pulldown) {
    WMV_ASSIGN(uint32_t rpt, read_bits_named(r, 2, "RPTFRM"));
    h.rptfrm = uint8_t(rpt);
  }
  if (s.panscan_flag) return WmvError::unsupported("VC-1 Advanced pan-scan picture syntax is unsupported");
  // A skipped picture ends here, before the rounding bit and quantiser, so those fields keep their
  // initial values.
  if (h.ptype == PictureType::Skipped) return {};
  WMV_ASSIGN(bool rnd, read_bit_named(r, "RNDCTRL"));
  h.rndctrl = rnd ? 1 : 0;
  if (s.finterpflag) WMV_TRY(read_bit_named(r, "INTERPFRM"));
  if (h.ptype == PictureType::B) WMV_TRY(read_bfraction(r, h));
  WMV_TRY(read_quantiser(r, s, h));
  if (s.postprocflag) WMV_TRY(read_bits_named(r, 2, "POSTPROC"));
  // Tested again after BFRACTION, which may have turned a B picture into BI.
  if (is_intra(h.ptype)) {
    WMV_TRY(read_plane(r, w, hgt, h.acpred, "invalid VC-1 Advanced ACPRED bitplane"));
    if (s.overlap && h.pquant <= 8) {
      WMV_ASSIGN(uint32_t c, read_decode012_named(r, "CONDOVER"));
      h.condover = uint8_t(c);
      if (c == 2) WMV_TRY(read_plane(r, w, hgt, h.overflags, "invalid VC-1 Advanced OVERFLAGS bitplane"));
    }
  } else {
    if (s.extended_mv) WMV_TRY(read_mvrange(r, h));
    WMV_TRY(read_inter_fields(r, s, h, w, hgt));
  }
  WMV_TRY(read_transac(r, h));
  // Intra pictures carry this after the table choices, while inter pictures have already read it
  // in read_inter_fields.
  if (is_intra(h.ptype)) WMV_TRY(read_vopdquant(r, s, h));
  return {};
}

WmvStatus parse_simple_main(BitReader& r, const SequenceHeader& s, PictureHeader& h, uint32_t w, uint32_t hgt) {
  if (s.finterpflag) WMV_TRY(read_bit_named(r, "INTERPFRM"));
  WMV_TRY(read_bits_named(r, 2, "FRMCNT"));
  if (s.rangered) {
    WMV_ASSIGN(h.rangeredfrm, read_bit_named(r, "RANGEREDFRM"));
  }
  WMV_ASSIGN(bool p, read_bit_named(r, "PTYPE"));
  if (p) {
    h.ptype = PictureType::P;
  } else if (s.maxbframes == 0) {
    h.ptype = PictureType::I;
  } else {
    WMV_ASSIGN(bool i, read_bit_named(r, "PTYPE"));
    if (i) {
      h.ptype = PictureType::I;
    } else {
      h.ptype = PictureType::B;
      WMV_TRY(read_bfraction(r, h));
    }
  }
  // Covers BI as well as I. The seven bits are dropped but must be consumed before PQINDEX.
  if (is_intra(h.ptype)) WMV_TRY(read_bits_named(r, 7, "BF"));
  WMV_TRY(read_quantiser(r, s, h));
  if (s.extended_mv) WMV_TRY(read_mvrange(r, h));
  if (s.multires && h.ptype != PictureType::B) WMV_TRY(read_bits_named(r, 2, "RESPIC"));
  if (s.res_x8 && is_intra(h.ptype)) {
    WMV_ASSIGN(bool x8, read_bit_named(r, "X8_TYPE"));
    if (x8) return WmvError::unsupported("VC-1 X8 intra coding");
  }
  if (!is_intra(h.ptype)) WMV_TRY(read_inter_fields(r, s, h, w, hgt));
  WMV_TRY(read_transac(r, h));
  // Rounding control is not coded in this syntax. The value 2 marks that, as the Advanced path
  // sets only 0 or 1.
  h.rndctrl = 2;
  h.condover = 0;
  return {};
}

}  // namespace

// mb_width and mb_height set the size of the bitplanes, so wrong values would misplace every field
// after the first plane. header_bits records where the header ends, so that reading can go on from
// that bit.
WmvResult<PictureHeader> parse_picture_header(std::span<const uint8_t> data, const SequenceHeader& seq, uint32_t pts,
                                              uint32_t mb_width, uint32_t mb_height) {
  PictureHeader h;
  h.pts = pts;
  BitReader r(data);
  if (seq.profile == Vc1Profile::Advanced) {
    WMV_TRY(parse_advanced(r, seq, h, mb_width, mb_height));
  } else {
    if (data.empty()) return truncated(seq.finterpflag ? "INTERPFRM" : "FRMCNT");
    WMV_TRY(parse_simple_main(r, seq, h, mb_width, mb_height));
  }
  h.header_bits = r.position();
  return h;
}

}  // namespace quibrel::wmv
