/*
 * Cuts pushed bytes into video and audio payloads. Bytes collect in pending_, where start_ marks
 * the first one not yet consumed, and the first push that brings data fixes the stream kind for
 * good. Elementary data passes straight through, transport packets are filtered by PID, and
 * program streams are cut at their start codes; the latter two use parse_pes_header to part the
 * time from the payload. Positions are kept between pushes as offsets, because the buffer may move
 * when it grows or is compacted.
 */
#include "kd_mpeg2_decoder/demux.h"

#include <cstring>

#include <fmt/format.h>

#include "kd_mpeg2_decoder/log.h"

namespace quibrel::mpeg2 {
namespace {

constexpr std::size_t kTsPacket = 188;

// First 00 00 01 at or after `from` whose fourth byte is present (i + 3 < n), or n.
std::size_t find_code(const std::uint8_t* p, std::size_t n, std::size_t from) {
  std::size_t i = from;
  while (i + 4 <= n) {
    // The length n - i - 3 ends the search one byte before the last, so a hit leaves room for the
    // code's fourth byte.
    const void* hit = std::memchr(p + i + 2, 1, n - i - 3);
    if (!hit) return n;
    const std::size_t one = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
    if (p[one - 1] == 0 && p[one - 2] == 0) return one - 2;
    // Restarting at one - 1 makes one + 1 the next byte searched, so no overlapping code is
    // missed.
    i = one - 1;
  }
  return n;
}

bool is_video_id(std::uint8_t id) { return (id & 0xF0) == 0xE0; }
bool is_audio_id(std::uint8_t id) { return id >= 0xC0 && id <= 0xDF; }

void emit(std::vector<DemuxPacket>& out, const std::uint8_t* b, const std::uint8_t* e,
          std::optional<std::uint64_t> pts, bool audio) {
  DemuxPacket pkt;
  pkt.pts = pts;
  pkt.data.assign(b, e);
  pkt.is_audio = audio;
  out.push_back(std::move(pkt));
}

}  // namespace

// Joins groups of 3, 15 and 15 bits and drops the marker bit that ends each. The bytes 21 00 05 BF
// 21 (hex) give 65536 + 24448 + 16 = 90000, one second. The caller must provide five readable
// bytes.
std::uint64_t read_pes_timestamp(const std::uint8_t* b) {
  return (static_cast<std::uint64_t>(b[0] & 0x0E) << 29) | (static_cast<std::uint64_t>(b[1]) << 22) |
         (static_cast<std::uint64_t>(b[2] & 0xFE) << 14) | (static_cast<std::uint64_t>(b[3]) << 7) |
         (static_cast<std::uint64_t>(b[4]) >> 1);
}

// Accepts two header layouts: MPEG-2, known by the top bits 10 in byte 6 and carrying its own
// length in byte 8, and MPEG-1, whose fields are walked one by one. payload_offset counts from the
// start code and may equal the input size, which means an empty payload.
std::optional<PesHeader> parse_pes_header(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::uint8_t* b = bytes.data();
  if (n <= 8 || b[0] != 0 || b[1] != 0 || b[2] != 1) return std::nullopt;
  PesHeader h;
  if ((b[6] & 0xC0) == 0x80) {
    const std::size_t hl = b[8];
    if (hl + 9 > n) return std::nullopt;
    const int flags = b[7] >> 6;
    // A timestamp takes five bytes, so a shorter header length gives no time even if the flags
    // announce one.
    if ((flags == 2 && hl > 4) || (flags == 3 && hl >= 5)) h.pts = read_pes_timestamp(b + 9);
    h.payload_offset = hl + 9;
    return h;
  }
  // MPEG-1 layout: FF stuffing, an optional two-byte buffer size field starting with bits 01, then
  // the timestamps.
  std::size_t i = 6;
  while (i < n && b[i] == 0xFF) ++i;
  if (i + 1 < n && (b[i] & 0xC0) == 0x40) i += 2;
  if (i >= n) return std::nullopt;
  const int nib = b[i] >> 4;
  if (nib == 0x3 || nib == 0x2) {
    // Prefix 3 means PTS and DTS, ten bytes together; prefix 2 means PTS alone. The DTS is stepped
    // over.
    const std::size_t need = nib == 0x3 ? 10 : 5;
    if (i + need > n) {
      h.payload_offset = i;
      return h;
    }
    h.pts = read_pes_timestamp(b + i);
    h.payload_offset = i + need;
    return h;
  }
  h.payload_offset = b[i] == 0x0F ? i + 1 : i;
  return h;
}

// Erases consumed bytes only once they reach 65536 or half the buffer, so that small packets do
// not each cost a move of the remainder. resume_ is an offset into the same buffer and must shift
// along with start_.
void MpegDemuxer::compact() {
  if (start_ == 0) return;
  if (start_ >= pending_.size()) {
    pending_.clear();
    start_ = resume_ = 0;
    return;
  }
  if (start_ < 65536 && start_ * 2 < pending_.size()) return;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
  resume_ = resume_ > start_ ? resume_ - start_ : 0;
  start_ = 0;
}

// Judges by the bytes held at the time of the call. A transport stream needs sync bytes at 0, 188
// and 376, hence three whole packets; a program stream needs a pack header (00 00 01 BA) starting
// within the first 4096 bytes.
void MpegDemuxer::detect() {
  const std::uint8_t* p = pending_.data() + start_;
  const std::size_t n = pending_.size() - start_;
  if (n < 4) {
    kind_ = MpegStreamKind::Elementary;
  } else if (n >= 564 && p[0] == 0x47 && p[188] == 0x47 && p[376] == 0x47) {
    kind_ = MpegStreamKind::TransportStream;
  } else {
    kind_ = MpegStreamKind::Elementary;
    for (std::size_t i = 0; i <= 4095 && i + 4 <= n; ++i) {
      if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xBA) {
        kind_ = MpegStreamKind::ProgramStream;
        break;
      }
    }
  }
}

