/*
 * Builds ASF files in memory: stream headers and data packets are collected first, then finish()
 * wraps them into a header object and a data object. The layout rests on small helpers that append
 * little-endian integers and size-prefixed objects to byte vectors. Media data is cut into
 * fragments by add_media_object, and make_packet turns each fragment into packet bytes. Packet
 * size and preroll are shared settings, read both while packets are built and again in finish(),
 * so they must be set before media is added and left unchanged afterwards.
 */
#include "kd_wmv_player/asf_writer.h"

#include <algorithm>

namespace quibrel::wmv::test {

namespace {

void le(std::vector<uint8_t>& o, uint64_t v, int n) {
  // Bytes past the eighth are written as zero because shifting a 64-bit value by 64 or more is
  // undefined. This lets le(o, 0, 16) emit a 16-byte zero field.
  for (int i = 0; i < n; ++i) o.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
}

void append(std::vector<uint8_t>& o, const std::vector<uint8_t>& b) { o.insert(o.end(), b.begin(), b.end()); }

std::vector<uint8_t> object(const std::vector<uint8_t>& guid, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> o = guid;
  // The stored size counts the 16-byte GUID and this 8-byte field too, so an empty body gives 24.
  le(o, 24 + body.size(), 8);
  append(o, body);
  return o;
}

}  // namespace

// The first three fields are little-endian but d4 goes out high byte first, so d4 can be typed in
// the order of a GUID's printed form.
std::vector<uint8_t> AsfWriter::guid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
  std::vector<uint8_t> g;
  le(g, d1, 4);
  le(g, d2, 2);
  le(g, d3, 2);
  for (int i = 7; i >= 0; --i) g.push_back(uint8_t(d4 >> (8 * i)));
  return g;
}

// Eight bytes, the total object size and then the presentation time, repeated with every fragment
// so that a reader knows the full size from any of them.
std::vector<uint8_t> AsfWriter::replicated(uint32_t object_size, uint32_t pts) {
  std::vector<uint8_t> r;
  le(r, object_size, 4);
  le(r, pts, 4);
  return r;
}

void AsfWriter::add_header_object(const std::vector<uint8_t>& g, const std::vector<uint8_t>& body) {
  header_objects_.push_back(object(g, body));
}

void AsfWriter::add_video_stream(uint8_t number, uint32_t fourcc, int32_t width, int32_t height,
                                 const std::vector<uint8_t>& extradata) {
  std::vector<uint8_t> ts;  // type-specific data
  le(ts, uint32_t(width), 4);
  le(ts, uint32_t(height), 4);
  ts.push_back(2);
  // The 40 is the size of the bitmap header that starts here; extradata follows it and is counted
  // in both size fields.
  le(ts, 40 + extradata.size(), 2);
  le(ts, 40 + extradata.size(), 4);
  le(ts, uint32_t(width), 4);
  le(ts, uint32_t(height), 4);
  le(ts, 1, 2);
  le(ts, 24, 2);
  le(ts, fourcc, 4);
  // Height may be negative, so its absolute value is used: 320 x -240 gives 320 * 240 * 3 = 230400
  // bytes.
  le(ts, uint64_t(width) * uint32_t(std::abs(height)) * 3, 4);
  le(ts, 0, 16);
  append(ts, extradata);
  std::vector<uint8_t> body = guid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);
  append(body, guid(0x20FB5700, 0x5B55, 0x11CF, 0xA8FD00805F5C442Bull));  // no error correction
  le(body, 0, 8);
  le(body, ts.size(), 4);
  le(body, 0, 4);
  le(body, number & 0x7F, 2);
  le(body, 0, 4);
  append(body, ts);
  header_objects_.push_back(object(guid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ull), body));
}

void AsfWriter::add_audio_stream(uint8_t number, uint16_t format_tag, uint16_t channels, uint32_t sample_rate,
                                 uint32_t avg_bytes_per_sec, uint16_t block_align, uint16_t bits_per_sample,
                                 const std::vector<uint8_t>& extradata, std::optional<Spread> spread) {
  std::vector<uint8_t> ts;
  le(ts, format_tag, 2);
  le(ts, channels, 2);
  le(ts, sample_rate, 4);
  le(ts, avg_bytes_per_sec, 4);
  le(ts, block_align, 2);
  le(ts, bits_per_sample, 2);
  le(ts, extradata.size(), 2);
  append(ts, extradata);
  // Stays empty without spread, which makes the error correction length 0; with spread it holds 1
  // + 2 + 2 + 2 + 1 = 8 bytes.
  std::vector<uint8_t> ec;
  std::vector<uint8_t> ec_guid = guid(0x20FB5700, 0x5B55, 0x11CF, 0xA8FD00805F5C442Bull);
  if (spread) {
    ec_guid = guid(0xBFC3CD50, 0x618F, 0x11CF, 0x8BB200AA00B4E220ull);
    ec.push_back(spread->span);
    le(ec, spread->packet_len, 2);
    le(ec, spread->chunk_len, 2);
    le(ec, 1, 2);
    ec.push_back(0);
  }
  std::vector<uint8_t> body = guid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);
  append(body, ec_guid);
  le(body, 0, 8);
  le(body, ts.size(), 4);
  le(body, ec.size(), 4);
  le(body, number & 0x7F, 2);
  le(body, 0, 4);
  append(body, ts);
  append(body, ec);
  header_objects_.push_back(object(guid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ull), body));
}

