// decode-movie --wav for ASF files: decodes the first WMA sound stream (format tag 0x0160, 0x0161
// or 0x0162, in header order) and writes its samples as a 32-bit float RIFF/WAVE file, block by
// block as they come. Prints "{rate} Hz, {channels} channel(s), {frames} samples per channel".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kd_wmv_player/asf.h"
#include "kd_wmv_player/wma/audio_decoder.h"

namespace quibrel::tool {

namespace {

void put_u32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

// A float WAV written as blocks arrive; the sizes are patched whenever the file is closed.
class FloatWav {
 public:
  bool open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "wb");
    return f_ != nullptr;
  }
  ~FloatWav() { finish(); }
  FloatWav() = default;
  FloatWav(const FloatWav&) = delete;
  FloatWav& operator=(const FloatWav&) = delete;

  // Returns an error text, or empty on success.
  std::string write(const wma::WmaAudioBlock& b) {
    if (!started_) {
      rate_ = b.sample_rate;
      channels_ = b.channels;
      started_ = true;
      write_header();
    } else if (b.sample_rate != rate_ || b.channels != channels_) {
      return "sound format changes inside the stream";
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(b.samples.size()) * 4;
    if (data_bytes_ + bytes > 0xFFFFFFFFull - 36) return "decoded sound too long for a WAV file";
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(bytes));
    for (float s : b.samples) {
      std::uint32_t u;
      static_assert(sizeof(u) == sizeof(s));
      std::memcpy(&u, &s, 4);
      put_u32(out, u);
    }
    if (std::fwrite(out.data(), 1, out.size(), f_) != out.size()) return "cannot write the WAV file";
    data_bytes_ += bytes;
    return {};
  }
  bool started() const noexcept { return started_; }
  std::uint32_t rate() const noexcept { return rate_; }
  std::uint16_t channels() const noexcept { return channels_; }
  std::uint64_t frames() const noexcept { return channels_ ? data_bytes_ / 4 / channels_ : 0; }

  void finish() {
    if (!f_) return;
    if (started_) {
      std::fseek(f_, 4, SEEK_SET);
      std::vector<std::uint8_t> v;
      put_u32(v, static_cast<std::uint32_t>(36 + data_bytes_));
      std::fwrite(v.data(), 1, 4, f_);
      std::fseek(f_, 40, SEEK_SET);
      v.clear();
      put_u32(v, static_cast<std::uint32_t>(data_bytes_));
      std::fwrite(v.data(), 1, 4, f_);
    }
    std::fclose(f_);
    f_ = nullptr;
  }

 private:
  void write_header() {
    std::vector<std::uint8_t> h = {'R', 'I', 'F', 'F'};
    put_u32(h, 36);
    for (char c : std::string("WAVEfmt ")) h.push_back(static_cast<std::uint8_t>(c));
    put_u32(h, 16);
    put_u16(h, 3);  // IEEE float
    put_u16(h, channels_);
    put_u32(h, rate_);
    put_u32(h, rate_ * channels_ * 4u);
    put_u16(h, static_cast<std::uint16_t>(channels_ * 4));
    put_u16(h, 32);
    for (char c : std::string("data")) h.push_back(static_cast<std::uint8_t>(c));
    put_u32(h, 0);
    std::fwrite(h.data(), 1, h.size(), f_);
  }

  std::FILE* f_ = nullptr;
  bool started_ = false;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
  std::uint64_t data_bytes_ = 0;
};

int fail(const std::string& text) {
  std::fprintf(stderr, "quibrel-tool: decode-movie: %s\n", text.c_str());
  return 1;
}

}  // namespace

int decode_asf_sound_wav(const std::string& input, const std::string& wav_path) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return fail("cannot open " + input);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  wmv::ByteCursor cur(file);
  auto header = wmv::parse_asf_header(cur);
  if (!header) return fail(header.error().display());
  const wmv::AsfAudioStream* chosen = nullptr;
  for (const auto& s : header->audio_streams) {
    if (s.format_tag == 0x0160 || s.format_tag == 0x0161 || s.format_tag == 0x0162) {
      chosen = &s;
      break;
    }
  }
  if (!chosen) return fail("no supported audio stream");
  const wmv::AsfAudioStream stream = *chosen;
  auto dec = wma::WmaAudioDecoder::create(stream);
  if (!dec) return fail(dec.error().display());
  FloatWav wav;
  if (!wav.open(wav_path)) return fail("cannot create " + wav_path);
  wmv::MediaObjectAssembler assembler;
  std::uint32_t last_pts = 0;
  auto handle = [&](const wma::WmaResult<std::optional<wma::WmaAudioBlock>>& r) -> std::string {
    if (!r) return r.error().display();
    if (*r) return wav.write(**r);
    return {};
  };
  for (;;) {
    auto packet = wmv::read_asf_packet(*header, cur);
    if (!packet) {
      if (packet.error().is_end_of_stream()) break;
      return fail(packet.error().display());
    }
    for (auto& p : *packet) {
      if (p.stream_number != stream.stream_number) continue;
      auto obj = assembler.push_payload(std::move(p));
      if (!obj) continue;
      last_pts = obj->pts;
      const std::string err = handle(dec->decode_packet(obj->data, obj->pts));
      if (!err.empty()) return fail(err);
    }
  }
  const std::string err = handle(dec->decode_packet({}, last_pts));
  if (!err.empty()) return fail(err);
  if (!wav.started() || wav.frames() == 0) return fail("no sound decoded");
  std::printf("%u Hz, %u channel(s), %llu samples per channel\n", wav.rate(), static_cast<unsigned>(wav.channels()),
              static_cast<unsigned long long>(wav.frames()));
  wav.finish();
  return 0;
}

}  // namespace quibrel::tool
