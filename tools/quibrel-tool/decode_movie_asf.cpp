// decode-movie for ASF files: the first WMV1, WMV2, WMV3 or WVC1 video stream is decoded and its pictures
// written in display order as planar 8-bit Y, U, V frames and optionally as RGBA PNG files.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kd_wmv_player/api.h"
#include "kd_wmv_player/asf.h"
#include "kd_wmv_player/color.h"
#include "kd_wmv_player/wmv12/wmv12_decoder.h"

namespace quibrel::tool {

namespace {

using namespace quibrel::wmv;

// 536,870,912 bytes; decode_asf_movie loads the whole input into memory, so this also bounds that
// buffer.
constexpr uint64_t kMaxAsfFile = 512ull << 20;

// Expects tightly packed rows, at least w * h * 4 bytes in rgba. A file that cannot be opened and
// an error raised inside libpng both come back as false.
bool write_png_file(const std::string& path, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // libpng reports errors by jumping back here with a nonzero value; clearing ok then skips the
  // writing and falls through to the cleanup, so the structs and the file are released on both
  // paths.
  if (ok && setjmp(png_jmpbuf(png)) != 0) ok = false;
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * w * 4));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  std::fclose(f);
  return ok;
}

}  // namespace

// True when the file starts with the ASF Header Object GUID.
bool is_asf_file(const std::string& path) {
  static constexpr uint8_t kGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  std::ifstream in(path, std::ios::binary);
  uint8_t head[16] = {};
  in.read(reinterpret_cast<char*>(head), 16);
  // The count test rejects files shorter than 16 bytes and ones that could not be opened.
  return in.gcount() == 16 && std::equal(head, head + 16, kGuid);
}