std::vector<uint8_t> AsfWriter::make_packet(const AsfPacketSpec& desc) const {
  std::vector<uint8_t> p;
  if (desc.error_correction) {
    p.push_back(0x82);
    p.push_back(0);
    p.push_back(0);
  }
  // By default only a packet with exactly one payload uses the single-payload form; an empty
  // packet is written as multiple with a count of 0.
  const bool multiple = desc.multiple.value_or(desc.payloads.size() != 1);
  // Length types: packet length word, padding word, sequence absent.
  p.push_back(uint8_t(0x40 | 0x10 | (multiple ? 1 : 0)));
  // Property flags: replicated length byte, offset dword, object number byte, stream byte.
  p.push_back(0x5D);
  // Both length fields are written as zeros and patched at the end, since the padding depends on
  // the finished payload size.
  const size_t length_pos = p.size();
  le(p, 0, 2);
  const size_t padding_pos = p.size();
  le(p, 0, 2);
  le(p, 0, 4);  // send time
  le(p, 0, 2);  // duration
  if (multiple) p.push_back(uint8_t((desc.payloads.size() & 0x3F) | (desc.payload_length_type << 6)));
  for (size_t i = 0; i < desc.payloads.size(); ++i) {
    const AsfPayloadSpec& pl = desc.payloads[i];
    p.push_back(uint8_t((pl.stream & 0x7F) | (pl.key ? 0x80 : 0)));
    // Only the low byte is kept, so object number 256 is written as 0.
    p.push_back(uint8_t(pl.object_number));
    le(p, pl.offset, 4);
    p.push_back(uint8_t(pl.replicated.size()));
    append(p, pl.replicated);
    if (multiple) {
      uint32_t len = uint32_t(pl.data.size());
      // Changes just the declared length of the last payload; its data is still written in full,
      // so the two can be made to disagree.
      if (desc.length_override && i + 1 == desc.payloads.size()) len = *desc.length_override;
      static constexpr int kSizes[4] = {0, 1, 2, 4};
      le(p, len, kSizes[desc.payload_length_type & 3]);
    }
    append(p, pl.data);
  }
  const uint32_t used = uint32_t(p.size());
  // A single payload carries no length of its own, so its end follows from the packet length minus
  // this padding.
  const uint32_t padding = desc.padding.value_or(packet_size > used ? packet_size - used : 0);
  const uint32_t length = desc.packet_length.value_or(packet_size);
  p[length_pos] = uint8_t(length);
  p[length_pos + 1] = uint8_t(length >> 8);
  p[padding_pos] = uint8_t(padding);
  p[padding_pos + 1] = uint8_t(padding >> 8);
  // Only grows the packet: payloads that exceed packet_size are kept whole, with a default padding
  // of 0.
  if (p.size() < packet_size) p.resize(packet_size, 0);
  return p;
}

// Splits data across single-payload packets. With packet_size 130, room is 100, so 250 bytes
// become fragments of 100, 100 and 50 at offsets 0, 100 and 200. packet_size must be greater than
// 30 for the loop to advance.
void AsfWriter::add_media_object(uint8_t stream, bool key, uint32_t object_number, uint32_t pts_ms,
                                 const std::vector<uint8_t>& data) {
  // Header bytes of a single-payload packet: 3 EC + 2 flags + 4 lengths + 6 times + 15 payload header.
  const size_t room = packet_size - 30;
  size_t off = 0;
  // The body runs before the test, so empty data still produces one packet with an empty payload.
  do {
    const size_t n = std::min(room, data.size() - off);
    AsfPacketSpec desc;
    AsfPayloadSpec pl;
    pl.stream = stream;
    pl.key = key;
    pl.object_number = object_number;
    pl.offset = uint32_t(off);
    // Stored times include the preroll, which finish() also records in the file properties so that
    // a reader can subtract it.
    pl.replicated = replicated(uint32_t(data.size()), pts_ms + uint32_t(preroll_ms));
    pl.data.assign(data.begin() + off, data.begin() + off + n);
    desc.payloads.push_back(std::move(pl));
    add_packet(desc);
    off += n;
  } while (off < data.size());
}

std::vector<uint8_t> AsfWriter::finish() const {
  std::vector<std::vector<uint8_t>> children;
  if (write_file_properties) {
    std::vector<uint8_t> fp;
    le(fp, 0, 16);               // file id
    le(fp, 0, 8);                // file size
    le(fp, 0, 8);                // creation date
    le(fp, packets_.size(), 8);  // data packets count
    le(fp, play_duration_100ns, 8);
    le(fp, play_duration_100ns, 8);  // send duration
    le(fp, preroll_ms, 8);
    le(fp, 2, 4);  // flags: seekable
    le(fp, min_packet_size.value_or(packet_size), 4);
    le(fp, packet_size, 4);
    le(fp, 0, 4);  // max bitrate
    children.push_back(object(guid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365ull), fp));
  }
  for (const auto& h : header_objects_) children.push_back(h);
  std::vector<uint8_t> hb;
  // The count covers the file properties object only when that was written, so children must be
  // complete before this point.
  le(hb, children.size(), 4);
  hb.push_back(1);
  hb.push_back(2);
  for (const auto& c : children) append(hb, c);
  std::vector<uint8_t> out = object(guid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull), hb);
  std::vector<uint8_t> db = guid(0, 0, 0, 0);  // file id
  le(db, packets_.size(), 8);
  db.push_back(1);
  db.push_back(1);
  for (const auto& p : packets_) append(db, p);
  append(out, object(guid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull), db));
  return out;
}

}  // namespace quibrel::wmv::test
