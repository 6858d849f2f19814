/*
 * Moves whole files between disk and memory and turns them into pictures, reporting failures as
 * error values that name the path where possible. read_picture builds on read_whole_file, so its
 * size limit applies to pictures too.
 */
#include "picture_files.h"

#include <filesystem>
#include <fstream>

namespace quibrel::tool {

namespace fs = std::filesystem;

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  constexpr std::uintmax_t kMaxInput = std::uintmax_t{256} << 20;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return CoreError::io(path + ": not a regular file");
  const auto size = fs::file_size(path, ec);
  if (ec) return CoreError::io_errno(path, ec.value());
  if (size > kMaxInput) return CoreError::io(path + ": file larger than 256 MiB");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  // An empty file skips the read and gives an empty vector, not an error.
  if (!in || (size != 0 && !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))) {
    return CoreError::io(path + ": read failed");
  }
  return data;
}

Status write_whole_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the test below also catches a write that fails only
  // then.
  out.close();
  if (!out) return CoreError::io(path + ": cannot write");
  return ok();
}

Result<gfx::ImageSurface> read_picture(const std::string& path) {
  QBR_ASSIGN(std::vector<std::uint8_t> bytes, read_whole_file(path));
  auto decoded = gfx::decode_image(bytes);
  if (!decoded) {
    const CoreError& e = decoded.error();
    // Only invalid-image errors are rebuilt with the path; other kinds pass through unchanged.
    if (e.kind() != CoreError::Kind::InvalidImage) return e;
    return CoreError::invalid_image(path, e.context() + ": " + e.message());  // say which file
  }
  gfx::DecodedImage image = std::move(*decoded);
  if (image.surface.empty()) return CoreError::invalid_image(path, "the picture is empty");
  return std::move(image.surface);
}

}  // namespace quibrel::tool
