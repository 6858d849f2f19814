/*
 * Finds where the picture header starts inside each media object, then lets the engine decode from
 * there into one reused frame. The offset chosen for the first readable object is remembered and
 * preferred afterwards. The ASF helper feeds complete objects through this path in file order,
 * since predicted pictures depend on earlier ones.
 */
#include "kd_wmv_player/wmv12/wmv12_decoder.h"

#include "kd_wmv_player/api.h"
#include "kd_wmv_player/asf.h"

namespace quibrel::wmv {

WmvResult<Wmv12Decoder> Wmv12Decoder::create(uint32_t width, uint32_t height, std::span<const uint8_t> extradata) {
  WMV_TRY(check_video_size(width, height));
  Wmv12Decoder d(width, height);
  d.engine_.parse_wmv2_extradata(extradata);
  return d;
}

WmvResult<const YuvFrame*> Wmv12Decoder::decode_frame(std::span<const uint8_t> data, bool key) {
  if (data.empty()) return static_cast<const YuvFrame*>(nullptr);
  uint32_t offsets[17];
  size_t n = 0;
  // The remembered offset is tried first, then the rest of 0..16: with 4 remembered the order is
  // 4, 0, 1, 2, 3, 5 and so on.
  if (header_offset_) offsets[n++] = *header_offset_;
  for (uint32_t o = 0; o <= 16 && n < 17; ++o) {
    if (header_offset_ && o == *header_offset_) continue;
    offsets[n++] = o;
  }
  int best_score = -1;
  uint32_t best_offset = 0;
  Wmv2HeaderCandidate best{};
  for (size_t k = 0; k < n; ++k) {
    const uint32_t o = offsets[k];
    if (o > data.size()) continue;
    const auto view = data.subspan(o);
    for (const Wmv2HeaderCandidate& c : probe_wmv2_header_candidates(view, engine_.mb_width, engine_.mb_height)) {
      int score;
      if (key) {
        if (c.predicted) continue;
        score = 2;
      } else if (c.all_skipped) {
        score = 1;
      } else {
        // A header that fails the trial parse still scores 0 and beats the initial -1, so it is
        // used when nothing better turns up.
        score = engine_.parse_wmv2_picture_header(view, c) ? 1 : 0;
      }
      // Other scores reach 2 at most, so 64 lets any candidate at the remembered offset win.
      if (header_offset_ && o == *header_offset_) score += 64;
      // Ties keep the earlier candidate, which is the lower offset while none is remembered.
      if (score > best_score) {
        best_score = score;
        best_offset = o;
        best = c;
      }
    }
  }
  if (best_score < 0) return static_cast<const YuvFrame*>(nullptr);
  // Set before decoding, so the offset stays even if this picture then fails.
  if (!header_offset_) header_offset_ = best_offset;
  WMV_TRY(engine_.decode_wmv2_picture(data.subspan(best_offset), best, frame_));
  return static_cast<const YuvFrame*>(&frame_);
}

bool is_wmv12_fourcc(uint32_t f) { return f == fourcc("WMV1") || f == fourcc("WMV2"); }

WmvStatus decode_wmv12_asf(std::span<const uint8_t> file, const std::function<bool(const Wmv12ObjectResult&)>& sink) {
  ByteCursor cur(file);
  WMV_ASSIGN(AsfHeader header, parse_asf_header(cur));
  const AsfVideoStream* stream = first_playable_video_stream(header);
  if (!stream || !is_wmv12_fourcc(stream->fourcc)) {
    return WmvError::unsupported("No WMV1/WMV2 video stream found");
  }
  // Checked before the cast, which would turn -1 into 4294967295.
  if (stream->width < 0) return WmvError::invalid_data("negative video width");
  WMV_ASSIGN(Wmv12Decoder decoder, Wmv12Decoder::create(uint32_t(stream->width), stream->height, stream->extradata));
  const uint8_t number = stream->stream_number;
  MediaObjectAssembler assembler;
  while (true) {
    auto packet = read_asf_packet(header, cur);
    if (!packet) {
      if (packet.error().is_end_of_stream()) return {};
      return std::move(packet).error();
    }
    for (auto& payload : *packet) {
      if (payload.stream_number != number) continue;
      auto object = assembler.push_payload(std::move(payload));
      // An object may span several payloads; nothing is decoded until it is complete.
      if (!object) continue;
      auto r = decoder.decode_frame(object->data, object->key);
      Wmv12ObjectResult out;
      out.pts_ms = object->pts;
      out.key = object->key;
      if (r) {
        out.frame = *r;
      } else {
        // Points into the local result, so the sink may use it only during the call. The loop goes
        // on after an object error.
        out.error = &r.error();
      }
      if (!sink(out)) return {};
    }
  }
}

}  // namespace quibrel::wmv
