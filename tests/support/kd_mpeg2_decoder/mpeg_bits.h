// Test helpers: a bit writer and builders of MPEG video start-code units.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quibrel::mpeg2::test {

// Collects bits into bytes from the top bit down. Fields may cross byte borders, and put and bits
// return the writer so that a header can be written as one chain.
class BitWriter {
 public:
  // n low bits of v, most significant first.
  BitWriter& put(std::uint32_t v, int n) {
    // Bits of v above n are dropped silently, so a value too large for its field is cut. n must be
    // 0 to 32.
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    return *this;
  }
  // A string of '0' and '1' (other characters, e.g. blanks, are skipped).
  BitWriter& bits(std::string_view s) {
    for (char c : s) {
      if (c == '0' || c == '1') bit(c == '1');
    }
    return *this;
  }
  std::size_t size_bits() const { return nbits_; }
  // Zero-padded to whole bytes.
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  void bit(bool b) {
    // A new zero byte is added only when the next bit needs it, so the unused low bits of the last
    // byte are already the zero padding.
    if (nbits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80 >> (nbits_ % 8)));
    ++nbits_;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t nbits_ = 0;
};

// Puts the start code prefix 00 00 01 and the code before the payload. The payload is copied
// unchanged, so a 00 00 01 inside it would read as another start code.
inline std::vector<std::uint8_t> unit(std::uint8_t code, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> u = {0, 0, 1, code};
  u.insert(u.end(), payload.begin(), payload.end());
  return u;
}

inline void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// 64 matrix values in zigzag order.
struct Matrix {
  std::uint8_t values[64];
};

// Without matrices the fields add up to 64 bits, exactly 8 payload bytes; each matrix adds 64
// bytes. Width and height have 12 bits, so sizes above 4095 lose their upper bits. Passing marker
// as false gives a header whose marker bit is wrong, for tests of bad input.
inline std::vector<std::uint8_t> sequence_header(unsigned w, unsigned h,
                                                 const std::optional<Matrix>& intra = std::nullopt,
                                                 const std::optional<Matrix>& non_intra = std::nullopt,
                                                 bool marker = true) {
  BitWriter b;
  b.put(w, 12).put(h, 12).put(1, 4).put(3, 4).put(0x3FFFF, 18).put(marker ? 1 : 0, 1).put(20, 10).put(0, 1);
  b.put(intra ? 1 : 0, 1);
  if (intra) for (std::uint8_t v : intra->values) b.put(v, 8);
  b.put(non_intra ? 1 : 0, 1);
  if (non_intra) for (std::uint8_t v : non_intra->values) b.put(v, 8);
  return unit(0xB3, b.bytes());
}

inline std::vector<std::uint8_t> sequence_extension(int progressive, int chroma_format, int low_delay = 0) {
  BitWriter b;
  // The first four bits tell extensions apart, since they share start code 0xB5: 1 here, 8 in
  // picture_coding_extension. The size extension bits are zero, so the dimensions stay those of
  // the sequence header.
  b.put(1, 4).put(0x48, 8).put(static_cast<std::uint32_t>(progressive), 1);
  b.put(static_cast<std::uint32_t>(chroma_format), 2).put(0, 2).put(0, 2).put(0, 12).put(1, 1).put(0, 8);
  b.put(static_cast<std::uint32_t>(low_delay), 1).put(0, 2).put(0, 5);
  return unit(0xB5, b.bytes());
}

// The defaults describe a whole-frame picture (structure 3) with frame prediction and frame DCT,
// so a test sets just the fields it is about.
struct CodingExt {
  int f_code[2][2] = {{1, 1}, {1, 1}};
  int intra_dc_precision = 0;
  int picture_structure = 3;
  int top_field_first = 0;
  int frame_pred_frame_dct = 1;
  int concealment_motion_vectors = 0;
  int q_scale_type = 0;
  int intra_vlc_format = 0;
  int alternate_scan = 0;
};

inline std::vector<std::uint8_t> picture_coding_extension(const CodingExt& c) {
  BitWriter b;
  b.put(8, 4);
  // Written row by row: forward horizontal and vertical, then the backward pair.
  for (const auto& d : c.f_code) for (int f : d) b.put(static_cast<std::uint32_t>(f), 4);
  b.put(static_cast<std::uint32_t>(c.intra_dc_precision), 2).put(static_cast<std::uint32_t>(c.picture_structure), 2);
  b.put(static_cast<std::uint32_t>(c.top_field_first), 1).put(static_cast<std::uint32_t>(c.frame_pred_frame_dct), 1);
  b.put(static_cast<std::uint32_t>(c.concealment_motion_vectors), 1).put(static_cast<std::uint32_t>(c.q_scale_type), 1);
  b.put(static_cast<std::uint32_t>(c.intra_vlc_format), 1).put(static_cast<std::uint32_t>(c.alternate_scan), 1);
  // These four bits bring the total to 34, so the payload is 5 bytes with six padding bits.
  b.put(0, 1).put(1, 1).put(1, 1).put(0, 1);  // repeat_first_field, chroma_420_type, progressive_frame, composite
  return unit(0xB5, b.bytes());
}

// MPEG-1 form (MPEG-2 streams use f_code 7 and full_pel 0 here, as encoders write them).
inline std::vector<std::uint8_t> picture_header(int type, int forward_f_code = 1, int backward_f_code = 1,
                                                int full_pel_forward = 0, int full_pel_backward = 0) {
  BitWriter b;
  b.put(0, 10).put(static_cast<std::uint32_t>(type), 3).put(0xFFFF, 16);
  if (type >= 2) b.put(static_cast<std::uint32_t>(full_pel_forward), 1).put(static_cast<std::uint32_t>(forward_f_code), 3);
  if (type == 3) b.put(static_cast<std::uint32_t>(full_pel_backward), 1).put(static_cast<std::uint32_t>(backward_f_code), 3);
  b.put(0, 1);  // extra_bit_picture
  return unit(0x00, b.bytes());
}

inline std::vector<std::uint8_t> end_code() { return {0, 0, 1, 0xB7}; }

// Bits of one intra macroblock (type '1', no quantiser change) whose blocks all have a zero DC
// difference and no AC coefficient: luma '100' + EOB, chroma '00' + EOB.
inline void flat_intra_macroblock(BitWriter& b, int chroma_blocks = 2) {
  b.bits("1");
  for (int i = 0; i < 4; ++i) b.bits("100 10");
  for (int i = 0; i < chroma_blocks; ++i) b.bits("00 10");
}

}  // namespace quibrel::mpeg2::test
