// Sound decoding over three libraries: libsndfile (WAV in all its codings, Ogg Opus/FLAC),
// libvorbisfile (Ogg Vorbis) and libmpg123 (raw MPEG audio streams). The hint picks whether
// libmpg123 or libsndfile tries first; the other is the fallback when the first does not
// recognise the data. Ogg data goes to libvorbisfile unless its first pages announce Opus or FLAC.
#include "quibrel-audio/decode.h"

#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "quibrel-audio/mpeg_audio.h"
#include "quibrel-core/byte_order.h"
#include "quibrel-core/path.h"

namespace quibrel {
namespace {

constexpr std::size_t kBgmHeaderSize = 12;
constexpr sf_count_t kReadFrames = 4096;
// Sample memory reserved up front is bounded by what the input can plausibly expand to.
constexpr std::uint64_t kReserveExpansion = 16;
constexpr std::uint64_t kMaxReserveSamples = std::uint64_t{1} << 28;

CoreError invalid(std::string context, std::string message) {
  return CoreError::invalid_audio(std::move(context), std::move(message));
}

// Appends frames of `c` channels to the stereo output.
template <class T, class Conv>
void append_frames(std::vector<std::int16_t>& out, const T* src, std::size_t frames, std::size_t c, Conv conv) {
  if (c == 0 || frames == 0) return;
  const std::size_t at = out.size();
  out.resize(at + frames * 2);
  std::int16_t* dst = out.data() + at;
  if (c == 2) {
    for (std::size_t i = 0; i < frames * 2; ++i) dst[i] = conv(src[i]);
  } else if (c == 1) {
    for (std::size_t i = 0; i < frames; ++i) dst[2 * i] = dst[2 * i + 1] = conv(src[i]);
  } else {
    for (std::size_t i = 0; i < frames; ++i) {
      dst[2 * i] = conv(src[i * c]);
      dst[2 * i + 1] = conv(src[i * c + 1]);
    }
  }
}

void reserve_samples(std::vector<std::int16_t>& out, std::uint64_t frames_hint, std::size_t input_bytes) {
  const std::uint64_t cap = std::min<std::uint64_t>(static_cast<std::uint64_t>(input_bytes) * kReserveExpansion,
                                                    kMaxReserveSamples / 2);
  const std::uint64_t frames = std::min(frames_hint, cap);
  if (frames > 0) out.reserve(static_cast<std::size_t>(frames * 2));
}

// ---- Ogg: make sure an audio stream is there ----

// Vorbis: a Vorbis stream; Audio: Opus or FLAC; NoAudio: only other streams; Unclear: Ogg data
// whose first pages are no beginning-of-stream pages, or cannot be walked.
enum class OggCheck { NotOgg, Vorbis, Audio, NoAudio, Unclear };

OggCheck check_ogg_streams(std::span<const std::uint8_t> d) {
  if (d.size() < 4 || std::memcmp(d.data(), "OggS", 4) != 0) return OggCheck::NotOgg;
  std::size_t at = 0;
  bool saw_bos = false;
  while (at + 27 <= d.size() && std::memcmp(d.data() + at, "OggS", 4) == 0) {
    const std::uint8_t type = d[at + 5];
    if ((type & 0x02) == 0) break;  // past the beginning-of-stream pages
    saw_bos = true;
    const std::size_t segments = d[at + 26];
    const std::size_t table = at + 27;
    if (table + segments > d.size()) break;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += d[table + i];
    const std::size_t data = table + segments;
    const std::size_t avail = data <= d.size() ? d.size() - data : 0;
    const std::span<const std::uint8_t> packet = d.subspan(data, std::min(body, avail));
    auto starts = [&](const char* sig, std::size_t n) {
      return packet.size() >= n && std::memcmp(packet.data(), sig, n) == 0;
    };
    if (starts("\x01vorbis", 7)) return OggCheck::Vorbis;
    if (starts("OpusHead", 8) || starts("\x7f" "FLAC", 5)) return OggCheck::Audio;
    at = data + body;
  }
  // Pages we cannot walk are left to the reader to judge.
  return saw_bos && at + 27 <= d.size() ? OggCheck::NoAudio : OggCheck::Unclear;
}

bool contains_bytes(std::span<const std::uint8_t> d, std::string_view needle) {
  const auto* begin = reinterpret_cast<const char*>(d.data());
  return std::string_view(begin, d.size()).find(needle) != std::string_view::npos;
}

// Length of the Ogg data up to the end of its last complete page. An input cut inside a page
// (a truncated download or copy) is shortened to that point so that the reader, which looks at
// the last page for the stream length, still accepts it. Data that stops being pages before
// the end is left whole.
std::size_t ogg_complete_length(std::span<const std::uint8_t> d) {
  std::size_t at = 0;
  while (at < d.size()) {
    if (d.size() - at < 27) return at;
    if (std::memcmp(d.data() + at, "OggS", 4) != 0) return d.size();
    const std::size_t segments = d[at + 26];
    const std::size_t table = at + 27;
    if (d.size() - table < segments) return at;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += d[table + i];
    const std::size_t data = table + segments;
    if (d.size() - data < body) return at;
    at = data + body;
  }
  return at;
}

// ---- libsndfile over memory ----

struct MemoryReader {
  const std::uint8_t* data;
  sf_count_t size;
  sf_count_t pos;
};

sf_count_t vio_length(void* user) { return static_cast<MemoryReader*>(user)->size; }

sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = r->pos;
  else if (whence == SEEK_END) base = r->size;
  else if (whence != SEEK_SET) return -1;
  if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset)) return -1;
  const sf_count_t next = base + offset;
  if (next < 0) return -1;
  r->pos = next;
  return next;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  if (count <= 0 || r->pos >= r->size) return 0;
  const sf_count_t n = std::min(count, r->size - r->pos);
  std::memcpy(ptr, r->data + r->pos, static_cast<std::size_t>(n));
  r->pos += n;
  return n;
}

sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return static_cast<MemoryReader*>(user)->pos; }

bool float_coded(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default:
      return false;
  }
}

// The outcome of one back end: a result, or the note that the data is MPEG for the other one.
struct BackendResult {
  std::optional<Result<DecodedAudio>> result;
  bool probe_failed = false;  // the back end did not recognise the data
  bool is_mpeg = false;       // libsndfile saw a raw MPEG stream
};

// libsndfile reports a failed open through one process-wide error slot: opens are serialised so
// that concurrent decodes read their own error. Reading an open file needs no lock.
std::mutex g_sndfile_open_mutex;

BackendResult decode_with_sndfile(std::span<const std::uint8_t> payload) {
  BackendResult br;
  MemoryReader reader{payload.data(), static_cast<sf_count_t>(payload.size()), 0};
  SF_VIRTUAL_IO vio{vio_length, vio_seek, vio_read, vio_write, vio_tell};
  SF_INFO info{};
  SNDFILE* sf = nullptr;
  int code = SF_ERR_NO_ERROR;
  std::string msg;
  {
    std::lock_guard<std::mutex> lock(g_sndfile_open_mutex);
    sf = sf_open_virtual(&vio, SFM_READ, &info, &reader);
    if (sf == nullptr) {
      code = sf_error(nullptr);
      const char* text = sf_strerror(nullptr);
      msg = text != nullptr ? text : "unknown error";
    }
  }
  if (sf == nullptr) {
    if (code == SF_ERR_UNSUPPORTED_ENCODING) {
      br.result = invalid("codec init", std::move(msg));
    } else {
      br.result = invalid("probe", std::move(msg));
      br.probe_failed = true;
    }
    return br;
  }
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{sf};
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    br.is_mpeg = true;
    return br;
  }
  if (info.channels <= 0 || info.channels > 4096) {
    br.result = invalid("track selection", "no supported audio track found");
    return br;
  }
  const auto channels = static_cast<std::size_t>(info.channels);
  DecodedAudio out;
  out.sample_rate = info.samplerate > 0 ? static_cast<std::uint32_t>(info.samplerate) : 44100;
  out.channels = static_cast<std::uint16_t>(channels);
  reserve_samples(out.samples, info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0, payload.size());

  const bool as_float = float_coded(info.format);
  std::vector<float> fbuf;
  std::vector<short> sbuf;
  if (as_float) {
    sf_command(sf, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    fbuf.resize(static_cast<std::size_t>(kReadFrames) * channels);
  } else {
    sbuf.resize(static_cast<std::size_t>(kReadFrames) * channels);
  }
  for (;;) {
    const sf_count_t got = as_float ? sf_readf_float(sf, fbuf.data(), kReadFrames)
                                    : sf_readf_short(sf, sbuf.data(), kReadFrames);
    if (got > 0) {
      const auto frames = static_cast<std::size_t>(got);
      if (as_float) {
        append_frames(out.samples, fbuf.data(), frames, channels, float_to_i16);
      } else {
        append_frames(out.samples, sbuf.data(), frames, channels, [](short v) { return static_cast<std::int16_t>(v); });
      }
    }
    if (got < kReadFrames) break;  // a short read is the end of the input
  }
  const int err = sf_error(sf);
  if (err != SF_ERR_NO_ERROR) {
    const char* text = sf_strerror(sf);
    br.result = invalid("packet decode", text != nullptr ? text : "read error");
    return br;
  }
  br.result = std::move(out);
  return br;
}

