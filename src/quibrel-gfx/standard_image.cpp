// PNG (libpng), JPEG (libjpeg-turbo) and the BMP variants the own reader declines.
//
// Both libraries report errors by longjmp. The functions that call setjmp hold no C++ objects with
// destructors; the pixel vector lives in the caller and is sized through a plain callback.
#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "quibrel-gfx/bmp_tga.h"
#include "quibrel-gfx/image.h"
#include "quibrel-gfx/pixel_lanes.h"

namespace quibrel::gfx {

namespace {

constexpr std::size_t kErrLen = 256;

// Plain data shared with the setjmp frames.
struct RawDecode {
  const std::uint8_t* data;
  std::size_t len;
  std::size_t pos;
  std::vector<std::uint8_t>* pixels;  // resized through alloc_pixels only
  std::vector<std::uint8_t>* row;     // a PNG row of three-byte pixels, resized by alloc_row only
  std::uint32_t width;
  std::uint32_t height;
  bool too_large;
  int bad_colour_space;  // JPEG: the unsupported colour space, else -1
  char error[kErrLen];
  std::jmp_buf jump;
};

std::uint8_t* alloc_pixels(RawDecode* d, std::size_t bytes) noexcept {
  try {
    d->pixels->resize(bytes);
    return d->pixels->data();
  } catch (...) {
    return nullptr;
  }
}

std::uint8_t* alloc_row(RawDecode* d, std::size_t bytes) noexcept {
  try {
    d->row->resize(bytes);
    return d->row->data();
  } catch (...) {
    return nullptr;
  }
}

// Not inlined: its lane variables would otherwise live in the frame that libpng may longjmp to.
[[gnu::noinline]] void rgb_row_to_rgba(std::uint8_t* o, const std::uint8_t* row, std::size_t w) {
  for (std::size_t x = lanes::rgb24_to_rgba_groups<false>(o, row, w); x < w; ++x) {
    o[x * 4] = row[x * 3], o[x * 4 + 1] = row[x * 3 + 1], o[x * 4 + 2] = row[x * 3 + 2], o[x * 4 + 3] = 255;
  }
}

void set_error(RawDecode* d, const char* msg) {
  std::snprintf(d->error, kErrLen, "%s", msg != nullptr ? msg : "unknown error");
}

// ---- PNG ----

// No deflate stream expands more than this many times (a 258-byte match in two bits).
constexpr std::uint64_t kDeflateMaxRatio = 1032;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// The bytes of the IDAT chunks that the buffer holds (a chunk cut short counts what is there).
std::uint64_t png_idat_bytes(const std::uint8_t* data, std::size_t len) {
  std::uint64_t total = 0;
  std::size_t pos = 8;
  while (len - pos >= 8) {
    const std::uint64_t n = be32(data + pos);
    const bool idat = std::memcmp(data + pos + 4, "IDAT", 4) == 0;
    if (std::memcmp(data + pos + 4, "IEND", 4) == 0) break;
    pos += 8;
    const std::uint64_t here = std::min<std::uint64_t>(n, len - pos);
    if (idat) total += here;
    if (len - pos < n + 4) break;
    pos += static_cast<std::size_t>(n) + 4;
  }
  return total;
}

void png_error_fn(png_structp png, png_const_charp msg) {
  auto* d = static_cast<RawDecode*>(png_get_error_ptr(png));
  set_error(d, msg);
  std::longjmp(d->jump, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* d = static_cast<RawDecode*>(png_get_io_ptr(png));
  if (n > d->len - d->pos) png_error(png, "Read Error: unexpected end of PNG data");
  std::memcpy(out, d->data + d->pos, n);
  d->pos += n;
}

// Returns true on success; on failure d->error holds the text.
bool png_decode_raw(RawDecode* d) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, png_error_fn, png_warning_fn);
  if (png == nullptr) {
    set_error(d, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    set_error(d, "out of memory");
    return false;
  }
  if (setjmp(d->jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, d, png_read_fn);
  png_set_user_limits(png, 1u << 28, 1u << 28);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  d->width = w;
  d->height = h;
  if (std::uint64_t{w} * h > kMaxImagePixels) {
    d->too_large = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // The frame is allocated whole before the rows are read: first make sure the stream is long
  // enough to produce them, so a header alone cannot buy the allocation. The rows hold at least
  // w * h * bits / 8 bytes, interlaced or not.
  const std::uint64_t packed = (std::uint64_t{w} * png_get_channels(png, info) * static_cast<unsigned>(depth) + 7) / 8 * h;
  const std::uint64_t idat = png_idat_bytes(d->data, d->len);
  if (packed > (idat + 1) * kDeflateMaxRatio) {
    std::snprintf(d->error, kErrLen, "PNG image data (%llu bytes) too short for %ux%u pixels",
                  static_cast<unsigned long long>(idat), static_cast<unsigned>(w), static_cast<unsigned>(h));
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Stored samples: no gamma or colour-space handling.
  png_set_expand(png);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  const bool opaque = !(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS);
  // Plain 8-bit RGB rows are read as they are stored and given their alpha here, four or sixteen
  // pixels a step; every other kind has libpng add the alpha.
  const bool rgb_rows = opaque && colour == PNG_COLOR_TYPE_RGB && depth == 8 &&
                        png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
  if (opaque && !rgb_rows) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{w} * (rgb_rows ? 3 : 4)) png_error(png, "unexpected PNG row layout");
  std::uint8_t* out = alloc_pixels(d, std::size_t{w} * h * 4);
  if (out == nullptr) png_error(png, "out of memory");
  if (rgb_rows) {
    std::uint8_t* row = alloc_row(d, std::size_t{w} * 3);
    if (row == nullptr) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, row, nullptr);
      rgb_row_to_rgba(out + std::size_t{y} * w * 4, row, w);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  for (int p = 0; p < passes; ++p) {
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, out + std::size_t{y} * w * 4, nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- JPEG ----

struct JpegErr {
  jpeg_error_mgr mgr;
  RawDecode* d;
};

void jpeg_error_exit_fn(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErr*>(cinfo->err);
  char buf[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, buf);
  set_error(err->d, buf);
  std::longjmp(err->d->jump, 1);
}

// Warnings are dropped, except the two for data that ends before the picture does (the file, or
// a scan's coded data): a truncated file is a failure, not a picture with grey blocks.
void jpeg_emit_fn(j_common_ptr cinfo, int level) {
  const int code = cinfo->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) (*cinfo->err->error_exit)(cinfo);
}

bool jpeg_decode_raw(RawDecode* d) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit_fn;
  err.mgr.emit_message = jpeg_emit_fn;
  err.d = d;
  if (setjmp(d->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The library's own buffers (the coefficients of a progressive picture) within one picture's
  // budget; without backing store a larger need fails.
  cinfo.mem->max_memory_to_use = static_cast<long>(kMaxImageBytes);
  jpeg_mem_src(&cinfo, d->data, static_cast<unsigned long>(d->len));
  jpeg_read_header(&cinfo, TRUE);
  d->width = cinfo.image_width;
  d->height = cinfo.image_height;
  if (std::uint64_t{cinfo.image_width} * cinfo.image_height > kMaxImagePixels) {
    d->too_large = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const J_COLOR_SPACE cs = cinfo.jpeg_color_space;
  if (cs != JCS_YCbCr && cs != JCS_RGB && cs != JCS_GRAYSCALE) {
    d->bad_colour_space = static_cast<int>(cs);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 4) {
    set_error(d, "unexpected JPEG output layout");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const std::size_t stride = std::size_t{cinfo.output_width} * 4;
  std::uint8_t* out = alloc_pixels(d, stride * cinfo.output_height);
  if (out == nullptr) {
    set_error(d, "out of memory");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out + std::size_t{cinfo.output_scanline} * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

Result<DecodedImage> decode_standard_image(std::span<const std::uint8_t> bytes, ImageFormat format) {
  const std::string ctx = "decode_" + format.debug_text();
  static constexpr std::uint8_t kPngSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const bool is_png = bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSig, 8) == 0;
  const bool is_jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
  if (!is_png && !is_jpeg) {
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return decode_bmp_full(bytes, format);
    return CoreError::invalid_image(ctx, "unrecognised image data");
  }
  std::vector<std::uint8_t> pixels, row;
  RawDecode d{};
  d.data = bytes.data();
  d.len = bytes.size();
  d.pixels = &pixels;
  d.row = &row;
  d.bad_colour_space = -1;
  const bool okay = is_png ? png_decode_raw(&d) : jpeg_decode_raw(&d);
  if (!okay) {
    if (d.too_large) {
      QBR_TRY(check_image_size(ctx, d.width, d.height));
    }
    if (d.bad_colour_space >= 0) {
      return CoreError::invalid_image(ctx, fmt::format("unsupported JPEG color space {}", d.bad_colour_space));
    }
    return CoreError::invalid_image(ctx, d.error);
  }
  DecodedImage out;
  out.surface.pixels = std::move(pixels);
  out.surface.width = d.width;
  out.surface.height = d.height;
  out.surface.canvas_width = d.width;
  out.surface.canvas_height = d.height;
  out.format = format;
  return out;
}

}  // namespace quibrel::gfx
