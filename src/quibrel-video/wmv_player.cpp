#include "quibrel-video/wmv_player.h"

#include <type_traits>
#include <utility>

#include "kd_wmv_player/color.h"
#include "kd_wmv_player/wma/audio_decoder.h"
#include "quibrel-core/yuv_rgba.h"

namespace quibrel {
namespace {

CoreError open_error(const wmv::WmvError& e) { return CoreError::invalid_video("asf/wmv open", e.display()); }
CoreError decode_error(const wmv::WmvError& e) { return CoreError::invalid_video("wmv video decode", e.display()); }

std::uint64_t since(std::uint32_t pts, std::uint32_t base) noexcept { return pts > base ? pts - base : 0; }

// Appends the payloads of one stream from a packet to its queue; the others are dropped.
void queue_stream(std::vector<wmv::AsfPayload>& payloads, std::uint8_t stream, std::deque<wmv::AsfPayload>& queue) {
  for (wmv::AsfPayload& p : payloads) {
    if (p.stream_number == stream) queue.push_back(std::move(p));
  }
}

// A decoded picture in RGBA at its own size: the bytes of wmv::yuv420_to_rgba_scaled(f, f.width,
// f.height), with two rows converted on each chroma row at once where the planes hold every
// sample of an even-sized picture (into `spare`, the bytes of an earlier frame, when it has the
// size); any other picture goes through the scaler.
std::vector<std::uint8_t> picture_rgba(const wmv::YuvFrame& f, std::vector<std::uint8_t>& spare) {
  const std::size_t w = f.width, h = f.height, cw = w / 2;
  if (w == 0 || h == 0 || w % 2 != 0 || h % 2 != 0 || f.y.size() / w < h || f.u.size() / cw < h / 2 ||
      f.v.size() / cw < h / 2) {
    return wmv::yuv420_to_rgba_scaled(f, f.width, f.height);
  }
  std::vector<std::uint8_t> out;
  if (spare.size() == w * h * 4) out = std::move(spare);
  spare.clear();
  out.resize(w * h * 4);
  const YuvMatrix matrix = h <= 576 ? YuvMatrix::Bt601 : YuvMatrix::Bt709;
  for (std::size_t r = 0; r < h; r += 2) {
    std::uint8_t* o = out.data() + r * w * 4;
    const std::uint8_t* y = f.y.data() + r * w;
    yuv_row_pair_to_rgba(o, o + w * 4, y, y + w, f.u.data() + (r / 2) * cw, f.v.data() + (r / 2) * cw, w, matrix);
  }
  return out;
}

}  // namespace

// A picture as the video decoders hand it out: converted, with its presentation time.
struct WmvPlayer::Picture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pts = 0;
};

// The sound of the movie: a reader of its own over the same bytes, the WMA decoder and how far
// the sound has been decoded.
struct WmvPlayer::Sound {
  wmv::ByteCursor reader;
  wmv::AsfHeader header;
  wma::WmaAudioDecoder decoder;
  std::deque<wmv::AsfPayload> queue;
  wmv::MediaObjectAssembler assembler;
  // A chunk that did not fit under the last call's cap, handed out first by the next call.
  std::optional<AudioChunk> held;
  std::uint32_t last_pts = 0;  // the time of the last object handed to the decoder
  std::uint32_t position = 0;  // the time up to which sound has been decoded
  std::uint8_t stream = 0;
  bool flushed = false;
};

WmvPlayer::WmvPlayer(SharedBytes bytes, wmv::ByteCursor reader, wmv::AsfHeader header, std::uint8_t stream,
                     std::uint32_t fourcc, VideoDecoder decoder)
    : bytes_(std::move(bytes)),
      video_reader_(reader),
      video_header_(std::move(header)),
      video_decoder_(std::move(decoder)),
      video_fourcc_(fourcc),
      video_stream_(stream) {}

WmvPlayer::~WmvPlayer() = default;

