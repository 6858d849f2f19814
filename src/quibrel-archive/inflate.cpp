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

Result<std::optional<std::vector<std::uint8_t>>> inflate_zlib(std::span<const std::uint8_t> bytes,
                                                              std::size_t cap) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return CoreError::internal("zlib inflateInit failed");
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[64 * 1024];
  const std::uint8_t* in = bytes.data();
  std::size_t in_left = bytes.size();
  int rc = Z_OK;
  bool over_cap = false;
  while (true) {
    if (zs.avail_in == 0 && in_left > 0) {
      const auto n = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
      zs.next_in = const_cast<Bytef*>(in);
      zs.avail_in = n;
      in += n;
      in_left -= n;
    }
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - zs.avail_out;
    if (produced > cap - std::min(cap, out.size()) || out.size() > cap) {
      over_cap = true;
      break;
    }
    out.insert(out.end(), chunk, chunk + produced);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0) break;  // truncated stream
  }
  inflateEnd(&zs);
  if (over_cap) {
    return CoreError::invalid_archive("zlib", fmt::format("inflated script file exceeds {} bytes", cap));
  }
  if (rc != Z_STREAM_END) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>{std::move(out)};
}

Result<std::vector<std::uint8_t>> unwrap_script_file(std::string_view name, std::vector<std::uint8_t> bytes,
                                                     std::size_t cap) {
  if (!is_core_script_name(name) || !looks_zlib_wrapped(bytes)) return bytes;
  QBR_ASSIGN(auto inflated, inflate_zlib(bytes, cap));
  if (!inflated) return bytes;
  return std::move(*inflated);
}

}  // namespace quibrel
