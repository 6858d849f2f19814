/*
 * Reads an ASF container: parse_asf_header fills an AsfHeader from the header objects and leaves
 * the cursor at the first data packet, and each read_asf_packet call then consumes one fixed-size
 * packet and returns the payloads completed by it. Fragments wait in the header's open_objects
 * between calls, so the same AsfHeader must be passed for the whole file, with packets in order.
 * MediaObjectAssembler is a separate way to join fragments, keyed by stream and object number and
 * based on the byte ranges received. Reads go through ByteCursor or explicit bounds checks, and
 * errors travel back as WmvResult or WmvStatus.
 */
#include "kd_wmv_player/asf.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quibrel::wmv {

namespace {

// Builds the 16 bytes in file order so that GUIDs compare bytewise. The first three fields are
// little-endian and the last eight bytes keep their written order: 0x75B22630 becomes 30 26 B2 75,
// but 0xA6D9... starts A6 D9.
constexpr AsfGuid guid_from(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
  AsfGuid g{};
  for (int i = 0; i < 4; ++i) g[i] = uint8_t(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[4 + i] = uint8_t(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[6 + i] = uint8_t(d3 >> (8 * i));
  for (int i = 0; i < 8; ++i) g[8 + i] = uint8_t(d4 >> (8 * (7 - i)));
  return g;
}

constexpr AsfGuid kHeaderGuid = guid_from(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
constexpr AsfGuid kDataGuid = guid_from(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
constexpr AsfGuid kFilePropertiesGuid = guid_from(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365ull);
constexpr AsfGuid kStreamPropertiesGuid = guid_from(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ull);
constexpr AsfGuid kAudioMediaGuid = guid_from(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);
constexpr AsfGuid kVideoMediaGuid = guid_from(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);

WmvError bad_seek() { return WmvError::io("invalid seek to a negative or overflowing position"); }

WmvResult<AsfGuid> read_guid(ByteCursor& in) {
  AsfGuid g{};
  WMV_TRY(in.read_exact(g.data(), g.size()));
  return g;
}

// Seeks to base + off, failing when the sum overflows.
WmvStatus seek_to(ByteCursor& in, uint64_t base, uint64_t off) {
  // The first test finds overflow without performing the addition; the second keeps positions
  // within the signed 64-bit range. A position past the end is accepted here, and the next read
  // reports it.
  if (base > std::numeric_limits<uint64_t>::max() - off ||
      base + off > uint64_t(std::numeric_limits<int64_t>::max())) {
    return bad_seek();
  }
  in.seek(base + off);
  return {};
}

struct ObjectHeader {
  AsfGuid guid;
  uint64_t size;
};

WmvResult<ObjectHeader> read_object_header(ByteCursor& in) {
  WMV_ASSIGN(AsfGuid g, read_guid(in));
  WMV_ASSIGN(uint64_t size, in.read_u64());
  // The size counts this 24-byte header as well. Accepting less, above all 0, would let the walk
  // in parse_asf_header stand still or land inside the same header.
  if (size < 24) return WmvError::invalid_data("ASF object size < 24");
  return ObjectHeader{g, size};
}

// Offsets count from the start of the object, header included. play_duration is handed back raw
// because its conversion needs the preroll, which parse_asf_header applies after the walk.
WmvStatus read_file_properties(ByteCursor& in, uint64_t start, AsfHeader& h, uint64_t& play_duration) {
  uint8_t b[104];
  WMV_TRY(seek_to(in, start, 0));
  WMV_TRY(in.read_exact(b, sizeof b));
  auto le64 = [&](int o) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[o + i];
    return v;
  };
  // Loads eight bytes and keeps the low four, so the read at 96 touches bytes 96 to 103, which is
  // why b holds 104 bytes.
  auto le32 = [&](int o) { return uint32_t(le64(o - 4 + 4) & 0xFFFFFFFFu); };
  h.packet_count = le64(56);
  play_duration = le64(64);
  h.preroll_ms = uint32_t(le64(80) & 0xFFFFFFFFu);
  h.min_packet_size = le32(92);
  h.max_packet_size = le32(96);
  return {};
}

WmvStatus read_stream_properties(ByteCursor& in, uint64_t start, uint64_t size, AsfHeader& h) {
  WMV_TRY(seek_to(in, start, 24));
  WMV_ASSIGN(AsfGuid type, read_guid(in));
  WMV_TRY(seek_to(in, start, 64));
  WMV_ASSIGN(uint32_t ts_len, in.read_u32());
  WMV_TRY(seek_to(in, start, 72));
  WMV_ASSIGN(uint16_t flags, in.read_u16());
  WMV_TRY(seek_to(in, start, 74));
  uint8_t reserved[4];
  WMV_TRY(in.read_exact(reserved, 4));  // bytes up to 78 must be present
  // The low seven bits give a stream number from 0 to 127, used as the index into the per-stream
  // arrays. The cursor now stands at 78, where the type-specific data begins.
  const uint8_t stream = uint8_t(flags & 0x7F);
  if (type == kAudioMediaGuid) {
    h.is_audio[stream] = true;
    AsfAudioStream a;
    a.stream_number = stream;
    WMV_ASSIGN(a.format_tag, in.read_u16());
    WMV_ASSIGN(a.channels, in.read_u16());
    WMV_ASSIGN(a.sample_rate, in.read_u32());
    WMV_ASSIGN(uint32_t avg_bytes, in.read_u32());
    a.bit_rate = avg_bytes * 8u;
    WMV_ASSIGN(a.block_align, in.read_u16());
    WMV_ASSIGN(a.bits_per_sample, in.read_u16());
    uint64_t header_len = 16;
    uint64_t cb_size = 0;
    // The format block has 16 fixed bytes; only a block of 18 or more carries the count of codec
    // bytes that follow.
    if (ts_len >= 18) {
      WMV_ASSIGN(uint16_t cb, in.read_u16());
      cb_size = cb;
      header_len = 18;
      a.extradata.resize(cb);
      WMV_TRY(in.read_exact(a.extradata.data(), cb));
    }
    // Skips unread format bytes so that the spread block is read from its own start. With ts_len
    // 30 and 10 codec bytes, 28 are consumed and the cursor moves to 78 + 30 = 108.
    if (header_len + cb_size < ts_len) WMV_TRY(seek_to(in, start, 78 + uint64_t(ts_len)));
    const uint64_t end = start + size;
    AudioSpread sp;
    // The spread block takes 1 + 2 + 2 + 2 + 1 = 8 bytes and is read only when the object still
    // has room for it; otherwise sp keeps its defaults.
    if (in.position() < end && end - in.position() >= 8) {
      WMV_ASSIGN(uint8_t span, in.read_u8());
      WMV_ASSIGN(uint16_t packet_len, in.read_u16());
      WMV_ASSIGN(uint16_t chunk_len, in.read_u16());
      WMV_ASSIGN(uint16_t silence_len, in.read_u16());
      (void)silence_len;
      WMV_ASSIGN(uint8_t silence, in.read_u8());
      (void)silence;
      sp.packet_len = packet_len;
      sp.chunk_len = chunk_len;
      // Interleaving needs at least two whole chunks per packet: 1024 with chunks of 256 passes,
      // 1000 with 256 does not. A failing span is stored as 0, which turns descrambling off.
      // Testing chunk_len first also prevents a division by zero.
      const bool valid = span >= 2 && chunk_len != 0 && packet_len / chunk_len >= 2 &&
                         packet_len % chunk_len == 0;
      sp.span = (span >= 2 && !valid) ? 0 : span;
    }
    h.spread[stream] = sp;
    a.spread_packet_len = sp.packet_len;
    a.spread_chunk_len = sp.chunk_len;
    a.spread_span = sp.span;
    h.audio_streams.push_back(std::move(a));
  } else if (type == kVideoMediaGuid) {
    AsfVideoStream v;
    v.stream_number = stream;
    uint8_t fixed[9];
    WMV_TRY(in.read_exact(fixed, sizeof fixed));  // encoded width, height, reserved flags
    WMV_ASSIGN(uint16_t format_size, in.read_u16());
    WMV_ASSIGN(uint32_t bi_size, in.read_u32());
    (void)bi_size;
    WMV_ASSIGN(uint32_t bi_width, in.read_u32());
    WMV_ASSIGN(uint32_t bi_height, in.read_u32());
    WMV_ASSIGN(uint16_t planes, in.read_u16());
    WMV_ASSIGN(uint16_t bit_count, in.read_u16());
    (void)planes;
    (void)bit_count;
    WMV_ASSIGN(v.fourcc, in.read_u32());
    v.width = int32_t(bi_width);
    // A negative height is stored as its magnitude, so -480 gives 480. The 64-bit step lets even
    // the smallest 32-bit value be negated.
    const int64_t hs = int32_t(bi_height);
    v.height = uint32_t(hs < 0 ? -hs : hs);
    // Codec bytes follow the 40-byte bitmap header, at 78 + 11 + 40 = 129. A format_size of 44
    // therefore gives 4 bytes of extradata.
    if (format_size > 40) {
      WMV_TRY(seek_to(in, start, 129));
      v.extradata.resize(format_size - 40u);
      WMV_TRY(in.read_exact(v.extradata.data(), v.extradata.size()));
    }
    h.video_streams.push_back(std::move(v));
  }
  return {};
}

// Reads a field of the packet coded by a 2-bit length type (0 absent, 1 byte, 2 word, 3 dword).
bool read_typed(std::span<const uint8_t> buf, size_t& pos, unsigned type, uint32_t& out) {
  // An absent field succeeds with value 0; only a field running past the buffer fails, and pos
  // then stays put. Values are little-endian.
  static constexpr size_t kSizes[4] = {0, 1, 2, 4};
  const size_t n = kSizes[type & 3];
  out = 0;
  if (n == 0) return true;
  if (pos > buf.size() || buf.size() - pos < n) return false;
  for (size_t i = 0; i < n; ++i) out |= uint32_t(buf[pos + i]) << (8 * i);
  pos += n;
  return true;
}

uint32_t sat_sub(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

WmvStatus ByteCursor::seek_relative(int64_t delta) {
  if (delta < 0) {
    // Adding 1 before negating keeps the most negative delta from overflowing: -3 becomes 2, then
    // 3. A refused seek leaves the position unchanged.
    const uint64_t back = uint64_t(-(delta + 1)) + 1;
    if (back > pos_) return bad_seek();
    pos_ -= back;
    return {};
  }
  return seek_to(*this, pos_, uint64_t(delta));
}

WmvStatus ByteCursor::read_exact(uint8_t* out, size_t n) {
  if (remaining() < n) {
    // A short read uses up the rest of the data without filling out, and never moves the position
    // backwards.
    pos_ = std::max<uint64_t>(pos_, data_.size());
    return WmvError::io("failed to fill whole buffer");
  }
  // An empty extradata vector may pass a null pointer, which memcpy must not be given even for
  // zero bytes.
  if (n) std::memcpy(out, data_.data() + pos_, n);
  pos_ += n;
  return {};
}

WmvResult<uint8_t> ByteCursor::read_u8() {
  uint8_t b[1];
  WMV_TRY(read_exact(b, 1));
  return b[0];
}
WmvResult<uint16_t> ByteCursor::read_u16() {
  uint8_t b[2];
  WMV_TRY(read_exact(b, 2));
  return uint16_t(b[0] | b[1] << 8);
}
WmvResult<uint32_t> ByteCursor::read_u32() {
  uint8_t b[4];
  WMV_TRY(read_exact(b, 4));
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
WmvResult<uint64_t> ByteCursor::read_u64() {
  uint8_t b[8];
  WMV_TRY(read_exact(b, 8));
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

WmvResult<AsfHeader> parse_asf_header(ByteCursor& in) {
  AsfHeader h;
  WMV_ASSIGN(ObjectHeader top, read_object_header(in));
  if (top.guid != kHeaderGuid) return WmvError::invalid_data("Not an ASF file");
  uint8_t skip[6];
  WMV_TRY(in.read_exact(skip, sizeof skip));
  // Children start after the 24-byte object header and the 6 bytes just skipped. The walk is
  // steered by object sizes, not by a child count.
  uint64_t pos = 30;
  uint64_t play_duration = 0;
  while (pos < top.size) {
    // Seeking to the computed position each time makes the walk independent of how far the
    // previous child's reader got.
    WMV_TRY(seek_to(in, pos, 0));
    WMV_ASSIGN(ObjectHeader child, read_object_header(in));
    if (child.guid == kFilePropertiesGuid) {
      WMV_TRY(read_file_properties(in, pos, h, play_duration));
    } else if (child.guid == kStreamPropertiesGuid) {
      WMV_TRY(read_stream_properties(in, pos, child.size, h));
    }
    if (pos > std::numeric_limits<uint64_t>::max() - child.size) return bad_seek();
    pos += child.size;
  }
  WMV_TRY(seek_to(in, pos, 0));
  WMV_ASSIGN(ObjectHeader data, read_object_header(in));
  if (data.guid != kDataGuid) return WmvError::invalid_data("Expected ASF Data Object after header");
  // The 24-byte header already read plus these 26 bytes put the first packet 50 bytes into the
  // data object.
  WMV_TRY(in.seek_relative(26));
  h.data_offset = in.position();
  if (h.max_packet_size == 0) return WmvError::invalid_data("ASF max packet size is 0");
  if (play_duration != 0) {
    // The duration is in units of 100 ns and includes the preroll: 100000000 is 10000 ms, and a
    // preroll of 3000 leaves 7000.
    const uint64_t ms = play_duration / 10000;
    h.duration_ms = ms > h.preroll_ms ? ms - h.preroll_ms : 0;
  }
  return h;
}

std::vector<uint8_t> descramble_spread_audio(const AsfHeader& header, uint8_t stream_number,
                                             std::vector<uint8_t> data) {
  const AudioSpread& sp = header.spread[stream_number & 0x7F];
  const size_t s = sp.span, p = sp.packet_len, c = sp.chunk_len;
  // Data that does not match the spread geometry exactly is returned unchanged. Past this line the
  // chunks fill s rows of n, so each source index is in range.
  if (s <= 1 || c == 0 || data.size() != s * p || p % c != 0 || p / c <= 1) return data;
  const size_t n = p / c;
  const size_t chunks = data.size() / c;
  std::vector<uint8_t> out(data.size());
  for (size_t k = 0; k < chunks; ++k) {
    // Reads the s by n grid of chunks column by column. With s = 2 and n = 4 the source order is
    // 0, 4, 1, 5, 2, 6, 3, 7.
    const size_t src = n * (k % s) + k / s;
    std::memcpy(out.data() + k * c, data.data() + src * c, c);
  }
  return out;
}

// Returns an empty list for a packet whose layout makes no sense, an error for one whose fields
// are cut off, and end_of_stream when less than a full packet remains.
WmvResult<std::vector<AsfPayload>> read_asf_packet(AsfHeader& h, ByteCursor& in) {
  std::vector<AsfPayload> out;
  if (h.max_packet_size == 0) return WmvError::invalid_data("ASF packet size is 0");
  if (h.max_packet_size > in.size()) return WmvError::invalid_data("ASF packet size exceeds file size");
  if (in.remaining() < h.max_packet_size) {
    in.seek(in.size());
    return WmvError::end_of_stream();
  }
  const uint64_t packet_start = in.position();
  const std::span<const uint8_t> buf = in.data().subspan(packet_start, h.max_packet_size);
  // Moved on before parsing, so after a bad packet the next call still starts at the following
  // one.
  in.seek(packet_start + h.max_packet_size);
  const uint64_t file_size = in.size();
  const WmvError truncated = WmvError::invalid_data("ASF packet truncated");

  size_t pos = 0;
  // A set top bit announces leading error-correction data, with its length in the low four bits:
  // 0x82 puts pos at 3.
  if (buf[0] & 0x80) {
    pos = 1 + (buf[0] & 0x0F);
    if (pos > buf.size()) return out;
  }
  if (buf.size() - pos < 2) return out;
  const uint8_t ltf = buf[pos];
  const uint8_t pf = buf[pos + 1];
  pos += 2;
  uint32_t packet_length = 0, sequence = 0, padding = 0;
  // The fields are stored as packet length, sequence, padding, which is not the order of their
  // type bits in ltf.
  if (!read_typed(buf, pos, (ltf >> 5) & 3, packet_length)) return truncated;
  if (((ltf >> 5) & 3) == 0) packet_length = h.max_packet_size;
  if (!read_typed(buf, pos, (ltf >> 1) & 3, sequence)) return truncated;
  if (!read_typed(buf, pos, (ltf >> 3) & 3, padding)) return truncated;
  if (buf.size() - pos < 6) return out;
  pos += 6;  // send time, duration
  if (packet_length == 0 || packet_length >= 0x20000000u || padding >= packet_length) return out;
  const bool multiple = ltf & 1;
  unsigned payload_count = 1;
  unsigned payload_len_type = 0;
  if (multiple) {
    if (pos >= buf.size()) return out;
    payload_count = buf[pos] & 0x3F;
    payload_len_type = buf[pos] >> 6;
    ++pos;
  }
  // Checked before the subtraction below, which would otherwise wrap to a huge unsigned count.
  if (uint64_t(packet_length) - padding < pos) return out;
  uint64_t avail = uint64_t(packet_length) - pos - padding;
  // Number of bytes by which declared payload lengths may overrun avail, taken from the padding
  // and the shortfall to the minimum size. A packet_length of 3000, a minimum of 3200 and padding
  // of 50 allow 250.
  uint64_t allowance = padding;
  if (packet_length < h.min_packet_size) {
    allowance = std::min<uint64_t>(allowance + (h.min_packet_size - packet_length), 0xFFFFFFFFu);
  }
  if (avail < 6) return out;

  auto consume = [&](uint64_t n) { avail = avail > n ? avail - n : 0; };
  // Kept outside the loop so that a payload without replicated data takes the time of the one
  // before it.
  uint32_t pts = 0;

  // Hands one payload or sub-payload to its stream's slot, or out at once. Returns false when
  // the packet's parsing ends; sets err on a refused size.
  std::optional<WmvError> err;
  auto deliver = [&](uint8_t stream, bool key_bit, uint32_t object_number, uint32_t offset,
                     uint32_t object_size, uint32_t payload_pts, size_t data_pos, size_t len) -> bool {
    if (len == 0 || data_pos > buf.size() || buf.size() - data_pos < len) return false;
    const uint32_t t = sat_sub(payload_pts, h.preroll_ms);
    const uint8_t* src = buf.data() + data_pos;
    if (object_size == 0) {
      AsfPayload p;
      p.data.assign(src, src + len);
      p.object_number = object_number;
      p.object_size = uint32_t(len);
      p.pts = t;
      p.key = key_bit;
      p.stream_number = stream;
      out.push_back(std::move(p));
      return true;
    }
    OpenObject& slot = h.open_objects[stream];
    // The start of this object was not received, so the fragment is dropped and parsing goes on.
    if (slot.received == 0 && offset != 0) return true;
    // A different size or too many bytes means a new object, and the unfinished one is discarded.
    // A completed slot has an empty buffer and so comes here as well.
    if (slot.buffer.size() != object_size || uint64_t(slot.received) + len > object_size) {
      const uint64_t left = file_size - (packet_start + data_pos);
      // An object cannot exceed the bytes left in the file from its fragment on; the test stops a
      // bogus size before the allocation.
      if (object_size > left) {
        err = WmvError::invalid_data("ASF object size exceeds file size");
        return false;
      }
      slot.buffer.assign(object_size, 0);
      slot.received = 0;
      slot.object_number = object_number;
      slot.pts = t;
      slot.key = key_bit || h.is_audio[stream];
    }
    if (uint64_t(offset) + len > object_size) return true;
    std::memcpy(slot.buffer.data() + offset, src, len);
    slot.received += uint32_t(len);
    if (slot.received == object_size) {
      AsfPayload p;
      p.data = std::move(slot.buffer);
      // A moved-from vector has no guaranteed size, so it is cleared for the size test of the next
      // object.
      slot.buffer.clear();
      slot.received = 0;
      // Descrambling must wait for the complete object, because it moves chunks across its full
      // length.
      if (h.is_audio[stream]) p.data = descramble_spread_audio(h, stream, std::move(p.data));
      p.object_number = slot.object_number;
      p.object_size = uint32_t(p.data.size());
      p.pts = slot.pts;
      p.key = slot.key;
      p.stream_number = stream;
      out.push_back(std::move(p));
    }
    return true;
  };

  for (unsigned n = 0; n < payload_count; ++n) {
    if (pos >= buf.size()) break;
    const uint8_t sb = buf[pos++];
    consume(1);
    const uint8_t stream = sb & 0x7F;
    const bool key_bit = (sb & 0x80) != 0;
    uint32_t object_number = 0, offset = 0, rep_len = 0;
    const size_t fields_start = pos;
    if (!read_typed(buf, pos, (pf >> 4) & 3, object_number)) return truncated;
    if (!read_typed(buf, pos, (pf >> 2) & 3, offset)) return truncated;
    if (!read_typed(buf, pos, pf & 3, rep_len)) return truncated;
    consume(pos - fields_start);
    if (rep_len > avail || rep_len > buf.size() - pos) break;
    uint32_t object_size = 0;
    bool compressed = false;
    uint8_t delta = 0;
    // One replicated byte marks a compressed payload: the byte is the time step between
    // sub-payloads, and the offset field carries the first timestamp.
    if (rep_len == 1) {
      compressed = true;
      delta = buf[pos];
      pts = offset;
    } else if (rep_len >= 2 && rep_len < 8) {
      // Too short for the object size and timestamp, which take four bytes each, so the packet
      // ends here.
      break;
    } else if (rep_len >= 8) {
      object_size = uint32_t(buf[pos]) | uint32_t(buf[pos + 1]) << 8 | uint32_t(buf[pos + 2]) << 16 |
                    uint32_t(buf[pos + 3]) << 24;
      pts = uint32_t(buf[pos + 4]) | uint32_t(buf[pos + 5]) << 8 | uint32_t(buf[pos + 6]) << 16 |
            uint32_t(buf[pos + 7]) << 24;
    }
    pos += rep_len;
    consume(rep_len);
    uint64_t len = 0;
    if (multiple) {
      uint32_t l = 0;
      if (payload_len_type == 0) break;
      if (!read_typed(buf, pos, payload_len_type, l)) return truncated;
      // Types 1 and 2 equal their width in bytes; type 3 is four bytes wide.
      consume(payload_len_type == 3 ? 4 : payload_len_type);
      if (l == 0) break;
      len = l;
      // Borrows the excess from allowance. With avail 100, allowance 250 and len 120, allowance
      // falls to 230 and avail rises to 120.
      if (len > avail) {
        if (len - avail > allowance) break;
        allowance -= len - avail;
        avail = len;
      }
    } else {
      len = avail;
    }
    if (compressed) {
      if (len > avail) break;
      const size_t end = pos + size_t(len);
      if (end > buf.size()) break;
      bool stop = false;
      bool first = true;
      uint32_t sub_pts = pts;
      size_t p = pos;
      // Each sub-payload is a length byte and a whole object, delivered as a key frame. From pts
      // 1000 with delta 40 the times run 1000, 1040, 1080.
      while (p < end) {
        const size_t sub_len = buf[p];
        if (sub_len == 0) {
          stop = true;
          break;
        }
        if (sub_len > end - p - 1) break;  // skip the rest of this payload
        if (!first) sub_pts += delta;
        first = false;
        if (!deliver(stream, true, object_number, 0, uint32_t(sub_len), sub_pts, p + 1, sub_len)) {
          stop = true;
          break;
        }
        consume(1 + sub_len);
        p += 1 + sub_len;
        if (avail < 6 && p < end) {
          stop = true;
          break;
        }
      }
      if (err) return *err;
      if (stop) break;
      // Accounts for bytes skipped after an overlong sub-payload, so that avail and pos agree at
      // the next payload.
      consume(end - p);
      pos = end;
      pts = sub_pts;
    } else {
      // A refused size fails the whole call, while any other stop keeps the payloads already
      // collected.
      if (!deliver(stream, key_bit, object_number, offset, object_size, pts, pos, size_t(len))) {
        if (err) return *err;
        break;
      }
      pos += size_t(len);
      consume(len);
    }
    if (avail < 6) break;
  }
  return out;
}

std::optional<MediaObject> MediaObjectAssembler::push_payload(AsfPayload payload) {
  if (payload.data.empty()) return std::nullopt;
  if (payload.object_size == 0 || (payload.offset == 0 && payload.data.size() == payload.object_size)) {
    return MediaObject{payload.pts, payload.key, std::move(payload.data)};
  }
  const auto key = std::make_pair(payload.stream_number, payload.object_number);
  auto it = pending_.find(key);
  if (it == pending_.end()) {
    Pending p;
    p.buffer.assign(payload.object_size, 0);
    p.object_size = payload.object_size;
    p.pts = payload.pts;
    p.key = payload.key;
    it = pending_.emplace(key, std::move(p)).first;
  } else {
    it->second.key = it->second.key || payload.key;
  }
  Pending& e = it->second;
  // Bytes past the declared size are cut off: with size 1000, 200 bytes at offset 900 store only
  // 900 to 1000.
  if (payload.offset < e.object_size) {
    const uint64_t end = std::min<uint64_t>(e.object_size, uint64_t(payload.offset) + payload.data.size());
    std::memcpy(e.buffer.data() + payload.offset, payload.data.data(), size_t(end - payload.offset));
    e.ranges.emplace_back(payload.offset, uint32_t(end));
    std::sort(e.ranges.begin(), e.ranges.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& r : e.ranges) {
      // Ranges are half-open, so touching ones merge too: 0 to 400 and 400 to 1000 become 0 to
      // 1000. Sorting first makes one comparison with the last range enough.
      if (!merged.empty() && r.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, r.second);
      } else {
        merged.push_back(r);
      }
    }
    e.ranges = std::move(merged);
  }
  // Coverage rather than a byte count decides completion, so a repeated fragment cannot finish an
  // object with gaps.
  if (e.ranges.size() == 1 && e.ranges[0].first == 0 && e.ranges[0].second == e.object_size) {
    // The result must be moved out before the erase, since e refers into the map entry.
    MediaObject m{e.pts, e.key, std::move(e.buffer)};
    pending_.erase(it);
    return m;
  }
  return std::nullopt;
}

// Picks the first match in file order. The pointer refers into header and is valid only while its
// stream list lives unchanged.
const AsfVideoStream* first_playable_video_stream(const AsfHeader& header) {
  for (const AsfVideoStream& v : header.video_streams) {
    if (is_playable_video_fourcc(v.fourcc)) return &v;
  }
  return nullptr;
}

const AsfAudioStream* first_playable_audio_stream(const AsfHeader& header) {
  for (const AsfAudioStream& a : header.audio_streams) {
    if (is_playable_audio_tag(a.format_tag)) return &a;
  }
  return nullptr;
}

}  // namespace quibrel::wmv