Result<std::unique_ptr<WmvPlayer>> WmvPlayer::open(SharedBytes bytes) {
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
  wmv::ByteCursor reader(*bytes);
  auto header = wmv::parse_asf_header(reader);
  if (!header) return open_error(header.error());
  const wmv::AsfVideoStream* stream = wmv::first_playable_video_stream(*header);
  if (!stream) return open_error(wmv::WmvError::unsupported("No supported WMV1/WMV2/WMV3/WVC1 video stream found"));
  // A negative width is refused by the decoders' size limit.
  const auto width = static_cast<std::uint32_t>(stream->width);
  auto make = [&](auto created) -> wmv::WmvResult<VideoDecoder> {
    if (!created) return std::move(created).error();
    return VideoDecoder(std::in_place_type<std::remove_cvref_t<decltype(*created)>>, std::move(created).value());
  };
  auto decoder = stream->fourcc == wmv::fourcc("WMV3")
                     ? make(wmv::Wmv3Decoder::create(width, stream->height, stream->extradata))
                 : stream->fourcc == wmv::fourcc("WVC1")
                     ? make(wmv::Wvc1Decoder::create(width, stream->height, stream->extradata))
                     : make(wmv::Wmv12Decoder::create(width, stream->height, stream->extradata));
  if (!decoder) return open_error(decoder.error());
  const std::uint8_t number = stream->stream_number;
  const std::uint32_t fourcc = stream->fourcc;
  std::unique_ptr<WmvPlayer> player(new WmvPlayer(std::move(bytes), reader, std::move(header).value(), number,
                                                  fourcc, std::move(decoder).value()));
  player->open_sound();
  return player;
}

void WmvPlayer::open_sound() {
  wmv::ByteCursor reader(*bytes_);
  auto header = wmv::parse_asf_header(reader);
  if (!header) return;
  const wmv::AsfAudioStream* stream = wmv::first_playable_audio_stream(*header);
  // A rate the mixer would resample into a flood (or into nothing) leaves the movie silent.
  if (!stream || !movie_sample_rate_ok(stream->sample_rate)) return;
  const wmv::AsfAudioStream copy = *stream;
  auto decoder = wma::WmaAudioDecoder::create(copy);
  if (!decoder) return;
  sound_.reset(new Sound{reader, std::move(header).value(), std::move(decoder).value(), {}, {}, {}, 0, 0,
                         copy.stream_number, false});
}

void WmvPlayer::recycle_frame(std::vector<std::uint8_t> rgba) { spare_rgba_ = std::move(rgba); }

Result<std::optional<WmvPlayer::Picture>> WmvPlayer::next_picture() {
  // A VC-1 picture: converted at its own size, with its own time (the decoders hand out pictures
  // in display order).
  auto vc1_picture = [this](const wmv::DecodedPicture& pic) {
    const wmv::YuvFrame& f = pic.frame;
    return Picture{picture_rgba(f, spare_rgba_), f.width, f.height, pic.pts_ms};
  };
  while (!video_ended_) {
    if (video_queue_.empty()) {
      auto packet = wmv::read_asf_packet(video_header_, video_reader_);
      if (packet) {
        queue_stream(*packet, video_stream_, video_queue_);
        continue;
      }
      if (!packet.error().is_end_of_stream()) return decode_error(packet.error());
      video_ended_ = true;
      // The anchor picture a VC-1 decoder still holds is the movie's last picture.
      std::optional<wmv::DecodedPicture> held;
      if (auto* d = std::get_if<wmv::Wmv3Decoder>(&video_decoder_)) held = d->flush();
      if (auto* d = std::get_if<wmv::Wvc1Decoder>(&video_decoder_)) held = d->flush();
      if (held) return std::optional<Picture>(vc1_picture(*held));
      break;
    }
    wmv::AsfPayload payload = std::move(video_queue_.front());
    video_queue_.pop_front();
    auto object = video_assembler_.push_payload(std::move(payload));
    if (!object) continue;
    if (auto* d = std::get_if<wmv::Wmv12Decoder>(&video_decoder_)) {
      // The decoder's working frame stays valid until its next call: converted in place.
      auto frame = d->decode_frame(object->data, object->key);
      if (!frame) return decode_error(frame.error());
      if (*frame == nullptr) continue;
      const wmv::YuvFrame& f = **frame;
      return std::optional<Picture>(Picture{picture_rgba(f, spare_rgba_), f.width, f.height,
                                            object->pts});
    }
    auto* wmv3 = std::get_if<wmv::Wmv3Decoder>(&video_decoder_);
    auto pic = wmv3 ? wmv3->decode_frame(object->data, object->key, object->pts)
                    : std::get<wmv::Wvc1Decoder>(video_decoder_).decode_access_unit(object->data, object->key,
                                                                                     object->pts);
    if (!pic) return decode_error(pic.error());
    if (*pic) return std::optional<Picture>(vc1_picture(**pic));
  }
  return std::optional<Picture>();
}

