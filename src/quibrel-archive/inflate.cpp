/*
 * Unpacks core script files that are stored as zlib streams and passes other bytes through.
 * unwrap_script_file filters by name and by the first two bytes, then inflate_zlib sends the same
 * stream through run_inflate twice, once to count and once to fill. Corrupt or truncated data
 * comes back as nullopt, which unwrap_script_file turns into the original bytes; output above the
 * cap or a failed zlib start is an error.
 */
#include "quibrel-archive/inflate.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "quibrel-core/path.h"

namespace quibrel {

bool is_core_script_name(std::string_view name) noexcept {
  const std::size_t cut = name.find_last_of("/\\");
  const std::string_view last = trim_ascii(cut == std::string_view::npos ? name : name.substr(cut + 1));
  for (std::string_view s : {"script.src", "text.dat", "point.dat", "mem.dat", "file.dat"}) {
    if (ascii_iequals(last, s)) return true;
  }
  return false;
}

bool looks_zlib_wrapped(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() < 2 || bytes[0] != 0x78) return false;
  const std::uint8_t b = bytes[1];
  return b == 0x01 || b == 0x5E || b == 0x9C || b == 0xDA;
}

namespace {

// rc judges the stream only when both flags are false; produced leaves out the step that broke the
// cap.
struct InflateRun {
  int rc = Z_OK;
  std::size_t produced = 0;
  bool over_cap = false;
  bool init_failed = false;
};

// Runs the whole stream once. With `out` null the output goes to a scratch chunk and is only
// counted; otherwise it goes to out[0, out_size).
InflateRun run_inflate(std::span<const std::uint8_t> bytes, std::size_t cap, std::uint8_t* out,
                       std::size_t out_size) {
  InflateRun run;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    run.init_failed = true;
    return run;
  }
  std::uint8_t chunk[64 * 1024];
  const std::uint8_t* in = bytes.data();
  std::size_t in_left = bytes.size();
  while (true) {
    if (zs.avail_in == 0 && in_left > 0) {
      // avail_in is a uInt, so input longer than UINT_MAX goes in as several slices.
      const auto n = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
      zs.next_in = const_cast<Bytef*>(in);
      zs.avail_in = n;
      in += n;
      in_left -= n;
    }
    std::size_t room;
    if (out != nullptr) {
      room = std::min<std::size_t>(out_size - run.produced, UINT_MAX);
      zs.next_out = out + run.produced;
    } else {
      room = sizeof chunk;
      zs.next_out = chunk;
    }
    zs.avail_out = static_cast<uInt>(room);
    run.rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = room - zs.avail_out;
    // Subtracting avoids overflow, since run.produced never passes cap. With cap 100 and 90 bytes
    // counted, a step of 10 is accepted and one of 11 stops the run.
    if (produced > cap - run.produced) {
      run.over_cap = true;
      break;
    }
    run.produced += produced;
    if (run.rc == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that this call made no progress, so the loop goes on unless a test
    // below ends it; other codes are final.
    if (run.rc != Z_OK && run.rc != Z_BUF_ERROR) break;
    if (run.rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0) break;  // truncated stream
    if (out != nullptr && run.produced == out_size && produced == 0) break;  // longer than the first run
  }
  inflateEnd(&zs);
  return run;
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> inflate_zlib(std::span<const std::uint8_t> bytes,
                                                              std::size_t cap) {
  // Two runs: the first measures the output, so the buffer is allocated once at its exact size
  // (a growing buffer would hold up to twice the output while it moves).
  const InflateRun measure = run_inflate(bytes, cap, nullptr, 0);
  if (measure.init_failed) return CoreError::internal("zlib inflateInit failed");
  if (measure.over_cap) {
    return CoreError::invalid_archive("zlib", fmt::format("inflated script file exceeds {} bytes", cap));
  }
  if (measure.rc != Z_STREAM_END) return std::optional<std::vector<std::uint8_t>>{};
  // An empty vector's data() may be null, and run_inflate takes null as a request to count only,
  // so an empty result skips the second run.
  if (measure.produced == 0) return std::optional<std::vector<std::uint8_t>>{std::vector<std::uint8_t>{}};
  std::vector<std::uint8_t> out(measure.produced);
  const InflateRun fill = run_inflate(bytes, cap, out.data(), out.size());
  if (fill.init_failed) return CoreError::internal("zlib inflateInit failed");
  if (fill.rc != Z_STREAM_END || fill.produced != out.size()) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>{std::move(out)};
}

Result<std::vector<std::uint8_t>> unwrap_script_file(std::string_view name, std::vector<std::uint8_t> bytes,
                                                     std::size_t cap) {
  if (!is_core_script_name(name) || !looks_zlib_wrapped(bytes)) return bytes;
  QBR_ASSIGN(auto inflated, inflate_zlib(bytes, cap));
  // inflate_zlib only viewed the bytes, so they are still intact to hand back.
  if (!inflated) return bytes;
  return std::move(*inflated);
}

}  // namespace quibrel
