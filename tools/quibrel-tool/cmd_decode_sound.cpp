// decode-sound IN OUT.wav: decodes a sound file of a game and writes it as a 16-bit stereo WAV
// file; prints the frame count, the rates and the loop points.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "quibrel-audio/decode.h"
#include "quibrel-core/core_error.h"
#include "quibrel-core/path.h"
#include "quibrel-core/result.h"

namespace {

// Equals 536870912 bytes; a file of exactly this size is accepted.
constexpr std::uint64_t kMaxInputBytes = 512ull * 1024 * 1024;
// The RIFF size field counts the data and 36 header bytes in 32 bits.
constexpr std::uint64_t kMaxWavData = 0xFFFFFFFFull - 36;

quibrel::Result<std::vector<std::uint8_t>> read_input(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return quibrel::CoreError::io_errno(path, errno);
  if (!S_ISREG(st.st_mode)) return quibrel::CoreError::io(path + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxInputBytes) {
    return quibrel::CoreError::io(path + ": larger than 512 MiB");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return quibrel::CoreError::io_errno(path, errno);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A count below the size from stat means the file shrank or the read failed. An empty file
  // passes, with 0 bytes wanted and 0 read.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    return quibrel::CoreError::io(path + ": short read");
  }
  return bytes;
}

// Only the last path component is searched, so the dot in "v1.2/song" is not taken for an
// extension. "song.OGG" gives "ogg", "song." gives an empty string and "song" gives nullopt.
std::optional<std::string> extension_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return quibrel::ascii_lowercase(name.substr(dot + 1));
}

// Low byte first, as WAV requires: 0x1234 is stored as 34 12. Bits above the lowest 16 are
// dropped.
void put_u16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(static_cast<std::uint8_t>(v & 0xFF));
  o.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put_u32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  put_u16(o, v & 0xFFFF);
  put_u16(o, v >> 16);
}

// Copies the characters without the terminating zero, since the format has no room for one.
void put_tag(std::vector<std::uint8_t>& o, const char* tag) {
  for (; *tag != 0; ++tag) o.push_back(static_cast<std::uint8_t>(*tag));
}

// Builds the 44-byte header and the samples in memory, then writes both. The caller must have kept
// the data within kMaxWavData, or the 32-bit size fields would wrap.
quibrel::Status write_wav(const std::string& path, const quibrel::DecodedAudio& a) {
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(a.samples.size()) * 2;
  std::vector<std::uint8_t> header;
  put_tag(header, "RIFF");
  // Counts everything after this field: 1000 stereo frames are 4000 data bytes, so 4036 is stored.
  put_u32(header, static_cast<std::uint32_t>(36 + data_bytes));
  put_tag(header, "WAVEfmt ");
  put_u32(header, 16);
  put_u16(header, 1);  // PCM
  put_u16(header, 2);
  put_u32(header, a.sample_rate);
  // Bytes per second, with 4 bytes to a frame of two 16-bit samples: 44100 Hz gives 176400. The
  // product is formed in 64 bits and then cut to the field's 32.
  put_u32(header, static_cast<std::uint32_t>(static_cast<std::uint64_t>(a.sample_rate) * 4 & 0xFFFFFFFFu));
  put_u16(header, 4);
  put_u16(header, 16);
  put_tag(header, "data");
  put_u32(header, static_cast<std::uint32_t>(data_bytes));

  std::vector<std::uint8_t> body;
  body.reserve(static_cast<std::size_t>(data_bytes));
  // The cast keeps the two's complement bits, so -2 becomes 0xFFFE and is stored as FE FF.
  for (std::int16_t s : a.samples) put_u16(body, static_cast<std::uint16_t>(s));

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return quibrel::CoreError::io_errno(path, errno);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  // Closing flushes the buffered bytes, so a full disk may show up only here; the stream has to be
  // tested afterwards. A partial file is then removed, and a failure to remove it is ignored.
  out.close();
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return quibrel::CoreError::io(path + ": write failed");
  }
  return quibrel::ok();
}

int run(const quibrel::tool::Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: quibrel-tool decode-sound <in> <out.wav>\n");
    return 2;
  }
  auto bytes = read_input(args[0]);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().fmt().c_str());
    return 1;
  }
  const std::optional<std::string> ext = extension_of(args[0]);
  // The string_view points into ext, which must therefore outlive this call.
  auto decoded = quibrel::decode_audio_bytes(*bytes, ext ? std::optional<std::string_view>(*ext) : std::nullopt);
  if (!decoded) {
    std::fprintf(stderr, "%s\n", decoded.error().fmt().c_str());
    return 1;
  }
  const quibrel::DecodedAudio& a = *decoded;
  // Has to come before write_wav, which casts the sizes to 32 bits without checking them.
  if (static_cast<std::uint64_t>(a.samples.size()) * 2 > kMaxWavData) {
    std::fprintf(stderr, "decoded sound too long for a WAV file\n");
    return 1;
  }
  if (auto st = write_wav(args[1], a); !st) {
    std::fprintf(stderr, "%s\n", st.error().fmt().c_str());
    return 1;
  }
  // The samples are interleaved stereo, hence two per frame; a.channels is the source's own count
  // and may differ.
  std::printf("%zu frames at %u Hz, %u source channel(s)\n", a.samples.size() / 2, a.sample_rate,
              static_cast<unsigned>(a.channels));
  if (!a.loop_points) {
    std::printf("loop: none\n");
  } else {
    const quibrel::LoopPoints& lp = *a.loop_points;
    std::printf("loop: start=%u loop_start=%u loop_end=%u in_frames=%s", lp.start, lp.loop_start, lp.loop_end,
                lp.in_frames ? "true" : "false");
    if (!lp.in_frames) {
      // Positions not given in frames are divided as bytes of 16-bit source audio: with 2 channels
      // the unit is 4, so a loop_start of 88200 prints as frame 22050. A channel count of 0 is
      // taken as 1 to avoid dividing by zero.
      const std::uint32_t unit = 2u * (a.channels == 0 ? 1u : a.channels);
      // A loop_end of 0 is printed as the end of the sound, not as frame 0.
      if (lp.loop_end == 0) {
        std::printf(" (frames %u..end)", lp.loop_start / unit);
      } else {
        std::printf(" (frames %u..%u)", lp.loop_start / unit, lp.loop_end / unit);
      }
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

QBR_TOOL_COMMAND(decode_sound, "decode a sound file to a 16-bit stereo WAV and print its loop points") {
  // With the signal ignored, writing to a pipe whose reader has gone returns an error instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quibrel-tool: %s\n", e.what());
    return 1;
  }
}