BackendResult decode_with_mpg123(std::span<const std::uint8_t> payload) {
  BackendResult br;
  const auto first_frame = probe_mpeg_audio(payload);
  if (!first_frame) {
    br.result = invalid("probe", "no MPEG audio frame found");
    br.probe_failed = true;
    return br;
  }
  const auto header = parse_mpeg_frame_header(payload.subspan(*first_frame));
  auto made = MpegAudioDecoder::create();
  if (!made) {
    br.result = std::move(made).error();
    return br;
  }
  MpegAudioDecoder dec = std::move(made).value();
  if (auto st = dec.feed(payload); !st) {
    br.result = std::move(st).error();
    return br;
  }
  DecodedAudio out;
  out.sample_rate = 44100;
  out.channels = 2;
  // Estimated from the first frame, as if the stream kept its size.
  if (header) {
    const std::uint64_t per_frame = header->layer == 1 ? 384 : (header->layer == 3 && header->version != 1 ? 576 : 1152);
    reserve_samples(out.samples, (payload.size() / header->frame_bytes + 1) * per_frame, payload.size());
  }
  for (;;) {
    auto block = dec.next_block();
    if (!block) {
      br.result = std::move(block).error();
      return br;
    }
    if (!block->has_value()) break;
    const MpegAudioBlock& b = **block;
    out.sample_rate = b.sample_rate;
    if (b.channels != 0) out.channels = b.channels;
    append_frames(out.samples, b.samples.data(), b.samples.size() / b.channels, b.channels, float_to_i16);
  }
  br.result = std::move(out);
  return br;
}

// ---- libvorbisfile over memory (Ogg Vorbis) ----