int decode_asf_movie(const std::string& input, const std::string& yuv_path, const std::string& png_dir) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(input, ec) || std::filesystem::file_size(input, ec) > kMaxAsfFile || ec) {
    std::fprintf(stderr, "quibrel-tool: decode-movie: %s is not a regular file of at most 512 MiB\n", input.c_str());
    return 1;
  }
  std::vector<uint8_t> file;
  {
    std::ifstream in(input, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::FILE* yuv = nullptr;
  if (!yuv_path.empty()) {
    yuv = std::fopen(yuv_path.c_str(), "wb");
    if (!yuv) {
      std::fprintf(stderr, "quibrel-tool: decode-movie: cannot create %s\n", yuv_path.c_str());
      return 1;
    }
  }
  if (!png_dir.empty()) std::filesystem::create_directories(png_dir, ec);
  size_t frames = 0;
  uint32_t first_w = 0, first_h = 0;
  // Prints the error, closes the YUV file and yields exit code 1, so a caller can return its
  // result directly.
  auto fail = [&](const WmvError& e) {
    std::fprintf(stderr, "%s\n", e.display().c_str());
    if (yuv) std::fclose(yuv);
    return 1;
  };
  // Writes one picture to the requested outputs. An empty optional counts as success, because a
  // decoder may have nothing to show yet. On false the message is already printed, but closing yuv
  // is left to the caller.
  auto emit = [&](const std::optional<DecodedPicture>& pic) -> bool {
    if (!pic) return true;
    const YuvFrame& f = pic->frame;
    if (frames == 0) {
      first_w = f.width;
      first_h = f.height;
    }
    if (yuv) {
      // Each chroma plane has half the width and height: a 320x240 picture writes 76,800 Y bytes,
      // then 160 * 120 = 19,200 each for U and V, 115,200 in total.
      const size_t cw = f.width / 2, ch = f.height / 2;
      bool ok = std::fwrite(f.y.data(), 1, f.y.size(), yuv) == f.y.size();
      for (const auto* plane : {&f.u, &f.v}) {
        for (size_t y = 0; y < ch && ok; ++y) ok = std::fwrite(plane->data() + y * cw, 1, cw, yuv) == cw;
      }
      if (!ok) {
        std::fprintf(stderr, "quibrel-tool: decode-movie: write error on %s\n", yuv_path.c_str());
        return false;
      }
    }
    if (!png_dir.empty()) {
      // Large enough for a 20-digit counter: 6 + 20 + 4 characters and the terminator make 31.
      char name[32];
      std::snprintf(name, sizeof name, "frame_%06zu.png", frames);
      const auto rgba = yuv420_to_rgba_scaled(f, f.width, f.height);
      if (!write_png_file((std::filesystem::path(png_dir) / name).string(), rgba, f.width, f.height)) {
        std::fprintf(stderr, "quibrel-tool: decode-movie: cannot write %s\n", name);
        return false;
      }
    }
    // Counted only after the outputs succeed, so PNG names start at frame_000000.png.
    ++frames;
    return true;
  };

  // The header parser and the packet reader share this cursor, so the header must be parsed first.
  ByteCursor cur(file);
  auto header = parse_asf_header(cur);
  if (!header) return fail(header.error());
  const AsfVideoStream* stream = first_playable_video_stream(*header);
  if (!stream) return fail(WmvError::unsupported("No supported WMV1/WMV2/WMV3/WVC1 video stream found"));
  const bool wvc1 = stream->fourcc == fourcc("WVC1");
  const bool wmv12 = is_wmv12_fourcc(stream->fourcc);
  // Exactly one of these is filled, chosen by wmv12 and wvc1; the later calls must test the same
  // flags before dereferencing.
  std::optional<Wmv3Decoder> w3;
  std::optional<Wvc1Decoder> w1;
  std::optional<Wmv12Decoder> w12;
  if (wmv12) {
    auto d = Wmv12Decoder::create(uint32_t(stream->width), stream->height, stream->extradata);
    if (!d) return fail(d.error());
    w12.emplace(std::move(*d));
  } else if (wvc1) {
    auto d = Wvc1Decoder::create(uint32_t(stream->width), stream->height, stream->extradata);
    if (!d) return fail(d.error());
    w1.emplace(std::move(*d));
  } else {
    auto d = Wmv3Decoder::create(uint32_t(stream->width), stream->height, stream->extradata);
    if (!d) return fail(d.error());
    w3.emplace(std::move(*d));
  }
  const uint8_t number = stream->stream_number;
  MediaObjectAssembler assembler;
  while (true) {
    auto packet = read_asf_packet(*header, cur);
    if (!packet) {
      // The end of the data arrives as an error value too, and is the one error that ends the loop
      // normally.
      if (packet.error().is_end_of_stream()) break;
      return fail(packet.error());
    }
    for (auto& payload : *packet) {
      if (payload.stream_number != number) continue;
      // A picture can be spread over several payloads; nothing is decoded until the assembler
      // hands back a complete object.
      auto object = assembler.push_payload(std::move(payload));
      if (!object) continue;
      if (wmv12) {
        // WMV1/WMV2 pictures come out in decoding order, one per object, with no delay.
        auto pic = w12->decode_frame(object->data, object->key);
        if (!pic) return fail(pic.error());
        if (*pic && !emit(DecodedPicture{(*pic)->clone(), object->pts})) {
          if (yuv) std::fclose(yuv);
          return 1;
        }
        continue;
      }
      // The timestamp goes in with the data because the picture returned may belong to an earlier
      // object.
      auto r = wvc1 ? w1->decode_access_unit(object->data, object->key, object->pts)
                    : w3->decode_frame(object->data, object->key, object->pts);
      if (!r) return fail(r.error());
      if (!emit(*r)) {
        if (yuv) std::fclose(yuv);
        return 1;
      }
    }
  }
  // Takes out a picture the decoder still holds back for display order; without this the last one
  // could be lost. WMV1/WMV2 have no delay, so they skip it.
  if (!wmv12 && !emit(wvc1 ? w1->flush() : w3->flush())) {
    if (yuv) std::fclose(yuv);
    return 1;
  }
  if (yuv) std::fclose(yuv);
  std::printf("%ux%u %zu frames\n", first_w, first_h, frames);
  return 0;
}

}  // namespace quibrel::tool
