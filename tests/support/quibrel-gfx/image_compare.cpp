/*
 * Compares RGBA pixel buffers for tests and turns a mismatch into a gtest failure that names the
 * pixel and points to PNG copies of both pictures. images_equal checks the dimensions and hands
 * over to rgba_equal, which checks byte counts, scans pixel by pixel and writes files through
 * dump_png only once a difference is found. The hash and file readers stand apart from that path.
 * No state is kept between calls.
 */
#include "quibrel-gfx/image_compare.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "quibrel-gfx/png_writer.h"

namespace quibrel::test::gfx {

std::string dump_dir() {
  // A variable set to an empty string counts as unset. The error_code overload below keeps a
  // missing temp folder from throwing in the middle of a failure report.
  if (const char* d = std::getenv("QUIBREL_TEST_DUMP_DIR"); d != nullptr && *d != '\0') return d;
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : p.string();
}

std::string dump_png(const quibrel::gfx::ImageSurface& surface, const std::string& name) {
  std::string safe = name;
  // Slashes and spaces become underscores, so a name such as "a/b c" gives a_b_c.png directly in
  // the dump folder and needs no subfolder.
  for (char& c : safe) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
  }
  const std::string path = dump_dir() + "/" + safe + ".png";
  if (!quibrel::gfx::write_png_rgba(path, surface)) return {};
  return path;
}

::testing::AssertionResult rgba_equal(std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected,
                                      std::uint32_t width, std::uint32_t height, const std::string& name) {
  // The first factor is widened so that the product is not computed in 32 bits.
  const std::size_t n = std::size_t{width} * height * 4;
  // Runs only when called, so passing comparisons write no files. Both buffers must hold exactly n
  // bytes to be made into surfaces.
  auto dump = [&]() {
    std::string where;
    if (actual.size() == n && expected.size() == n && n != 0) {
      auto a = quibrel::gfx::ImageSurface::from_rgba(width, height, {actual.begin(), actual.end()});
      auto e = quibrel::gfx::ImageSurface::from_rgba(width, height, {expected.begin(), expected.end()});
      if (a && e) {
        where = " (dumped " + dump_png(*a, name + ".actual") + " and " + dump_png(*e, name + ".expected") + ")";
      }
    }
    return where;
  };
  // Must come before the scan, which reads both buffers up to n without further checks.
  if (actual.size() != n || expected.size() != n) {
    return ::testing::AssertionFailure() << name << ": sizes differ: actual " << actual.size() << " bytes, expected "
                                         << expected.size() << " bytes, image " << width << "x" << height;
  }
  for (std::size_t i = 0; i < n; i += 4) {
    if (std::memcmp(actual.data() + i, expected.data() + i, 4) != 0) {
      // Row-major position: with width 4, byte offset 24 is pixel 6, reported as (2, 1).
      const std::size_t px = i / 4;
      auto f = ::testing::AssertionFailure();
      f << name << ": first difference at pixel (" << px % width << ", " << px / width << "): actual ("
        << int{actual[i]} << ", " << int{actual[i + 1]} << ", " << int{actual[i + 2]} << ", " << int{actual[i + 3]}
        << "), expected (" << int{expected[i]} << ", " << int{expected[i + 1]} << ", " << int{expected[i + 2]}
        << ", " << int{expected[i + 3]} << ")" << dump();
      return f;
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult images_equal(const quibrel::gfx::ImageSurface& actual, std::uint32_t width,
                                        std::uint32_t height, std::span<const std::uint8_t> expected,
                                        const std::string& name) {
  // Byte counts alone can't tell a 2x8 picture from a 4x4 one, so the dimensions are compared
  // first.
  if (actual.width != width || actual.height != height) {
    return ::testing::AssertionFailure() << name << ": size " << actual.width << "x" << actual.height
                                         << ", expected " << width << "x" << height;
  }
  return rgba_equal(actual.pixels, expected, width, height, name);
}

std::uint64_t pixel_hash(std::span<const std::uint8_t> pixels) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : pixels) {
    // XOR before multiply is the FNV-1a order; swapping the two would change the recorded hashes.
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// An empty file and an unreadable one give the same result here.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quibrel::test::gfx