struct OggMemory {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

std::size_t ogg_read(void* ptr, std::size_t size, std::size_t nmemb, void* user) {
  auto* m = static_cast<OggMemory*>(user);
  if (size == 0 || m->pos >= m->size) return 0;
  const std::size_t items = std::min(nmemb, (m->size - m->pos) / size);
  std::memcpy(ptr, m->data + m->pos, items * size);
  m->pos += items * size;
  return items;
}

int ogg_seek(void* user, ogg_int64_t offset, int whence) {
  auto* m = static_cast<OggMemory*>(user);
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<ogg_int64_t>(m->pos);
  else if (whence == SEEK_END) base = static_cast<ogg_int64_t>(m->size);
  else if (whence != SEEK_SET) return -1;
  if (offset > 0 && base > std::numeric_limits<ogg_int64_t>::max() - offset) return -1;
  const ogg_int64_t next = base + offset;
  if (next < 0 || static_cast<std::uint64_t>(next) > m->size) return -1;
  m->pos = static_cast<std::size_t>(next);
  return 0;
}

int ogg_close(void*) { return 0; }
long ogg_tell(void* user) { return static_cast<long>(static_cast<OggMemory*>(user)->pos); }

const char* vorbis_error_text(int code) {
  switch (code) {
    case OV_EREAD: return "read error in the Vorbis stream";
    case OV_ENOTVORBIS: return "not a Vorbis stream";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_EBADHEADER: return "invalid Vorbis header";
    case OV_EFAULT: return "internal Vorbis decoder error";
    case OV_EIMPL: return "Vorbis feature not implemented";
    case OV_EINVAL: return "invalid Vorbis stream section";
    case OV_EBADLINK: return "damaged Vorbis stream section";
    default: return "Vorbis decoding error";
  }
}

// Ogg Vorbis goes to libvorbisfile directly: it releases everything it allocated when a header
// is damaged, and it reports damaged audio packets (holes) so that they can be skipped.
BackendResult decode_with_vorbisfile(std::span<const std::uint8_t> payload) {
  BackendResult br;
  OggMemory mem{payload.data(), payload.size(), 0};
  const ov_callbacks callbacks{ogg_read, ogg_seek, ogg_close, ogg_tell};
  OggVorbis_File vf;
  const int opened = ov_open_callbacks(&mem, &vf, nullptr, 0, callbacks);
  if (opened < 0) {
    const bool unsupported = opened == OV_EVERSION || opened == OV_EIMPL || opened == OV_EFAULT;
    br.result = invalid(unsupported ? "codec init" : "probe", vorbis_error_text(opened));
    br.probe_failed = !unsupported;
    return br;
  }
  struct Closer {
    OggVorbis_File* f;
    ~Closer() { ov_clear(f); }
  } closer{&vf};
  DecodedAudio out;
  if (const vorbis_info* vi = ov_info(&vf, -1)) {
    out.sample_rate = vi->rate > 0 ? static_cast<std::uint32_t>(vi->rate) : 44100;
    out.channels = vi->channels > 0 ? static_cast<std::uint16_t>(std::min(vi->channels, 0xFFFF)) : 2;
  } else {
    out.sample_rate = 44100;
    out.channels = 2;
  }
  const ogg_int64_t total = ov_pcm_total(&vf, -1);
  reserve_samples(out.samples, total > 0 ? static_cast<std::uint64_t>(total) : 0, payload.size());
  // Damaged sections are skipped; a long run of nothing but damage ends the stream.
  constexpr int kMaxDamagedInARow = 1024;
  int damaged = 0;
  for (;;) {
    float** pcm = nullptr;
    int section = 0;
    const long got = ov_read_float(&vf, &pcm, 4096, &section);
    if (got == 0) break;
    if (got == OV_HOLE || got == OV_EBADLINK) {
      if (++damaged > kMaxDamagedInARow) break;
      continue;
    }
    if (got < 0) {
      br.result = invalid("packet decode", vorbis_error_text(static_cast<int>(got)));
      return br;
    }
    damaged = 0;
    const vorbis_info* vi = ov_info(&vf, section);
    if (vi == nullptr || vi->channels <= 0 || pcm == nullptr) continue;
    if (vi->rate > 0) out.sample_rate = static_cast<std::uint32_t>(vi->rate);
    out.channels = static_cast<std::uint16_t>(std::min(vi->channels, 0xFFFF));
    const auto frames = static_cast<std::size_t>(got);
    const float* left = pcm[0];
    const float* right = vi->channels >= 2 ? pcm[1] : pcm[0];
    for (std::size_t i = 0; i < frames; ++i) {
      out.samples.push_back(float_to_i16(left[i]));
      out.samples.push_back(float_to_i16(right[i]));
    }
  }
  br.result = std::move(out);
  return br;
}

// libsndfile leaks the codec setup on damaged Vorbis headers wherever it meets them (it also
// finds Ogg pages behind other data, an ID3 tag for instance), so data holding a Vorbis
// identification header anywhere goes to libvorbisfile instead.
BackendResult decode_with_sndfile_unless_vorbis(std::span<const std::uint8_t> payload) {
  if (contains_bytes(payload, "\x01vorbis")) return decode_with_vorbisfile(payload);
  return decode_with_sndfile(payload);
}

bool mpeg_hint(const std::optional<std::string>& hint) {
  return hint && (*hint == "mp1" || *hint == "mp2" || *hint == "mp3" || *hint == "mpa");
}

}  // namespace

