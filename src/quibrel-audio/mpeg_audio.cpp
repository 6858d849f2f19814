/*
 * Recognises MPEG audio by its frame headers and decodes it through a libmpg123 feed handle. The
 * probe works on raw bytes alone and needs no decoder. Both factories meet in create_with, and
 * both ways of decoding run through decode_step, which remembers the current rate and channel
 * count and stamps them on each block. Stream users alternate feed and next_block until the latter
 * returns nullopt; whole frames go through decode_frame, which feeds and drains in one call.
 * Blocks point into the library's memory, so the decoder has to outlive them.
 */
#include "quibrel-audio/mpeg_audio.h"

#include <mpg123.h>

#include <array>
#include <mutex>

namespace quibrel {
namespace {

// Limits where the first header may lie, counted from the end of the ID3v2 tag. The header that
// confirms it may lie past the window, up to the end of the data.
constexpr std::size_t kProbeWindow = 64 * 1024;

// Bit rates in kbit/s by [MPEG-1?][layer-1][index]; 0 = free format / invalid.
constexpr std::array<std::array<std::array<std::uint16_t, 16>, 3>, 2> kBitrates{{
    // MPEG-2 and 2.5
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}},
    // MPEG-1
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}},
}};
// Indexed by the header's two rate bits. MPEG-2 halves these rates and MPEG-2.5 quarters them, so
// index 0 stands for 44100, 22050 or 11025.
constexpr std::array<std::uint32_t, 3> kMpeg1Rates{44100, 48000, 32000};

// The first create_with initialises the library for the whole process. The result is kept, so
// after a failure every later creation reports the same code instead of trying again.
std::once_flag g_init_once;
int g_init_result = MPG123_OK;

mpg123_handle* as_handle(void* h) { return static_cast<mpg123_handle*>(h); }

// With a handle the text describes the handle's last error and `err` is ignored; `err` counts only
// when there is no handle.
CoreError lib_error(const char* context, mpg123_handle* mh, int err) {
  const char* text = mh != nullptr ? mpg123_strerror(mh) : mpg123_plain_strerror(err);
  return CoreError::invalid_audio(context, text != nullptr ? text : "unknown decoder error");
}

// Failures of the library itself, as against complaints about the data it was given.
bool is_library_failure(int code) noexcept {
  // decode_frame relies on this list to tell an error from a frame to skip. A code that is not
  // listed counts as bad data and costs one frame.
  switch (code) {
    case MPG123_OUT_OF_MEM:
    case MPG123_NO_BUFFERS:
    case MPG123_NOT_INITIALIZED:
    case MPG123_BAD_HANDLE:
    case MPG123_BAD_PARAM:
    case MPG123_BAD_PARS:
    case MPG123_BAD_BUFFER:
    case MPG123_NULL_BUFFER:
    case MPG123_ERR_NULL:
    case MPG123_NULL_POINTER:
    case MPG123_BAD_DECODER:
    case MPG123_BAD_TYPES:
    case MPG123_BAD_ALIGN:
    case MPG123_BAD_FLOAT:
    case MPG123_NO_READER:
    case MPG123_BAD_OUTFORMAT:
      return true;
    default:
      return false;
  }
}

// Size of an ID3v2 tag at the start, 0 when there is none.
std::size_t id3v2_size(std::span<const std::uint8_t> d) noexcept {
  if (d.size() < 10 || d[0] != 'I' || d[1] != 'D' || d[2] != '3') return 0;
  // Each size byte carries seven bits with the top bit clear; a set top bit means that this is no
  // tag.
  for (int i = 6; i < 10; ++i) {
    if (d[i] & 0x80) return 0;
  }
  // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, and the ten header bytes, which the stored size
  // leaves out, make it 267.
  std::size_t size = (std::size_t{d[6]} << 21) | (std::size_t{d[7]} << 14) | (std::size_t{d[8]} << 7) | d[9];
  size += 10;
  if (d[5] & 0x10) size += 10;  // footer
  return size;
}

}  // namespace

