/*
 * Encodes an RGBA surface to PNG in memory through libpng, and can then write the finished bytes
 * to a path. libpng reports errors by callback, so one RawWrite record carries the output vector,
 * the error text and the jump target between the callbacks and the encoder. An error jumps back
 * into the encoder, which frees the libpng structs and returns false; the public function turns
 * that into a CoreError. The file is opened only after encoding succeeds, so an encoding failure
 * leaves an existing file untouched.
 */
#include "quibrel-gfx/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace quibrel::gfx {

namespace {

struct RawWrite {
  std::vector<std::uint8_t>* out;
  bool oom;
  char error[256];
  std::jmp_buf jump;
};

void write_error_fn(png_structp png, png_const_charp msg) {
  auto* w = static_cast<RawWrite*>(png_get_error_ptr(png));
  std::snprintf(w->error, sizeof w->error, "%s", msg != nullptr ? msg : "PNG write error");
  std::longjmp(w->jump, 1);
}

void write_warning_fn(png_structp, png_const_charp) {}

// Catches allocation failure here so that no C++ exception unwinds through libpng's C frames.
// write_fn raises the PNG error only after the handler has ended, so the longjmp never leaves a
// catch block.
void append_bytes(RawWrite* w, const std::uint8_t* p, std::size_t n) noexcept {
  try {
    w->out->insert(w->out->end(), p, p + n);
  } catch (...) {
    w->oom = true;
  }
}

void write_fn(png_structp png, png_bytep data, png_size_t n) {
  auto* w = static_cast<RawWrite*>(png_get_io_ptr(png));
  append_bytes(w, data, n);
  if (w->oom) png_error(png, "out of memory");
}

void flush_fn(png_structp) {}

bool png_encode_raw(RawWrite* w, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                    PngWriteOptions options) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, write_error_fn, write_warning_fn);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Both pointers are set before this point and not changed later, so they still hold valid values
  // after the jump.
  if (setjmp(w->jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, w, write_fn, flush_fn);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (options.fast) {
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, pixels + std::size_t{y} * width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(const ImageSurface& surface, PngWriteOptions options) {
  if (surface.empty()) return CoreError::invalid_image("encode_png", "image is empty");
  // Widening first keeps the product out of 32-bit arithmetic, where 65536 x 65536 would wrap to
  // 0.
  if (surface.pixels.size() != std::size_t{surface.width} * surface.height * 4) {
    return CoreError::invalid_image("encode_png", "pixel buffer does not match the image size");
  }
  std::vector<std::uint8_t> out;
  RawWrite w{};
  w.out = &out;
  // Fallback text for when struct creation returns null without reaching write_error_fn.
  std::snprintf(w.error, sizeof w.error, "PNG write error");
  if (!png_encode_raw(&w, surface.pixels.data(), surface.width, surface.height, options)) {
    return CoreError::invalid_image("encode_png", w.error);
  }
  return out;
}

Status write_png_rgba(const std::string& path, const ImageSurface& surface) {
  QBR_ASSIGN(std::vector<std::uint8_t> bytes, encode_png_rgba(surface));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return CoreError::io_errno(path, errno);
  const std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Saved now because fclose and remove may overwrite errno.
  const int werr = n != bytes.size() ? errno : 0;
  const bool closed = std::fclose(f) == 0;
  if (n != bytes.size() || !closed) {
    std::remove(path.c_str());
    return CoreError::io_errno(path, werr != 0 ? werr : EIO);
  }
  return ok();
}

}  // namespace quibrel::gfx