std::int16_t float_to_i16(float x) noexcept {
  if (x >= 1.0f) return 32767;  // 32768 held at 32767
  if (!(x >= -1.0f)) return x < -1.0f ? std::int16_t{-32768} : std::int16_t{0};  // below -1, or NaN
  // |x * 32768| <= 32768 here, and exactly -32768 only for -1: the truncation is in range.
  return static_cast<std::int16_t>(static_cast<std::int32_t>(x * 32768.0f));
}

std::optional<std::string> audio_format_hint(std::span<const std::uint8_t> payload,
                                             std::optional<std::string_view> extension) {
  if (extension) {
    std::string_view e = *extension;
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    if (e.empty()) return std::nullopt;
    return ascii_lowercase(e);
  }
  if (payload.size() >= 4 && std::memcmp(payload.data(), "OggS", 4) == 0) return "ogg";
  if (payload.size() >= 12 && std::memcmp(payload.data(), "RIFF", 4) == 0 &&
      std::memcmp(payload.data() + 8, "WAVE", 4) == 0) {
    return "wav";
  }
  return std::nullopt;
}

Result<DecodedAudio> decode_audio_bytes(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension) {
  try {
    std::optional<LoopPoints> loop;
    std::span<const std::uint8_t> payload = bytes;
    if (bytes.size() >= kBgmHeaderSize && std::memcmp(bytes.data(), "BGM ", 4) == 0) {
      loop = LoopPoints{0, load_le32(bytes.data() + 4), load_le32(bytes.data() + 8), false};
      payload = bytes.subspan(kBgmHeaderSize);
    }
    if (payload.empty()) return invalid("decode_audio_bytes", "empty audio payload");

    const std::optional<std::string> hint = audio_format_hint(payload, extension);
    const OggCheck ogg = check_ogg_streams(payload);
    if (ogg == OggCheck::NoAudio) return invalid("track selection", "no supported audio track found");
    if (ogg != OggCheck::NotOgg && ogg != OggCheck::NoAudio) {
      const std::size_t complete = ogg_complete_length(payload);
      if (complete > 0) payload = payload.first(complete);
    }

    const bool mpeg_first = mpeg_hint(hint);
    // Unclear Ogg data goes to libvorbisfile too: libsndfile leaks on damaged Vorbis headers.
    const bool vorbis = ogg == OggCheck::Vorbis || ogg == OggCheck::Unclear;
    BackendResult first = vorbis       ? decode_with_vorbisfile(payload)
                          : mpeg_first ? decode_with_mpg123(payload)
                                       : decode_with_sndfile_unless_vorbis(payload);
    BackendResult chosen;
    if (first.is_mpeg) {
      chosen = decode_with_mpg123(payload);
    } else if (first.probe_failed) {
      // Ogg data never falls back to libsndfile (see above); MPEG data inside it still may decode.
      BackendResult second =
          mpeg_first && !vorbis ? decode_with_sndfile_unless_vorbis(payload) : decode_with_mpg123(payload);
      if (second.is_mpeg) second = decode_with_mpg123(payload);
      chosen = second.probe_failed ? std::move(first) : std::move(second);
    } else {
      chosen = std::move(first);
    }
    Result<DecodedAudio> r = std::move(*chosen.result);
    if (!r) return r;
    DecodedAudio out = std::move(r).value();
    if (out.samples.empty()) return invalid("decode_audio_bytes", "decoder produced zero PCM frames");
    out.loop_points = loop;
    if (out.channels == 0) out.channels = 1;
    return out;
  } catch (const std::bad_alloc&) {
    return invalid("packet decode", "out of memory");
  }
}

}  // namespace quibrel