std::optional<MpegFrameHeader> parse_mpeg_frame_header(std::span<const std::uint8_t> d) noexcept {
  if (d.size() < 4) return std::nullopt;
  // The sync pattern is eleven set bits: the whole first byte and the top three bits of the
  // second.
  if (d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version_bits = (d[1] >> 3) & 3;
  const int layer_bits = (d[1] >> 1) & 3;
  const int bitrate_index = d[2] >> 4;
  const int rate_index = (d[2] >> 2) & 3;
  const int padding = (d[2] >> 1) & 1;
  // These values are reserved. Refusing them here also keeps the layer and rate lookups below
  // inside their tables.
  if (version_bits == 1 || layer_bits == 0 || rate_index == 3) return std::nullopt;
  MpegFrameHeader h;
  h.version = version_bits == 3 ? 1 : (version_bits == 2 ? 2 : 25);
  h.layer = 4 - layer_bits;
  const std::uint32_t kbps = kBitrates[h.version == 1 ? 1 : 0][h.layer - 1][bitrate_index];
  if (kbps == 0) return std::nullopt;  // free format or a bad index: no length to check
  h.sample_rate = kMpeg1Rates[rate_index] / (h.version == 1 ? 1 : (h.version == 2 ? 2 : 4));
  const std::uint32_t bps = kbps * 1000;
  if (h.layer == 1) {
    h.frame_bytes = (12 * bps / h.sample_rate + padding) * 4;
  } else if (h.layer == 3 && h.version != 1) {
    // Layer III frames of MPEG-2 and 2.5 hold 576 samples instead of 1152, hence half the factor:
    // 64 kbit/s at 22050 Hz gives 208 bytes.
    h.frame_bytes = 72 * bps / h.sample_rate + padding;
  } else {
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding.
    h.frame_bytes = 144 * bps / h.sample_rate + padding;
  }
  if (h.frame_bytes < 4) return std::nullopt;
  return h;
}

std::optional<std::size_t> probe_mpeg_audio(std::span<const std::uint8_t> data) noexcept {
  const std::size_t tag = id3v2_size(data);
  // A tag that claims to reach the end of the data or beyond leaves nothing to search.
  if (tag >= data.size()) return std::nullopt;
  const std::size_t begin = tag;
  const std::size_t end = std::min(data.size(), begin + kProbeWindow);
  for (std::size_t at = begin; at + 4 <= end; ++at) {
    if (data[at] != 0xFF) continue;
    const auto first = parse_mpeg_frame_header(data.subspan(at, 4));
    if (!first) continue;
    const std::size_t next = at + first->frame_bytes;
    // Without room for a second header the candidate cannot be confirmed, so the search moves on;
    // data holding a single frame is not recognised.
    if (next + 4 > data.size()) continue;
    const auto second = parse_mpeg_frame_header(data.subspan(next, 4));
    // Bit rate and padding may differ between the two frames, as they do in variable bit rate
    // files.
    if (second && second->version == first->version && second->layer == first->layer &&
        second->sample_rate == first->sample_rate) {
      return at;
    }
  }
  return std::nullopt;
}

Result<MpegAudioDecoder> MpegAudioDecoder::create() { return create_with(0); }

Result<MpegAudioDecoder> MpegAudioDecoder::create_frame_decoder() { return create_with(MPG123_NO_READAHEAD); }

Result<MpegAudioDecoder> MpegAudioDecoder::create_with(long extra_flags) {
  std::call_once(g_init_once, [] { g_init_result = mpg123_init(); });
  if (g_init_result != MPG123_OK) return lib_error("codec init", nullptr, g_init_result);
  int err = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (mh == nullptr) return lib_error("codec init", nullptr, err);
  // From here on `dec` owns the handle, so the failing return below releases it too.
  MpegAudioDecoder dec(mh);
  auto check = [&](int r) { return r == MPG123_OK; };
  // Output is forced to float, and the search for the next frame after damage has no limit.
  // mpg123_format_none empties the list of accepted formats, so that only those added below
  // remain.
  bool ok = check(mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | extra_flags, 0.0)) &&
            check(mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0)) &&
            check(mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0.0)) && check(mpg123_format_none(mh));
  if (ok) {
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; ok && i < count; ++i) {
      // Accepting mono and stereo at every rate lets the stream keep its own format. The single
      // encoding is what allows decode_step to read the output as float.
      ok = check(mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32));
    }
  }
  if (ok) ok = check(mpg123_open_feed(mh));
  if (!ok) return lib_error("codec init", mh, MPG123_ERR);
  return dec;
}

MpegAudioDecoder::MpegAudioDecoder(MpegAudioDecoder&& o) noexcept
    : handle_(o.handle_), rate_(o.rate_), channels_(o.channels_) {
  // The emptied source skips the release in its destructor; until it is assigned to again, it has
  // no handle to decode with.
  o.handle_ = nullptr;
}

