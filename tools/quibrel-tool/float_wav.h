// A 32-bit float RIFF/WAVE file written block by block as decoded sound arrives (decode-movie
// --wav); the sizes are patched whenever the file is closed, so a file cut short by a failure still
// carries what was written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace quibrel::tool {

class FloatWav {
 public:
  FloatWav() = default;
  ~FloatWav() { finish(); }
  FloatWav(const FloatWav&) = delete;
  FloatWav& operator=(const FloatWav&) = delete;

  bool open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "wb");
    return f_ != nullptr;
  }

  // Appends interleaved samples; returns an error text, or empty on success.
  std::string write(std::span<const float> samples, std::uint32_t rate, std::uint16_t channels) {
    if (!started_) {
      rate_ = rate;
      channels_ = channels;
      started_ = true;
      write_header();
    } else if (rate != rate_ || channels != channels_) {
      return "sound format changes inside the stream";
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(samples.size()) * 4;
    if (data_bytes_ + bytes > 0xFFFFFFFFull - 36) return "decoded sound too long for a WAV file";
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(bytes));
    for (float s : samples) {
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

  // The closing line of a written file: "{rate} Hz, {channels} channel(s), {frames} samples per
  // channel".
  void print_summary() const {
    std::printf("%u Hz, %u channel(s), %llu samples per channel\n", rate_, static_cast<unsigned>(channels_),
                static_cast<unsigned long long>(frames()));
  }

 private:
  static void put_u32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  static void put_u16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
  }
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

// Prints "quibrel-tool: decode-movie: {text}" and answers the failure exit code 1.
inline int decode_movie_failure(const std::string& text) {
  std::fprintf(stderr, "quibrel-tool: decode-movie: %s\n", text.c_str());
  return 1;
}

// The end of a sound decode: "no sound decoded" when nothing was written, otherwise the summary
// line and the finished header; the exit code.
inline int finish_movie_wav(FloatWav& wav) {
  if (!wav.started() || wav.frames() == 0) return decode_movie_failure("no sound decoded");
  wav.print_summary();
  wav.finish();
  return 0;
}

}  // namespace quibrel::tool
