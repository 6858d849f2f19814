// WMA Pro packet layer: packets of block-align bytes, sequence numbers, the bit reservoir that
// carries a frame across packets, length-prefixed frames and the flush.
#include <algorithm>

#include <fmt/format.h>

#include "kd_wmv_player/wma/dsp.h"
#include "kd_wmv_player/wma/pro_decoder.h"

namespace quibrel::wma {

// Flattens the frames into one block in order, sample by sample across the channels. The length of
// channel 0 sets a frame's length, so the size total and the copy loop must both use it. With no
// frames there is no block, which is how a packet that only feeds the reservoir yields no audio.
std::optional<WmaAudioBlock> WmaProDecoder::interleave_frames(int channels, std::uint32_t sample_rate,
                                                              const std::vector<WmaProFrame>& frames,
                                                              std::uint32_t pts_ms) {
  if (frames.empty()) return std::nullopt;
  WmaAudioBlock block;
  block.pts_ms = pts_ms;
  block.sample_rate = sample_rate;
  block.channels = static_cast<std::uint16_t>(channels);
  const auto nc = static_cast<std::size_t>(channels);
  std::size_t total = 0;
  for (const auto& f : frames) total += (f.empty() ? 0 : f[0].size()) * nc;
  block.samples.resize(total);
  // Indices, not pointers: with empty frames the sample vector may have no storage at all.
  std::size_t at = 0;
  for (const auto& f : frames) {
    if (f.empty() || f[0].empty()) continue;
    const std::size_t n = f[0].size();
    // The two-channel path reads n samples from both channels, so it is taken only when channel 1
    // is at least as long as channel 0.
    if (nc == 2 && f.size() >= 2 && f[1].size() >= n) {
      dsp::interleave2(block.samples.data() + at, f[0].data(), f[1].data(), n);
      at += n * nc;
      continue;
    }
    for (std::size_t c = 0; c < nc; ++c) {
      // A missing channel gives m = 0 and becomes silence. A short one is padded with zeros up to
      // n, and a longer one is cut at n.
      const std::size_t m = c < f.size() ? std::min(n, f[c].size()) : 0;
      for (std::size_t i = 0; i < m; ++i) block.samples[at + i * nc + c] = f[c][i];
      for (std::size_t i = m; i < n; ++i) block.samples[at + i * nc + c] = 0.0f;
    }
    at += n * nc;
  }
  return block;
}

// Gathers input until it holds whole packets of block_align_ bytes, decodes each, and joins their
// frames into one block. An empty span means end of stream: the first such call returns the tail,
// and a repeated one returns no block.
WmaResult<std::optional<WmaAudioBlock>> WmaProDecoder::decode_packet(std::span<const std::uint8_t> data,
                                                                     std::uint32_t pts_ms) {
  if (data.empty()) {
    if (flushed_) return std::optional<WmaAudioBlock>{};
    flushed_ = true;
    // Bits of an unfinished frame and bytes of a partial packet can't be completed any more, so
    // both are dropped.
    reservoir_.clear();
    reservoir_bits_ = 0;
    input_.clear();
    has_pts_ = false;
    const auto n = static_cast<std::size_t>(samples_per_frame_);
    WmaProFrame frame(static_cast<std::size_t>(num_channels_));
    for (int c = 0; c < num_channels_; ++c) {
      auto& v = frame[static_cast<std::size_t>(c)];
      v.assign(n, 0.0f);
      const auto& out = channels_[static_cast<std::size_t>(c)].out;
      // The first half of each channel's out buffer goes into the first half of the last frame;
      // the other half stays silent.
      std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n / 2), v.begin());
    }
    return interleave_frames(num_channels_, sample_rate_, {frame}, pts_ms);
  }
  // The time stamp is taken only when no bytes are left over. A call that completes a partial
  // packet keeps the stamp of the call that started it.
  if (input_.empty()) {
    has_pts_ = true;
    stored_pts_ = pts_ms;
  }
  input_.insert(input_.end(), data.begin(), data.end());
  const std::uint32_t pts = stored_pts_;
  std::vector<WmaProFrame> frames;
  std::size_t used = 0;
  WmaStatus status;
  while (input_.size() - used >= block_align_) {
    const std::span<const std::uint8_t> packet(input_.data() + used, block_align_);
    used += block_align_;
    status = decode_packet_one(packet, frames);
    if (!status) break;
  }
  // Consumed packets are removed even when one failed, so the next call goes on after the bad
  // packet and doesn't decode it again.
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
  if (input_.empty()) has_pts_ = false;
  if (!status) return std::move(status).error();
  return interleave_frames(num_channels_, sample_rate_, frames, pts);
}