void MpegDemuxer::push(std::span<const std::uint8_t> data, std::optional<std::uint64_t> pts,
                       std::vector<DemuxPacket>& out) {
  pending_.insert(pending_.end(), data.begin(), data.end());
  if (kind_ == MpegStreamKind::Undetected) {
    if (pending_.size() == start_) return;
    detect();
  }
  switch (kind_) {
    case MpegStreamKind::Elementary:
      if (pending_.size() > start_) {
        emit(out, pending_.data() + start_, pending_.data() + pending_.size(), pts, false);
        pending_.clear();
        start_ = resume_ = 0;
      }
      return;
    case MpegStreamKind::TransportStream: push_transport(out); break;
    case MpegStreamKind::ProgramStream: push_program(out); break;
    case MpegStreamKind::Undetected: return;
  }
  compact();
}

// Consumes whole packets and leaves a partial one for the next push. The first PID that starts a
// PES packet with a video id becomes the video PID, likewise for audio, and neither changes
// afterwards. Each transport packet yields its own DemuxPacket, so a PES packet may be spread over
// several, of which just the one with the header can carry a time.
void MpegDemuxer::push_transport(std::vector<DemuxPacket>& out) {
  const std::uint8_t* base = pending_.data();
  const std::size_t n = pending_.size();
  while (n - start_ >= kTsPacket) {
    if (base[start_] != 0x47) {
      const void* hit = std::memchr(base + start_ + 1, 0x47, n - start_ - 1);
      if (!hit) {
        start_ = n;
        return;
      }
      start_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
      if (n - start_ < kTsPacket) return;
    }
    const std::uint8_t* pkt = base + start_;
    start_ += kTsPacket;
    const std::uint16_t pid = static_cast<std::uint16_t>(((pkt[1] & 0x1F) << 8) | pkt[2]);
    const bool unit_start = (pkt[1] & 0x40) != 0;
    const std::uint8_t afc = pkt[3];
    std::size_t off;
    if (afc & 0x20) {
      // pkt[4] is the adaptation field's length: 7 puts the payload at offset 12, and the largest
      // accepted value, 182, leaves one payload byte.
      if (pkt[4] > 182 || !(afc & 0x10)) continue;
      off = static_cast<std::size_t>(pkt[4]) + 5;
    } else {
      if (!(afc & 0x10)) continue;
      off = 4;
    }
    const std::uint8_t* pay = pkt + off;
    const std::size_t len = kTsPacket - off;
    if ((!video_pid_ || !audio_pid_) && unit_start && len >= 4 && pay[0] == 0 && pay[1] == 0 &&
        pay[2] == 1) {
      if (is_video_id(pay[3]) && !video_pid_) {
        video_pid_ = pid;
      } else if (is_audio_id(pay[3]) && !audio_pid_) {
        audio_pid_ = pid;
      }
    }
    bool audio;
    if (video_pid_ && *video_pid_ == pid) {
      audio = audio_pid_ && *audio_pid_ == pid;
    } else if (audio_pid_ && *audio_pid_ == pid) {
      audio = true;
    } else {
      continue;
    }
    if (!unit_start) {
      emit(out, pay, pay + len, std::nullopt, audio);
      continue;
    }
    const std::optional<PesHeader> h = parse_pes_header(std::span<const std::uint8_t>(pay, len));
    if (!h) {
      emit(out, pay, pay + len, std::nullopt, audio);
    } else if (h->payload_offset < len) {
      emit(out, pay + h->payload_offset, pay + len, h->pts, audio);
    }
  }
}

