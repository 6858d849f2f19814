// Reading and writing small sound files for the audio tests, and signal measures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quibrel::test {

std::vector<std::uint8_t> read_file_bytes(const std::string& path);
// tests/quibrel-audio/fixtures/<name>
std::string audio_fixture_path(const std::string& name);
std::vector<std::uint8_t> audio_fixture(const std::string& name);

// A RIFF/WAVE file with a 16-byte fmt chunk and the given data chunk.
std::vector<std::uint8_t> make_wav(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate,
                                   std::uint16_t bits, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> make_wav_s16(std::uint16_t channels, std::uint32_t rate, std::span<const std::int16_t> samples);

// The body of the first chunk with this id in a RIFF file, or nullopt.
std::optional<std::vector<std::uint8_t>> riff_chunk(std::span<const std::uint8_t> file, const char id[4]);

// Power of one frequency in a mono signal (Goertzel).
double goertzel_power(std::span<const double> signal, double rate, double hz);
// The left channel of interleaved stereo as doubles.
std::vector<double> left_channel(std::span<const std::int16_t> stereo);
// Signal-to-noise ratio in dB of a signal against its least-squares fit of a sine of `hz`.
double sine_fit_snr_db(std::span<const double> signal, double rate, double hz);

}  // namespace quibrel::test
