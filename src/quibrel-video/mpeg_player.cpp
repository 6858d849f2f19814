/*
 * Plays an MPEG stream from a file or from bytes in memory, handing out at most one picture per
 * call together with the sound collected so far. Input pieces go through the demuxer; sound
 * packets are decoded at once, while video packets wait in a queue and are decoded singly until a
 * picture is ready. Pictures and sound both pass through queue_outputs, which puts them on one
 * time line that starts at the first item it accepts.
 */
#include "quibrel-video/mpeg_player.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "kd_mpeg2_decoder/audio.h"
#include "kd_mpeg2_decoder/convert.h"
#include "kd_mpeg2_decoder/mpeg_error.h"

namespace quibrel {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at kMax instead of wrapping; kMax - b cannot underflow.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) noexcept { return a > kMax - b ? kMax : a + b; }

// 90 kHz ticks to milliseconds.
std::uint64_t pts_to_ms(std::uint64_t pts) noexcept {
  // Multiplying first keeps precision: 3003 ticks give 3003000 / 90000 = 33 ms. Where the product
  // would overflow, the result is held at kMax / 90000.
  return pts > kMax / 1000 ? kMax / 90000 : pts * 1000 / 90000;
}

CoreError decode_error(const mpeg2::MpegError& e) { return CoreError::invalid_video("mpeg decode", e.display()); }

CoreError framework_error(const CoreError& e) {
  return decode_error(mpeg2::MpegError::framework("mpg123", e.message()));
}

}  // namespace

// ---- sound ----

Status MpegAudioTrack::push(const mpeg2::DemuxPacket& packet, std::vector<MpegOutput>& items) {
  // A packet without a pts leaves the clock running on the durations that decode_frame adds up.
  if (packet.pts) clock_ms_ = pts_to_ms(*packet.pts);
  bytes_.insert(bytes_.end(), packet.data.begin(), packet.data.end());
  std::size_t i = 0;
  // Bytes that do not parse as a header are skipped one at a time until a frame is found. Fewer
  // than four bytes, or an incomplete frame, stay in bytes_ for the next push.
  while (bytes_.size() - i >= 4) {
    const auto header = mpeg2::parse_mpa_header(std::span<const std::uint8_t>(bytes_).subspan(i, 4));
    if (!header) {
      ++i;
      continue;
    }
    if (header->frame_length > bytes_.size() - i) break;  // wait for the rest of the frame
    QBR_TRY(decode_frame(std::span<const std::uint8_t>(bytes_).subspan(i, header->frame_length), items));
    i += header->frame_length;
  }
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(i));
  return ok();
}

Status MpegAudioTrack::decode_frame(std::span<const std::uint8_t> frame, std::vector<MpegOutput>& items) {
  // Read before the clock moves on, so the item carries the time at which its frame begins.
  const std::uint64_t time = clock_ms_.value_or(0);
  if (!decoder_) {
    auto created = MpegAudioDecoder::create_frame_decoder();
    if (!created) return framework_error(created.error());
    decoder_.emplace(std::move(created).value());
  }
  auto decoded = decoder_->decode_frame(frame);
  if (!decoded) return framework_error(decoded.error());
  if (!*decoded) return ok();  // malformed: skipped
  const MpegAudioBlock& block = **decoded;
  MpegAudioItem item;
  item.samples.assign(block.samples.begin(), block.samples.end());
  item.time_ms = time;
  item.sample_rate = block.sample_rate;
  item.channels = block.channels;
  const std::uint64_t frames = block.channels ? block.samples.size() / block.channels : 0;
  // 1152 frames at 44100 Hz advance the clock by 26 ms, rounded down; the next pts sets it anew.
  if (block.sample_rate != 0 && frames != 0) clock_ms_ = add_sat(time, frames * 1000 / block.sample_rate);
  items.emplace_back(std::move(item));
  return ok();
}

// ---- the player ----

MpegPlayer::MpegPlayer(SharedBytes bytes) : bytes_(std::move(bytes)) {}

MpegPlayer::~MpegPlayer() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<MpegPlayer>> MpegPlayer::open_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CoreError::io_errno(path.string(), errno);
  std::unique_ptr<MpegPlayer> p(new MpegPlayer());
  // The player owns the descriptor from here on, so the error return below closes it through the
  // destructor.
  p->fd_ = fd;
  p->path_ = path.string();
  if (::lseek(fd, 0, SEEK_SET) < 0) return CoreError::io_errno(p->path_, errno);
  p->read_buffer_.resize(kPieceBytes);
  return p;
}

