/*
 * Reads fixture files, builds and searches RIFF data in memory, and measures tones in decoded
 * samples. The WAV writers append little-endian fields to one growing buffer, with make_wav_s16
 * turning samples into bytes for make_wav. The measures work on doubles, which left_channel
 * extracts from interleaved stereo.
 */
#include "quibrel-audio/audio_files.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace quibrel::test {
namespace {
void put_u16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(static_cast<std::uint8_t>(v));
  o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  put_u16(o, v & 0xFFFF);
  put_u16(o, v >> 16);
}
void put_tag(std::vector<std::uint8_t>& o, const char* tag) {
  for (; *tag != 0; ++tag) o.push_back(static_cast<std::uint8_t>(*tag));
}
std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
}  // namespace

std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, the same result as an empty file.
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string audio_fixture_path(const std::string& name) {
  return std::string(QUIBREL_SOURCE_DIR) + "/tests/quibrel-audio/fixtures/" + name;
}

std::vector<std::uint8_t> audio_fixture(const std::string& name) { return read_file_bytes(audio_fixture_path(name)); }

std::vector<std::uint8_t> make_wav(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate,
                                   std::uint16_t bits, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> o;
  put_tag(o, "RIFF");
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36.
  put_u32(o, static_cast<std::uint32_t>(36 + data.size()));
  put_tag(o, "WAVEfmt ");
  put_u32(o, 16);
  put_u16(o, format_tag);
  put_u16(o, channels);
  put_u32(o, rate);
  // Bytes per frame, with each sample rounded up to whole bytes: 12-bit stereo gives 2 * 2 = 4.
  const std::uint32_t align = channels * ((bits + 7) / 8);
  put_u32(o, rate * align);
  put_u16(o, align);
  put_u16(o, bits);
  put_tag(o, "data");
  put_u32(o, static_cast<std::uint32_t>(data.size()));
  for (std::uint8_t b : data) o.push_back(b);
  return o;
}

std::vector<std::uint8_t> make_wav_s16(std::uint16_t channels, std::uint32_t rate, std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> data;
  data.reserve(samples.size() * 2);
  for (std::int16_t s : samples) put_u16(data, static_cast<std::uint16_t>(s));
  return make_wav(1, channels, rate, 16, data);
}

std::optional<std::vector<std::uint8_t>> riff_chunk(std::span<const std::uint8_t> file, const char id[4]) {
  // The search starts behind the 12-byte RIFF header, whose contents are not checked.
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::uint32_t size = get_u32(file.data() + at + 4);
    if (std::memcmp(file.data() + at, id, 4) == 0) {
      // A chunk that claims more bytes than the file has is cut at the file's end instead of being
      // rejected.
      const std::size_t end = std::min<std::size_t>(file.size(), at + 8 + size);
      return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                       file.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Chunks start on even offsets, so an odd body is followed by a pad byte its size does not
    // count: size 5 advances by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

double goertzel_power(std::span<const double> x, double rate, double hz) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Combines the last two filter states into a squared magnitude, so phase drops out. The result
  // is not divided by the length, so compare only signals with equal sample counts.
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

std::vector<double> left_channel(std::span<const std::int16_t> stereo) {
  std::vector<double> out;
  out.reserve(stereo.size() / 2);
  // Testing i + 1 drops an unpaired last sample.
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

double sine_fit_snr_db(std::span<const double> x, double rate, double hz) {
  // Least squares over sin, cos and a constant.
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  const double w = 2.0 * std::numbers::pi * hz / rate;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double s = std::sin(w * n), c = std::cos(w * n);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[n] * s;
    xc += x[n] * c;
  }
  // Solves the two normal equations for the sine and cosine weights, which together cover any
  // phase. The determinant must not be zero, so the signal needs samples and hz must lie strictly
  // between 0 and half the rate.
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det;
  const double b = (xc * ss - xs * sc) / det;
  double sig = 0, noise = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double fit = a * std::sin(w * n) + b * std::cos(w * n);
    sig += fit * fit;
    noise += (x[n] - fit) * (x[n] - fit);
  }
  // The floor on noise avoids dividing by zero when the fit is exact.
  return 10.0 * std::log10(sig / std::max(noise, 1e-12));
}

}  // namespace quibrel::test
