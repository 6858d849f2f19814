// VC-1 stream syntax: the sequence layer and entry point, bitplanes, quantiser syntax and the
// picture header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kd_wmv_player/vlc.h"
#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wmv {

// Carries settings from the stream headers down to block decoding. A SequenceHeader comes from one
// of two extradata parsers, parse_entry_point may then change it, and parse_picture_header reads
// it to fill a PictureHeader, whose quantiser, table choices and optional bitplanes steer the
// later layers. Readers share one BitReader whose position moves with each read, so calls have to
// follow the order of the stream. Some functions report failure with an error value, others only
// with an empty optional or false.
enum class Vc1Profile : uint8_t { Simple = 0, Main = 1, Advanced = 2 };
const char* profile_name(Vc1Profile p);

struct SequenceHeader {
  uint32_t frame_rate_num = 0;
  uint32_t frame_rate_den = 1;
  uint32_t coded_width = 0;
  uint32_t coded_height = 0;
  uint32_t display_width = 0;
  uint32_t display_height = 0;
  uint8_t level = 0;
  uint8_t maxbframes = 0;
  uint8_t dquant = 0;
  uint8_t hrd_num_leaky_buckets = 0;
  uint8_t quantizer = 0;
  Vc1Profile profile = Vc1Profile::Simple;
  // An empty optional differs from a present value of 0, so test has_value before using the
  // number.
  std::optional<uint8_t> range_mapy;
  std::optional<uint8_t> range_mapuv;
  bool loopfilter = false;
  bool multires = false;
  bool fastuvmc = false;
  bool extended_mv = false;
  bool extended_dmv = false;
  bool vstransform = false;
  // In Simple and Main intra pictures this also makes the DC prediction from outside the picture 0
  // once the quantiser exceeds 8.
  bool overlap = false;
  bool syncmarker = false;
  bool rangered = false;
  bool finterpflag = false;
  bool res_x8 = false;
  // Selects the transposed 8x8 coefficient layout for profiles other than Advanced, which always
  // uses it.
  bool res_fasttx = false;
  // When false, every inter block after the first of its macroblock reads its own pattern for a
  // half split.
  bool res_rtm_flag = false;
  bool res_sprite = false;
  bool postprocflag = false;
  bool pulldown = false;
  bool interlace = false;
  bool tfcntrflag = false;
  bool panscan_flag = false;
  bool refdist_flag = false;
  bool broken_link = false;
  bool closed_entry = false;
};

// Named reads: InvalidData "truncated VC-1 {name}" when the data runs out.
WmvResult<bool> read_bit_named(BitReader& r, std::string_view name);
WmvResult<uint32_t> read_bits_named(BitReader& r, unsigned count, std::string_view name);
WmvResult<uint32_t> read_decode012_named(BitReader& r, std::string_view name);
// Counts bits that differ from `stop_bit` until a stop bit or `maximum` bits.
WmvResult<uint32_t> read_unary_named(BitReader& r, bool stop_bit, unsigned maximum, std::string_view name);

WmvResult<SequenceHeader> parse_wmv3_sequence_header(std::span<const uint8_t> extradata);
WmvResult<SequenceHeader> parse_wvc1_extradata(std::span<const uint8_t> extradata);
WmvStatus parse_entry_point(SequenceHeader& seq, std::span<const uint8_t> data);
std::optional<size_t> find_start_code(std::span<const uint8_t> data, size_t from);
std::vector<uint8_t> unescape_ebdu(std::span<const uint8_t> data);

// ---- Bitplanes and quantiser syntax ----

struct Bitplane {
  bool raw = false;              // raw mode: the macroblock layer reads the bits itself
  std::vector<uint8_t> values;   // decoded: mb_width * mb_height values 0/1, raster order
};

struct VopDquant {
  // Also affects escape parsing: when set, the escape mode 3 level size uses its 3-bit form
  // whatever pquant is.
  bool dquantfrm = false;
  bool dqbilevel = false;
  uint8_t dqprofile = 0;
  uint8_t dqsbedge = 0;
  uint8_t altpquant = 0;
  friend bool operator==(const VopDquant&, const VopDquant&) = default;
};

std::optional<Bitplane> decode_bitplane(BitReader& r, uint32_t mb_width, uint32_t mb_height);
std::optional<size_t> read_table_vlc(BitReader& r, std::span<const uint16_t> codes,
                                     std::span<const uint8_t> lengths);
bool decode_rowskip(BitReader& r, uint8_t* plane, uint32_t first_column, uint32_t columns, uint32_t rows,
                    uint32_t stride);
bool decode_colskip(BitReader& r, uint8_t* plane, uint32_t columns, uint32_t rows, uint32_t stride);
WmvResult<VopDquant> parse_vopdquant(BitReader& r, uint8_t dquant, uint32_t pquant);
// Keep the sign of a quantiser: block decoding takes its magnitude as the step but adds the half
// step only when it is positive.
WmvResult<int32_t> decode_mquant(BitReader& r, const VopDquant& vq, uint32_t pquant, uint32_t mb_x,
                                 uint32_t mb_y, uint32_t mb_width, uint32_t mb_height);

// ---- Picture header ----

enum class PictureType : uint8_t { I = 0, P = 1, B = 2, BI = 3, Skipped = 4 };
const char* picture_type_name(PictureType t);

enum class MvMode : uint8_t {
  OneMvHalfPelBilinear = 0,
  OneMv = 1,
  OneMvHalfPel = 2,
  IntensityCompensation = 3,
  MixedMv = 4,
};

struct PictureHeader {
  PictureType ptype = PictureType::I;
  uint64_t header_bits = 0;
  uint32_t pts = 0;
  int32_t bfraction_num = 1;
  int32_t bfraction_den = 2;
  uint8_t bfraction_index = 0;
  uint8_t rndctrl = 2;
  bool rangeredfrm = false;
  uint8_t rptfrm = 0;
  uint8_t pqindex = 1;
  // Picks the inter transform-type tables by range, up to 4, 5 to 12, and above, even where a
  // macroblock has its own quantiser.
  uint8_t pquant = 1;
  bool halfqp = false;
  // True means uniform: a level is just multiplied by the step. False also moves each nonzero
  // level away from zero by the quantiser.
  bool pquantizer = true;
  uint8_t mvrange = 0;
  uint8_t mvmode_coded = 1;
  uint8_t mvmode = 1;
  uint8_t lumscale = 32;
  uint8_t lumshift = 0;
  uint8_t mvtab = 0;
  uint8_t cbptab = 0;
  // When true, each half-split inter block reads which halves are coded; otherwise the transform
  // type itself may say so.
  bool ttmbf = true;
  uint8_t ttfrm = 0;
  uint8_t transacfrm = 0;
  uint8_t transacfrm2 = 0;
  bool transdctab = false;
  uint8_t condover = 0;
  VopDquant vopdquant;
  // Here and below, an empty optional is distinct from a plane whose raw flag is set, which leaves
  // the bits in the macroblock layer.
  std::optional<Bitplane> acpred;
  std::optional<Bitplane> overflags;
  std::optional<Bitplane> mvtypemb;
  std::optional<Bitplane> skipmb;
  std::optional<Bitplane> directmb;
};

WmvResult<PictureHeader> parse_picture_header(std::span<const uint8_t> data, const SequenceHeader& seq,
                                              uint32_t pts, uint32_t mb_width, uint32_t mb_height);

}  // namespace quibrel::wmv