// An empty span means the end of the input for both sources. For a file the span points into
// read_buffer_, which the next call overwrites, so a piece must be used up before another is read.
Result<std::span<const std::uint8_t>> MpegPlayer::read_piece() {
  if (fd_ >= 0) {
    ssize_t got;
    do {
      got = ::read(fd_, read_buffer_.data(), read_buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return CoreError::io_errno(path_, errno);
    return std::span<const std::uint8_t>(read_buffer_.data(), static_cast<std::size_t>(got));
  }
  if (!bytes_ || position_ >= bytes_->size()) return std::span<const std::uint8_t>();
  const std::size_t n = std::min(kPieceBytes, bytes_->size() - position_);
  const std::span<const std::uint8_t> piece(bytes_->data() + position_, n);
  position_ += n;
  return piece;
}

void MpegPlayer::convert_pictures(const std::vector<mpeg2::PicturePtr>& pictures, std::vector<MpegOutput>& items) {
  std::uint64_t rgba_bytes = 0;
  for (const mpeg2::PicturePtr& pic : pictures) {
    const std::uint64_t bytes = pic->width * pic->height * 4;
    // The first picture passes whatever its size; later ones that would exceed the budget are
    // dropped, though a smaller one after them may still fit.
    if (rgba_bytes != 0 && rgba_bytes + bytes > kPassRgbaBudget) continue;
    rgba_bytes += bytes;
    MpegVideoItem item;
    item.width = static_cast<std::uint32_t>(pic->width);
    item.height = static_cast<std::uint32_t>(pic->height);
    if (!spare_rgba_.empty()) {
      // Bytes of an earlier frame: the conversion writes every one of them (a picture of the
      // same size clears nothing).
      item.rgba = std::move(spare_rgba_.back());
      spare_rgba_.pop_back();
    }
    item.rgba.resize(static_cast<std::size_t>(bytes));
    if (!mpeg2::picture_to_rgba(*pic, item.rgba)) {
      // Planes that do not match the size: an empty frame rather than stale bytes.
      item.rgba.clear();
      item.width = 0;
      item.height = 0;
    }
    // Without a pts the time is 0, which queue_outputs turns into 17 ms after the previous
    // picture.
    item.time_ms = pic->pts ? pts_to_ms(*pic->pts) : 0;
    items.emplace_back(std::move(item));
  }
}

// Takes back the buffer of a shown frame for convert_pictures to reuse; beyond kSpareFrames it is
// simply freed.
void MpegPlayer::recycle_frame(std::vector<std::uint8_t> rgba) {
  if (rgba.empty() || spare_rgba_.size() >= kSpareFrames) return;
  spare_rgba_.push_back(std::move(rgba));
}

Status MpegPlayer::read_input() {
  QBR_ASSIGN(const std::span<const std::uint8_t> piece, read_piece());
  if (piece.empty()) {
    input_ended_ = true;
    return ok();
  }
  packets_.clear();
  demuxer_.push(piece, std::nullopt, packets_);
  std::vector<MpegOutput> items;
  for (mpeg2::DemuxPacket& packet : packets_) {
    if (packet.is_audio) {
      audio_seen_ = true;
      QBR_TRY(audio_.push(packet, items));
      continue;
    }
    // This count must follow the queue exactly: decode_video_packet subtracts the same size, and
    // wants_sound_ahead uses the total to limit reading ahead.
    video_packet_bytes_ += packet.data.size();
    video_packets_.push_back(std::move(packet));
  }
  packets_.clear();
  queue_outputs(std::move(items));
  return ok();
}

// Needs a non-empty queue. One packet may complete no picture or several, so next_output keeps
// looping until a frame is queued.
Status MpegPlayer::decode_video_packet() {
  mpeg2::DemuxPacket packet = std::move(video_packets_.front());
  video_packets_.pop_front();
  video_packet_bytes_ -= packet.data.size();
  auto pictures = video_->decode(packet.data, packet.pts);
  if (!pictures) return decode_error(mpeg2::MpegError::video(pictures.error()));
  std::vector<MpegOutput> items;
  convert_pictures(pictures.value(), items);
  queue_outputs(std::move(items));
  return ok();
}

Status MpegPlayer::flush_video() {
  // Set before the call so that a failed flush is not tried again.
  flushed_ = true;
  auto rest = video_->flush();
  if (!rest) return decode_error(mpeg2::MpegError::video(rest.error()));
  std::vector<MpegOutput> items;
  convert_pictures(rest.value(), items);
  queue_outputs(std::move(items));
  return ok();
}

// Needs a queued frame, which next_output checks first. Reading ahead ends once the sound reaches
// kSoundLeadMs past that frame, the input ends or too much video is waiting; a movie in which no
// sound packet has appeared never reads ahead.
bool MpegPlayer::wants_sound_ahead() const noexcept {
  return audio_seen_ && !input_ended_ && video_packet_bytes_ < kMaxPendingVideoBytes &&
         sound_end_ms_ < add_sat(frames_.front().time_ms, kSoundLeadMs);
}

void MpegPlayer::queue_outputs(std::vector<MpegOutput> items) {
  for (MpegOutput& out : items) {
    if (auto* v = std::get_if<MpegVideoItem>(&out)) {
      if (!time_base_) time_base_ = v->time_ms;
      const std::uint64_t rel = v->time_ms > *time_base_ ? v->time_ms - *time_base_ : 0;
      // Keeps picture times rising: after a picture at 40 ms, one at 40 or earlier is moved to 57.
      const std::uint64_t t = video_frame_count_ == 0 || rel > last_video_time_ ? rel : add_sat(last_video_time_, 17);
      last_video_time_ = t;
      if (video_frame_count_ != kMax) ++video_frame_count_;
      frames_.push_back(VideoFrame{std::move(v->rgba), t, v->width, v->height});
      continue;
    }
    auto& a = std::get<MpegAudioItem>(out);
    // Refused sound does not set the time base, and the rate check also rules out a division by
    // zero below.
    if (a.samples.empty() || !movie_sample_rate_ok(a.sample_rate)) continue;
    if (!time_base_) time_base_ = a.time_ms;
    AudioChunk chunk;
    chunk.time_ms = a.time_ms > *time_base_ ? a.time_ms - *time_base_ : 0;
    chunk.sample_rate = a.sample_rate;
    chunk.samples = pcm_f32_to_stereo_i16(a.samples, a.channels);
    const std::uint64_t end = add_sat(chunk.time_ms, chunk.samples.size() / 2 * 1000 / chunk.sample_rate);
    // Moved forward even if the chunk is dropped by the limit below, so wants_sound_ahead does not
    // go on reading for sound already passed.
    sound_end_ms_ = std::max(sound_end_ms_, end);
    if (chunk.samples.empty() || waiting_samples_ + chunk.samples.size() > kMaxWaitingSamples) continue;
    waiting_samples_ += chunk.samples.size();
    audio_chunks_.push_back(std::move(chunk));
  }
}

Result<PlayerOutput> MpegPlayer::next_output() {
  // Pictures are decoded one packet at a time, only until one is queued; the input is read ahead
  // further while the sound lags: a stream sends its video ahead of its sound (to fill the
  // decoder's buffer), so reading only for pictures would hand the sound out too late.
  for (;;) {
    if (!frames_.empty() && !wants_sound_ahead()) break;
    if (frames_.empty() && !video_packets_.empty()) {
      QBR_TRY(decode_video_packet());
    } else if (!input_ended_) {
      QBR_TRY(read_input());
    } else if (frames_.empty() && !flushed_) {
      QBR_TRY(flush_video());
    } else {
      // Reached only with no frame queued, the input ended and the decoder flushed. The output
      // then has no frame, which signals the end of the movie, but it can still carry the last
      // sound.
      break;
    }
  }
  PlayerOutput out;
  if (!frames_.empty()) {
    out.frame = std::move(frames_.front());
    frames_.pop_front();
  }
  out.audio = std::move(audio_chunks_);
  audio_chunks_.clear();
  // The count covers only chunks waiting in audio_chunks_, so it starts over once they are handed
  // out; otherwise queue_outputs would soon drop all sound.
  waiting_samples_ = 0;
  return out;
}

}  // namespace quibrel