MpegAudioDecoder& MpegAudioDecoder::operator=(MpegAudioDecoder&& o) noexcept {
  if (this != &o) {
    if (handle_ != nullptr) mpg123_delete(as_handle(handle_));
    handle_ = o.handle_;
    rate_ = o.rate_;
    channels_ = o.channels_;
    o.handle_ = nullptr;
  }
  return *this;
}

MpegAudioDecoder::~MpegAudioDecoder() {
  if (handle_ != nullptr) mpg123_delete(as_handle(handle_));
}

Status MpegAudioDecoder::feed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return ok();
  if (mpg123_feed(as_handle(handle_), bytes.data(), bytes.size()) != MPG123_OK) {
    return lib_error("packet decode", as_handle(handle_), MPG123_ERR);
  }
  return ok();
}

int MpegAudioDecoder::decode_step(std::optional<MpegAudioBlock>& block) {
  mpg123_handle* mh = as_handle(handle_);
  off_t frame_number = 0;
  unsigned char* audio = nullptr;
  std::size_t bytes = 0;
  const int r = mpg123_decode_frame(mh, &frame_number, &audio, &bytes);
  if (r == MPG123_NEW_FORMAT) {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    // A new format arrives without samples, ahead of the first block that uses it, so the callers
    // have to ask again.
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) return MPG123_ERR;
    rate_ = rate > 0 ? static_cast<std::uint32_t>(rate) : 0;
    channels_ = channels > 0 ? static_cast<std::uint16_t>(channels) : 0;
    return r;
  }
  if (r == MPG123_OK && bytes != 0 && audio != nullptr && channels_ != 0) {
    MpegAudioBlock b;
    // The library counts bytes: 1152 stereo frames are 9216 bytes and become 2304 floats.
    b.samples = std::span<const float>(reinterpret_cast<const float*>(audio), bytes / sizeof(float));
    b.sample_rate = rate_;
    b.channels = channels_;
    block = b;
  }
  return r;
}

Result<std::optional<MpegAudioBlock>> MpegAudioDecoder::next_block() {
  for (;;) {
    std::optional<MpegAudioBlock> block;
    const int r = decode_step(block);
    if (block) return block;
    // Neither code ends the input: a format change or a step without samples just leads to another
    // try.
    if (r == MPG123_NEW_FORMAT || r == MPG123_OK) continue;
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) return std::optional<MpegAudioBlock>();
    return lib_error("packet decode", as_handle(handle_), r);
  }
}

Status MpegAudioDecoder::reset() {
  mpg123_handle* mh = as_handle(handle_);
  mpg123_close(mh);
  if (mpg123_open_feed(mh) != MPG123_OK) return lib_error("packet decode", mh, MPG123_ERR);
  rate_ = 0;
  channels_ = 0;
  return ok();
}

Result<std::optional<MpegAudioBlock>> MpegAudioDecoder::decode_frame(std::span<const std::uint8_t> frame) {
  mpg123_handle* mh = as_handle(handle_);
  // Whatever a frame without samples left in the reader must not run into the next frame. The
  // reopened reader keeps the output format: libmpg123 reports a new one only when it changes.
  auto no_samples = [&]() -> Result<std::optional<MpegAudioBlock>> {
    mpg123_close(mh);
    if (mpg123_open_feed(mh) != MPG123_OK) return lib_error("packet decode", mh, MPG123_ERR);
    return std::optional<MpegAudioBlock>();
  };
  if (frame.empty()) return std::optional<MpegAudioBlock>();
  if (mpg123_feed(mh, frame.data(), frame.size()) != MPG123_OK) {
    if (is_library_failure(mpg123_errcode(mh))) return lib_error("packet decode", mh, MPG123_ERR);
    return no_samples();
  }
  for (;;) {
    std::optional<MpegAudioBlock> block;
    const int r = decode_step(block);
    if (block) return block;
    if (r == MPG123_NEW_FORMAT || r == MPG123_OK) continue;
    // The whole frame has already been fed, so a wish for more input means that it gave no
    // samples; it is not passed on as a request.
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) return no_samples();
    // MPG123_ERR is only the general failure code, and the reason is kept in the handle. Other
    // codes speak for themselves.
    if (is_library_failure(r == MPG123_ERR ? mpg123_errcode(mh) : r)) return lib_error("packet decode", mh, r);
    return no_samples();
  }
}

}  // namespace quibrel
