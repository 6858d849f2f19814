// Image comparison for graphics tests: reports the first differing pixel and, on failure, writes
// the actual and expected pictures as PNGs for review.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quibrel-gfx/image.h"

namespace quibrel::test::gfx {

// Folder for failure dumps: $QUIBREL_TEST_DUMP_DIR, else the system temp folder.
std::string dump_dir();
// Writes `surface` as <dump_dir>/<name>.png; returns the path (empty on failure).
std::string dump_png(const quibrel::gfx::ImageSurface& surface, const std::string& name);

::testing::AssertionResult rgba_equal(std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected,
                                      std::uint32_t width, std::uint32_t height, const std::string& name);
::testing::AssertionResult images_equal(const quibrel::gfx::ImageSurface& actual, std::uint32_t width,
                                        std::uint32_t height, std::span<const std::uint8_t> expected,
                                        const std::string& name);

// FNV-1a 64 of the pixels, for frames checked against a recorded hash.
std::uint64_t pixel_hash(std::span<const std::uint8_t> pixels);

// Reads a whole file (empty when it cannot be read).
std::vector<std::uint8_t> read_file(const std::string& path);

}  // namespace quibrel::test::gfx