void WmvPlayer::decode_sound(std::uint32_t pts, std::vector<AudioChunk>& chunks) {
  std::size_t gathered = 0;
  if (sound_ && sound_->held) {
    gathered = sound_->held->samples.size();
    chunks.push_back(std::move(*sound_->held));
    sound_->held.reset();
  }
  // One decoded block at its time; false when it had to wait for the next call.
  auto take = [&](const wma::WmaAudioBlock& block, std::uint32_t at) {
    sound_->position = at;
    if (!movie_sample_rate_ok(block.sample_rate)) return true;
    AudioChunk chunk{pcm_f32_to_stereo_i16(block.samples, block.channels), since(at, *time_base_),
                     block.sample_rate};
    if (chunk.samples.empty()) return true;
    if (gathered != 0 && chunk.samples.size() > kMaxMovieCallSamples - gathered) {
      sound_->held = std::move(chunk);
      return false;
    }
    gathered += chunk.samples.size();
    chunks.push_back(std::move(chunk));
    return true;
  };
  while (sound_ && sound_->position <= pts) {
    Sound& s = *sound_;
    if (s.queue.empty()) {
      auto packet = wmv::read_asf_packet(s.header, s.reader);
      if (packet) {
        queue_stream(*packet, s.stream, s.queue);
        continue;
      }
      if (!packet.error().is_end_of_stream() || s.flushed) {
        sound_.reset();
        break;
      }
      // The end of the data: what the decoder still holds, once.
      s.flushed = true;
      auto block = s.decoder.decode_packet({}, s.last_pts);
      if (!block || !*block) {
        sound_.reset();
        break;
      }
      if (!take(**block, (*block)->pts_ms)) break;
      continue;
    }
    wmv::AsfPayload payload = std::move(s.queue.front());
    s.queue.pop_front();
    auto object = s.assembler.push_payload(std::move(payload));
    if (!object) continue;
    s.last_pts = object->pts;
    auto block = s.decoder.decode_packet(object->data, object->pts);
    if (!block) {
      sound_.reset();  // a damaged object silences the rest of the movie
      break;
    }
    if (*block && !take(**block, object->pts)) break;
  }
}

Result<PlayerOutput> WmvPlayer::next_output() {
  QBR_ASSIGN(std::optional<Picture> pic, next_picture());
  PlayerOutput out;
  if (!pic) {
    // Sound held back by the last call's cap still belongs before the last picture.
    if (sound_ && sound_->held) {
      out.audio.push_back(std::move(*sound_->held));
      sound_->held.reset();
    }
    return out;
  }
  if (!time_base_) time_base_ = pic->pts;
  decode_sound(pic->pts, out.audio);
  out.frame = VideoFrame{std::move(pic->rgba), since(pic->pts, *time_base_), pic->width, pic->height};
  return out;
}

}  // namespace quibrel