// Emits each video or audio packet once its end has arrived; until then pos stays on its start
// code and the next push parses it again from there. Other codes are stepped over by their four
// bytes.
void MpegDemuxer::push_program(std::vector<DemuxPacket>& out) {
  const std::uint8_t* p = pending_.data();
  const std::size_t n = pending_.size();
  std::size_t pos = start_;
  while (n - pos >= 4) {
    const std::size_t j = find_code(p, n, pos);
    if (j == n) {
      // No start code: only the last three bytes can still begin one.
      pos = n - 3;
      break;
    }
    const std::uint8_t id = p[j + 3];
    const bool video = is_video_id(id);
    const bool audio = is_audio_id(id);
    if (!video && !audio) {
      pos = j + 4;
      continue;
    }
    if (j + 6 > n) {
      pos = j;
      break;
    }
    const std::size_t len = (static_cast<std::size_t>(p[j + 4]) << 8) | p[j + 5];
    std::size_t end;
    if (len > 0) {
      end = j + 6 + len;
      if (end > n) {
        pos = j;
        break;
      }
    } else {
      // Length 0 leaves the end open. Codes up to B8 belong to the video data itself, so the
      // packet runs to the next code above that.
      std::size_t k = resume_ > j + 6 ? resume_ : j + 6;
      end = n;
      for (;;) {
        k = find_code(p, n, k);
        if (k == n) break;
        if (p[k + 3] > 0xB8) {
          end = k;
          break;
        }
        k += 1;
      }
      if (end == n) {
        if (n - j > MpegDemuxer::kMaxPendingPacket) {
          log_record(LogLevel::Warn, kDemuxLogTarget,
                     fmt::format("dropping an unbounded packet of {} bytes without an end", n - j));
          pos = n - 3;
          resume_ = 0;
          break;
        }
        // Wait for the end; resume the search where it stopped (a code may span the edge).
        resume_ = n >= 3 ? n - 3 : 0;
        pos = j;
        break;
      }
    }
    resume_ = 0;
    const std::optional<PesHeader> h = parse_pes_header(std::span<const std::uint8_t>(p + j, end - j));
    if (!h) {
      emit(out, p + j + 4, p + end, std::nullopt, audio);
    } else if (h->payload_offset < end - j) {
      emit(out, p + j + h->payload_offset, p + end, h->pts, audio);
    }
    pos = end;
  }
  start_ = pos > n ? n : pos;
}

}  // namespace quibrel::mpeg2
