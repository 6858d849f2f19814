// WMA version 1/2 superframes: cutting the input into superframes, the bit reservoir that carries
// a frame across superframes, and the end-of-stream tail.
#include <cstring>

#include <fmt/format.h>

#include "kd_wmv_player/wma/decoder.h"
#include "kd_wmv_player/wma/dsp.h"

namespace quibrel::wma {

namespace {
// Exclusive limit in bits, equal to 32,768 bytes, on where the first new frame of a superframe may
// start.
constexpr std::uint64_t kMaxSuperframePos = 262144;
}  // namespace

// Input may be cut anywhere: bytes collect in pending_, whole pieces of block_align_ are decoded
// and the rest waits. With a block_align_ of 1000, 2500 bytes give two superframes and leave 500.
// The result is an empty optional when no samples came out. An empty span marks the end of the
// stream and yields one last frame.
WmaResult<std::optional<WmaAudioBlock>> WmaDecoder::decode_superframe(std::span<const std::uint8_t> data,
                                                                      std::uint32_t pts_ms) {
  const auto nch = static_cast<std::size_t>(channels_);
  const auto flen = static_cast<std::size_t>(frame_len_);
  if (data.empty()) {
    // The last frame is handed out once; further empty calls give nothing, and further data is an
    // error.
    if (flushed_) return std::optional<WmaAudioBlock>{};
    flushed_ = true;
    // Bytes of an unfinished superframe and any carried frame bits are dropped here, since nothing
    // more will complete them.
    pending_.clear();
    pending_time_known_ = false;
    reservoir_fill_ = 0;
    WmaAudioBlock block;
    block.pts_ms = pts_ms;
    block.sample_rate = sample_rate_;
    block.channels = static_cast<std::uint16_t>(channels_);
    block.samples.resize(flen * nch);
    // The first frame_len_ values of each channel's frame_accum_ become the closing block.
    for (std::size_t i = 0; i < flen; ++i) {
      for (std::size_t c = 0; c < nch; ++c) block.samples[i * nch + c] = frame_accum_[c][i];
    }
    return std::optional<WmaAudioBlock>(std::move(block));
  }
  if (flushed_) return invalid_data("WMAv1/2 data supplied after decoder flush");

  // The time is taken when the buffer is empty, so an unfinished superframe keeps the time of the
  // earlier call and the next block is stamped with it.
  if (pending_.empty()) {
    pending_time_ = pts_ms;
    pending_time_known_ = true;
  }
  pending_.insert(pending_.end(), data.begin(), data.end());
  const std::uint32_t time = pending_time_;
  std::vector<float> samples;
  std::size_t used = 0;
  WmaStatus status;
  while (pending_.size() - used >= block_align_) {
    const std::span<const std::uint8_t> sf(pending_.data() + used, block_align_);
    used += block_align_;
    status = decode_one_superframe(sf, samples);
    if (!status) break;
  }
  // Runs before the error is returned, so a superframe that failed is consumed and the next call
  // goes on behind it. Samples decoded earlier in the failing call are not returned.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  if (pending_.empty()) pending_time_known_ = false;
  if (!status) return std::move(status).error();
  if (samples.empty()) return std::optional<WmaAudioBlock>{};
  WmaAudioBlock block;
  block.samples = std::move(samples);
  block.pts_ms = time;
  block.sample_rate = sample_rate_;
  block.channels = static_cast<std::uint16_t>(channels_);
  return std::optional<WmaAudioBlock>(std::move(block));
}

// Without the reservoir a superframe is one frame. With it, a frame may start in one superframe
// and end in the next, and reservoir_, reservoir_fill_ and reservoir_skip_ carry its beginning
// across. Samples are appended at the very end, so a failure adds none.
WmaStatus WmaDecoder::decode_one_superframe(std::span<const std::uint8_t> sf, std::vector<float>& samples) {
  const auto nch = static_cast<std::size_t>(channels_);
  const auto flen = static_cast<std::size_t>(frame_len_);
  const std::size_t L = sf.size();
  const std::uint64_t total_bits = static_cast<std::uint64_t>(L) * 8;
  auto prepare_out = [&](std::size_t frames) {
    for (std::size_t c = 0; c < nch; ++c) frame_out_[c].assign(frames * flen, 0.0f);
  };
  float* outs[2] = {nullptr, nullptr};
  std::size_t frames_done = 0;

  if (!reservoir_on_) {
    prepare_out(1);
    for (std::size_t c = 0; c < nch; ++c) outs[c] = frame_out_[c].data();
    WmaBitReader r = WmaBitReader::whole(sf);
    WMA_TRY(decode_frame(r, outs, 0));
    frames_done = 1;
  } else {
    WmaBitReader r = WmaBitReader::whole(sf);
    r.skip(4);
    const int count_field = static_cast<int>(r.bits(4));
    // The count includes the frame begun earlier. With an empty reservoir its beginning is lost
    // and it is left out: a field of 3 then means 2 frames.
    int nb_frames = reservoir_fill_ == 0 ? count_field - 1 : count_field;
    if (nb_frames <= 0) {
      const std::int64_t left = static_cast<std::int64_t>(total_bits) - 8;
      if (nb_frames < 0 || left <= 8) {
        return invalid_data(fmt::format("nb_frames is {} bits left {}", nb_frames, left));
      }
      // With no frame to decode, everything after the header byte joins the reservoir and no
      // samples come out. The check on left above ensures that there is more than one such byte.
      if (reservoir_fill_ + L - 1 > kWmaReservoirCapacity) return invalid_data("bit reservoir overflow");
      std::memcpy(reservoir_.data() + reservoir_fill_, sf.data() + 1, L - 1);
      reservoir_fill_ += L - 1;
      return {};
    }
    prepare_out(static_cast<std::size_t>(nb_frames));
    // The pointers are taken after prepare_out, whose assign may move the buffers.
    for (std::size_t c = 0; c < nch; ++c) outs[c] = frame_out_[c].data();
    WMA_ASSIGN(const std::uint32_t tail_bits, r.get_bits(static_cast<unsigned>(tail_field_bits_)));
    if (static_cast<std::int64_t>(tail_bits) > r.bits_left()) return invalid_data("Invalid last frame bit offset");

    std::size_t offset = 0;
    if (reservoir_fill_ > 0) {
      if (reservoir_fill_ + (tail_bits + 7) / 8 > kWmaReservoirCapacity) return invalid_data("bit reservoir overflow");
      const std::vector<std::uint8_t> tail = r.copy_bits(tail_bits);
      if (!tail.empty()) std::memcpy(reservoir_.data() + reservoir_fill_, tail.data(), tail.size());
      const std::uint64_t rbits = static_cast<std::uint64_t>(reservoir_fill_) * 8 + tail_bits;
      const std::span<const std::uint8_t> rs(reservoir_.data(), static_cast<std::size_t>((rbits + 7) / 8));
      WMA_ASSIGN(WmaBitReader rr, WmaBitReader::create(rs, rbits));
      // The carried bytes may begin in the middle of a byte, so the bits that belong to the frame
      // before are passed over.
      rr.skip(static_cast<std::uint64_t>(reservoir_skip_));
      WMA_TRY(decode_frame(rr, outs, 0));
      offset = flen;
      frames_done = 1;
      --nb_frames;
    }
    // Counted from the start of the superframe, so the tail is stepped over even when it was not
    // decoded. With a 13-bit field and 100 tail bits, pos is 121: byte 15, bit 1.
    const std::uint64_t pos = static_cast<std::uint64_t>(tail_bits) + static_cast<std::uint64_t>(tail_field_bits_) + 8;
    if (pos >= kMaxSuperframePos || pos > total_bits) return invalid_data("invalid superframe pos");
    const std::size_t first_byte = static_cast<std::size_t>(pos / 8);
    WmaBitReader fr = WmaBitReader::whole(sf.subspan(first_byte));
    fr.skip(pos % 8);
    // Set after the carried frame and before the first frame that starts in this superframe.
    lengths_restart_ = true;
    for (int i = 0; i < nb_frames; ++i) {
      WMA_TRY(decode_frame(fr, outs, offset));
      offset += flen;
      ++frames_done;
    }
    // The reader began at the byte holding pos, so its position is added to pos rounded down to a
    // whole byte.
    const std::uint64_t end = (pos & ~std::uint64_t{7}) + fr.position();
    const std::int64_t len = static_cast<std::int64_t>(L) - static_cast<std::int64_t>(end / 8);
    const std::size_t keep = len > 0 ? static_cast<std::size_t>(len) : 0;
    if (keep > kWmaReservoirCapacity) return invalid_data("invalid reservoir len");
    // An end of 8013 in a superframe of 1200 bytes keeps the last 1200 - 1001 = 199 bytes and
    // skips 8013 % 8 = 5 bits when they are read next time.
    reservoir_skip_ = static_cast<int>(end % 8);
    if (keep > 0) std::memmove(reservoir_.data(), sf.data() + (L - keep), keep);
    reservoir_fill_ = keep;
  }

  const std::size_t n = frames_done * flen;
  const std::size_t base = samples.size();
  samples.resize(base + n * nch);
  float* dst = samples.data() + base;
  if (nch == 1) {
    std::memcpy(dst, frame_out_[0].data(), n * sizeof(float));
  } else {
    dsp::interleave2(dst, frame_out_[0].data(), frame_out_[1].data(), n);
  }
  return {};
}

}  // namespace quibrel::wma