// Finishes the frame carried over from earlier packets, then decodes frames that start here, then
// saves the rest for the next packet. This order matters because the carried bits come first,
// right after the header.
WmaStatus WmaProDecoder::decode_packet_one(std::span<const std::uint8_t> packet, std::vector<WmaProFrame>& frames) {
  WmaBitReader r = WmaBitReader::whole(packet);
  const std::uint64_t packet_bits = r.size();
  const int seq = static_cast<int>(r.bits(4));
  r.skip(2);
  // The count of bits that continue the previous frame. With a block align of 4096 the field is 12
  // + 4 = 16 bits wide, enough to count all 32768 bits of a packet.
  const std::uint64_t prev_bits = r.bits(static_cast<unsigned>(log2_frame_size_));
  const std::uint64_t remaining = packet_bits > r.position() ? packet_bits - r.position() : 0;
  const std::uint64_t taken = std::min(remaining, prev_bits);
  // Sequence numbers wrap at 16, so 0 is the expected successor of 15. The first packet has no
  // predecessor and is accepted with any number.
  if (have_seq_ && !packet_loss_ && seq != ((prev_seq_ + 1) & 15)) packet_loss_ = true;
  have_seq_ = true;
  prev_seq_ = seq;

  if (taken > 0 && reservoir_bits_ > 0 && !packet_loss_) {
    // A frame may not grow past the reservoir limit through continuation packets either;
    // otherwise a stream could make the reservoir grow without bound.
    if (reservoir_bits_ + taken > kWmaProReservoirBits) {
      reservoir_.clear();
      reservoir_bits_ = 0;
      return invalid_data("WMA Pro frame reservoir overflow");
    }
    // Append the taken bits to the reservoir: up to eight at a time to a byte boundary, then
    // 32 at a time into whole (still zero) bytes.
    reservoir_.resize(static_cast<std::size_t>((reservoir_bits_ + taken + 7) / 8), 0);
    std::uint64_t o = reservoir_bits_;
    for (std::uint64_t left = taken; left > 0;) {
      if (o % 8 == 0 && left >= 32) {
        const std::uint32_t v = r.bits(32);
        std::uint8_t* d = reservoir_.data() + o / 8;
        d[0] = static_cast<std::uint8_t>(v >> 24);
        d[1] = static_cast<std::uint8_t>(v >> 16);
        d[2] = static_cast<std::uint8_t>(v >> 8);
        d[3] = static_cast<std::uint8_t>(v);
        o += 32;
        left -= 32;
        continue;
      }
      // Example with o % 8 = 3 and left = 20: k is 5 and the shift 0, which fills the byte. The 15
      // bits left then go as 8 with shift 0 and 7 with shift 1. The OR keeps the bits already in
      // the byte.
      const unsigned k = static_cast<unsigned>(std::min<std::uint64_t>(left, 8 - o % 8));
      const std::uint32_t v = r.bits(k);
      auto& byte = reservoir_[static_cast<std::size_t>(o / 8)];
      byte = static_cast<std::uint8_t>(byte | (v << (8 - o % 8 - k)));
      o += k;
      left -= k;
    }
    reservoir_bits_ += taken;
    // The carried frame ends in this packet only if all prev_bits were present. Otherwise the
    // whole packet was continuation, and the reservoir waits for the next one.
    if (remaining >= prev_bits) {
      // The reservoir is emptied before decoding, so an error in decode_frame leaves no old bits
      // for the next packet to extend.
      std::vector<std::uint8_t> res = std::move(reservoir_);
      const std::uint64_t res_bits = reservoir_bits_;
      reservoir_.clear();
      reservoir_bits_ = 0;
      WMA_ASSIGN(WmaBitReader fr, WmaBitReader::create(res, res_bits));
      while (fr.bits_left() >= 2) {
        const std::uint64_t before = fr.position();
        WMA_ASSIGN(FrameResult f, decode_frame(fr, res_bits));
        if (f.frame) frames.push_back(std::move(*f.frame));
        // Stopping when the position didn't advance keeps the loop finite.
        if (!f.more_frames || fr.position() <= before) break;
      }
    } else {
      return {};
    }
  } else {
    if (taken > 0) {
      // There is no usable start for this continuation, so it is skipped to reach the first frame
      // that begins in this packet.
      r.skip(taken);
    } else if (reservoir_bits_ > 0) {
      // The packet announces no continuation, so the saved bits are padding or an unfinished frame
      // and must not be joined to later data.
      reservoir_.clear();
      reservoir_bits_ = 0;
    }
    // After a sequence gap the saved start and this continuation may belong to different frames.
    // Clearing the flag lets decoding resume with the frames that start here.
    if (packet_loss_) {
      reservoir_.clear();
      reservoir_bits_ = 0;
      packet_loss_ = false;
    }
    if (remaining < prev_bits) return {};
  }

  if (len_prefix_) {
    for (;;) {
      if (static_cast<std::int64_t>(log2_frame_size_) >= r.bits_left()) break;
      const std::uint64_t at = r.position();
      // The length is only peeked because it counts its own prefix: the copy below starts at the
      // prefix, and decode_frame has to consume exactly len bits. A length of zero, or one beyond
      // the packet, ends the loop, and the bits are saved with their prefix.
      const std::uint64_t len = r.peek(static_cast<unsigned>(log2_frame_size_));
      if (len == 0 || static_cast<std::int64_t>(len) > r.bits_left()) break;
      const std::vector<std::uint8_t> buf = r.copy_bits(len);
      WMA_ASSIGN(WmaBitReader fr, WmaBitReader::create(buf, len));
      WMA_ASSIGN(FrameResult f, decode_frame(fr, len));
      if (f.frame) frames.push_back(std::move(*f.frame));
      if (fr.position() != len) {
        return invalid_data(fmt::format("WMA Pro frame did not consume declared length: {} != {}", fr.position(), len));
      }
      (void)at;
      if (!f.more_frames) break;
    }
  }
  // Save the rest of the packet.
  const std::uint64_t left = packet_bits > r.position() ? packet_bits - r.position() : 0;
  if (left > 0) {
    std::vector<std::uint8_t> saved = r.copy_bits(left);
    reservoir_ = std::move(saved);
    reservoir_bits_ = left;
    if (left > kWmaProReservoirBits) return invalid_data("WMA Pro frame reservoir overflow");
  } else {
    reservoir_.clear();
    reservoir_bits_ = 0;
  }
  return {};
}

}  // namespace quibrel::wma
