/*
 * Turns compressed VC-1 data into cropped pictures in display order. The create functions check
 * the stream header and picture size before a decoder is built; decode_frame and
 * decode_access_unit then reduce their input to one picture payload and pass it to decode_payload.
 * That step decodes into the shared frame_, copies out the visible part and uses held_ to delay
 * anchor pictures. Calls must follow the stream's decoding order, and flush is needed at the end
 * to get the last held picture.
 */
#include "kd_wmv_player/api.h"

#include <fmt/format.h>

#include <cstring>

#include "kd_wmv_player/log.h"

namespace quibrel::wmv {

namespace {

// Largest value round16 takes without wrapping: 0xFFFFFFF0 + 15 is 0xFFFFFFFF, and one more would
// wrap round to 0.
constexpr uint32_t kOverflowLimit = 0xFFFFFFF0u;
constexpr const char* kInterlaced = "VC-1 Advanced interlaced pictures are not implemented by the native decoder";
constexpr const char* kRangeMapping = "VC-1 Advanced range mapping is not implemented by the native decoder";

uint32_t round16(uint32_t v) { return (v + 15) & ~15u; }

}  // namespace

WmvStatus check_video_size(uint32_t width, uint32_t height) {
  if (width > kMaxVideoDimension || height > kMaxVideoDimension) {
    return WmvError::invalid_data(fmt::format("video size {}x{} exceeds the 4096x4096 limit", width, height));
  }
  return {};
}

// Decoder and frame get the same size, rounded up to whole 16-pixel macroblocks (1080 lines become
// 1088), while sequence_ keeps the unrounded size for cropping.
Vc1DecoderBase::Vc1DecoderBase(SequenceHeader seq, uint32_t coded_w, uint32_t coded_h)
    : decoder_(std::make_unique<WmvDecoder>(round16(coded_w), round16(coded_h))),
      frame_(YuvFrame::make(round16(coded_w), round16(coded_h))),
      sequence_(seq) {}

// Clamps the request to the frame, so it can shrink a picture but not enlarge it. The result is a
// copy because the next decode writes into frame_ again.
YuvFrame Vc1DecoderBase::crop(uint32_t w, uint32_t h) const {
  w = std::min(w, frame_.width);
  h = std::min(h, frame_.height);
  // The whole picture: one copy, no filling first.
  if (w == frame_.width && h == frame_.height) return frame_.clone();
  YuvFrame out = YuvFrame::make(w, h);
  if (w == 0 || h == 0) return out;  // an empty picture (ASF may declare a size of 0)
  for (uint32_t y = 0; y < h; ++y) std::memcpy(&out.y[size_t(y) * w], &frame_.y[size_t(y) * frame_.width], w);
  const uint32_t cw = w / 2, cs = frame_.width / 2;
  for (uint32_t y = 0; y < h / 2; ++y) {
    std::memcpy(&out.u[size_t(y) * cw], &frame_.u[size_t(y) * cs], cw);
    std::memcpy(&out.v[size_t(y) * cw], &frame_.v[size_t(y) * cs], cw);
  }
  return out;
}

// A plain move would leave the optional engaged with a moved-from picture; std::exchange also
// empties it.
std::optional<DecodedPicture> Vc1DecoderBase::flush() { return std::exchange(held_, std::nullopt); }

WmvResult<std::optional<DecodedPicture>> Vc1DecoderBase::decode_payload(std::span<const uint8_t> payload, bool key,
                                                                        uint32_t pts, uint32_t crop_w,
                                                                        uint32_t crop_h, const char* label) {
  WMV_ASSIGN(PictureHeader h, parse_picture_header(payload, sequence_, pts, decoder_->mb_width, decoder_->mb_height));
  // A disagreeing container flag is only logged; the type parsed from the payload decides the
  // output order.
  if (key && h.ptype != PictureType::I && h.ptype != PictureType::BI && debug_enabled()) {
    debug_record("wmv_decoder::api",
                 fmt::format("ASF key-frame flag disagrees with {} PTYPE: {}", label, picture_type_name(h.ptype)));
  }
  // A failure returns before held_ is touched, so the waiting anchor can still be fetched.
  WMV_TRY(decoder_->decode_vc1_picture(payload, h, sequence_, frame_));
  DecodedPicture pic{crop(crop_w, crop_h), pts};
  std::optional<DecodedPicture> out;
  // B and BI pictures go out at once, while any other picture waits in held_ until the next such
  // anchor pushes it out. Decoding I0 P3 B1 B2 P6 returns nothing, I0, B1, B2, P3, and flush then
  // gives P6. Without B pictures in the stream there is no delay.
  if (sequence_.maxbframes == 0 || h.ptype == PictureType::B || h.ptype == PictureType::BI) {
    out = std::move(pic);
  } else {
    out = std::exchange(held_, std::move(pic));
  }
  return out;
}

WmvResult<Wmv3Decoder> Wmv3Decoder::create(uint32_t width, uint32_t height, std::span<const uint8_t> extradata) {
  WMV_ASSIGN(SequenceHeader seq, parse_wmv3_sequence_header(extradata));
  if (width > kOverflowLimit) return WmvError::invalid_data("WMV3 width overflow");
  if (height > kOverflowLimit) return WmvError::invalid_data("WMV3 height overflow");
  WMV_TRY(check_video_size(width, height));
  seq.coded_width = width;
  seq.coded_height = height;
  seq.display_width = width;
  seq.display_height = height;
  return Wmv3Decoder(seq, width, height);
}

WmvResult<std::optional<DecodedPicture>> Wmv3Decoder::decode_frame(std::span<const uint8_t> data, bool key,
                                                                  uint32_t pts) {
  if (data.empty()) return std::optional<DecodedPicture>{};
  return decode_payload(data, key, pts, sequence_.coded_width, sequence_.coded_height, "WMV3");
}

// The coded size comes from the extradata; the container's size may only narrow the displayed
// part, and 0 means keep the header's value. A 1920x1088 stream with a container height of 1080 is
// shown as 1080 lines.
WmvResult<Wvc1Decoder> Wvc1Decoder::create(uint32_t width, uint32_t height, std::span<const uint8_t> extradata) {
  WMV_ASSIGN(SequenceHeader seq, parse_wvc1_extradata(extradata));
  if (seq.interlace) return WmvError::unsupported(kInterlaced);
  if (seq.range_mapy || seq.range_mapuv) return WmvError::unsupported(kRangeMapping);
  if (width != 0 && width > seq.coded_width) {
    return WmvError::invalid_data(fmt::format("WVC1 ASF width {} exceeds coded width {}", width, seq.coded_width));
  }
  if (height != 0 && height > seq.coded_height) {
    return WmvError::invalid_data(fmt::format("WVC1 ASF height {} exceeds coded height {}", height, seq.coded_height));
  }
  if (width != 0) seq.display_width = width;
  if (height != 0) seq.display_height = height;
  if (seq.coded_width > kOverflowLimit) return WmvError::invalid_data("WVC1 width overflow");
  if (seq.coded_height > kOverflowLimit) return WmvError::invalid_data("WVC1 height overflow");
  WMV_TRY(check_video_size(seq.coded_width, seq.coded_height));
  return Wvc1Decoder(seq, seq.coded_width, seq.coded_height);
}

WmvResult<std::optional<DecodedPicture>> Wvc1Decoder::decode_access_unit(std::span<const uint8_t> data, bool key,
                                                                        uint32_t pts) {
  if (data.empty()) return std::optional<DecodedPicture>{};
  std::vector<uint8_t> payload;
  auto sc = find_start_code(data, 0);
  if (!sc) {
    payload = unescape_ebdu(data);
  } else {
    bool have_frame = false;
    while (sc) {
      // A start code is three prefix bytes and a suffix byte, so the unit begins at +4. The suffix
      // is read unchecked, which relies on find_start_code reporting complete codes.
      const size_t start = *sc + 4;
      const uint8_t suffix = data[*sc + 3];
      const auto next = find_start_code(data, start);
      const size_t end = next ? *next : data.size();
      const auto unit = data.subspan(start, end > start ? end - start : 0);
      switch (suffix) {
        case 0x0D:
          payload = unescape_ebdu(unit);
          have_frame = true;
          break;
        case 0x0E: {
          // The entry point is parsed into sequence_ itself and so affects later pictures too. The
          // old size is kept for comparison because decoder_ and frame_ were sized once, in the
          // constructor.
          const uint32_t old_w = sequence_.coded_width, old_h = sequence_.coded_height;
          WMV_TRY(parse_entry_point(sequence_, unescape_ebdu(unit)));
          if (sequence_.coded_width != old_w || sequence_.coded_height != old_h) {
            return WmvError::unsupported(
                fmt::format("in-band WVC1 coded-size change {}x{} -> {}x{} requires decoder reinitialization", old_w,
                            old_h, sequence_.coded_width, sequence_.coded_height));
          }
          if (sequence_.interlace) return WmvError::unsupported(kInterlaced);
          if (sequence_.range_mapy || sequence_.range_mapuv) return WmvError::unsupported(kRangeMapping);
          break;
        }
        case 0x0B:
          return WmvError::unsupported("VC-1 Advanced slice start codes are not implemented by the native decoder");
        case 0x0C:
          return WmvError::unsupported("VC-1 Advanced field start codes require interlaced decoding");
        case 0x0F:
          return WmvError::unsupported("in-band VC-1 Advanced sequence changes are not supported");
        default:
          break;
      }
      sc = next;
    }
    if (!have_frame) return WmvError::invalid_data("WVC1 access unit has no VC-1 frame start code");
  }
  // A frame unit without bytes yields no picture, whereas start codes without any frame unit are
  // an error.
  if (payload.empty()) return std::optional<DecodedPicture>{};
  return decode_payload(payload, key, pts, std::min(sequence_.coded_width, sequence_.display_width),
                        std::min(sequence_.coded_height, sequence_.display_height), "WVC1");
}

}  // namespace quibrel::wmv
