// decode-movie IN [--yuv OUT.yuv] [--rgba-png-dir DIR] [--wav OUT.wav]: decodes the first video
// stream of a movie file and writes its pictures in display order, cropped to the display size, as
// planar 8-bit Y, U, V frames and optionally as RGBA PNG files; prints "WIDTHxHEIGHT FRAMES
// frames". With --wav the first sound stream is decoded to a 32-bit float WAV file; the pictures
// are then decoded only when --yuv or --rgba-png-dir is given too.
//
// Each container family has a decode function of its own below; decode_movie picks one.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "kd_mpeg2_decoder/convert.h"
#include "kd_mpeg2_decoder/demux.h"
#include "kd_mpeg2_decoder/video/decoder.h"

namespace quibrel::tool {
bool is_asf_file(const std::string& path);
int decode_asf_movie(const std::string& input, const std::string& yuv_path, const std::string& png_dir);
int decode_asf_sound_wav(const std::string& input, const std::string& wav_path);
int decode_mpeg_sound_wav(const std::string& input, const std::string& wav_path);
}  // namespace quibrel::tool

namespace {

struct MovieOptions {
  std::string input;
  std::string yuv_path;
  std::string png_dir;
  std::string wav_path;
};

// The libpng calls of one file (kept apart: they return here through longjmp on failure).
bool write_png_rows(png_structp png, png_infop info, std::FILE* f, const std::uint8_t* rgba,
                    unsigned full_width, unsigned width, unsigned height) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba + static_cast<std::size_t>(y) * full_width * 4));
  }
  png_write_end(png, nullptr);
  return true;
}

// Where the decoded frames go: the YUV file, the PNG folder and the frame count.
class FrameSink {
 public:
  explicit FrameSink(const MovieOptions& opt) : opt_(opt) {}

  bool open() {
    if (!opt_.yuv_path.empty()) {
      yuv_ = std::fopen(opt_.yuv_path.c_str(), "wb");
      if (!yuv_) {
        std::fprintf(stderr, "quibrel-tool: decode-movie: cannot create %s\n", opt_.yuv_path.c_str());
        return false;
      }
    }
    if (!opt_.png_dir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(opt_.png_dir, ec);
      if (ec) {
        std::fprintf(stderr, "quibrel-tool: decode-movie: cannot create %s: %s\n", opt_.png_dir.c_str(),
                     ec.message().c_str());
        return false;
      }
    }
    return true;
  }

  ~FrameSink() {
    if (yuv_) std::fclose(yuv_);
  }
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;

  // Planes cropped to width x height; hs/vs: chroma subsampling shifts.
  bool write_yuv(const std::uint8_t* const planes[3], const std::size_t strides[3], unsigned width,
                 unsigned height, int hs, int vs) {
    if (yuv_) {
      const unsigned cw = (width + (1u << hs) - 1) >> hs;
      const unsigned ch = (height + (1u << vs) - 1) >> vs;
      for (int p = 0; p < 3; ++p) {
        const unsigned w = p == 0 ? width : cw;
        const unsigned h = p == 0 ? height : ch;
        for (unsigned y = 0; y < h; ++y) {
          if (std::fwrite(planes[p] + y * strides[p], 1, w, yuv_) != w) {
            std::fprintf(stderr, "quibrel-tool: decode-movie: write error on %s\n", opt_.yuv_path.c_str());
            return false;
          }
        }
      }
    }
    return true;
  }

  // RGBA rows of `full_width` pixels, cropped to width x height.
  bool write_png(const std::vector<std::uint8_t>& rgba, unsigned full_width, unsigned width,
                 unsigned height) {
    if (opt_.png_dir.empty()) return true;
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06zu.png", frames_);
    const std::string path = (std::filesystem::path(opt_.png_dir) / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "quibrel-tool: decode-movie: cannot create %s\n", path.c_str());
      return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = png && info && write_png_rows(png, info, f, rgba.data(), full_width, width, height);
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    std::fclose(f);
    if (!ok) std::fprintf(stderr, "quibrel-tool: decode-movie: cannot write %s\n", path.c_str());
    return ok;
  }

  void count() { ++frames_; }
  std::size_t frames() const { return frames_; }

 private:
  const MovieOptions& opt_;
  std::FILE* yuv_ = nullptr;
  std::size_t frames_ = 0;
};

// MPEG program, transport and elementary streams.
int decode_mpeg_movie(const MovieOptions& opt, std::ifstream& in, FrameSink& sink) {
  using namespace quibrel::mpeg2;
  MpegDemuxer demux;
  MpegVideoDecoder decoder;
  std::vector<std::uint8_t> rgba;
  bool failed = false;

  auto emit = [&](const std::vector<PicturePtr>& pictures) {
    const SequenceState& seq = decoder.sequence();
    for (const PicturePtr& pic : pictures) {
      const unsigned w = std::min<unsigned>(seq.horizontal_size, static_cast<unsigned>(pic->width));
      const unsigned h = std::min<unsigned>(seq.vertical_size, static_cast<unsigned>(pic->height));
      const int hs = pic->chroma_format_index < 2 ? 1 : 0;
      const int vs = pic->chroma_format_index == 0 ? 1 : 0;
      const std::uint8_t* planes[3] = {pic->y.data(), pic->cb.data(), pic->cr.data()};
      const std::size_t strides[3] = {pic->luma_stride, pic->cb_stride, pic->cr_stride};
      if (!sink.write_yuv(planes, strides, w, h, hs, vs)) return false;
      if (!opt.png_dir.empty()) {
        rgba.assign(static_cast<std::size_t>(pic->width * pic->height * 4), 0);
        if (!picture_to_rgba(*pic, rgba)) {
          std::fprintf(stderr, "quibrel-tool: decode-movie: cannot convert a picture\n");
          return false;
        }
        if (!sink.write_png(rgba, static_cast<unsigned>(pic->width), w, h)) return false;
      }
      sink.count();
    }
    return true;
  };

  std::vector<char> chunk(64 * 1024);
  std::vector<DemuxPacket> packets;
  while (!failed && in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    packets.clear();
    demux.push(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()), got),
               std::nullopt, packets);
    for (const DemuxPacket& pkt : packets) {
      if (pkt.is_audio) continue;
      auto pictures = decoder.decode(pkt.data, pkt.pts);
      if (!pictures) {
        std::fprintf(stderr, "quibrel-tool: decode-movie: video decode error: %s\n",
                     pictures.error().display().c_str());
        return 1;
      }
      if (!emit(pictures.value())) return 1;
    }
  }
  auto rest = decoder.flush();
  if (!rest) {
    std::fprintf(stderr, "quibrel-tool: decode-movie: video decode error: %s\n", rest.error().display().c_str());
    return 1;
  }
  if (!emit(rest.value())) return 1;
  const SequenceState& seq = decoder.sequence();
  if (seq.horizontal_size == 0 || seq.vertical_size == 0) {
    std::fprintf(stderr, "quibrel-tool: decode-movie: no MPEG video sequence in %s\n", opt.input.c_str());
    return 1;
  }
  std::printf("%ux%u %zu frames\n", seq.horizontal_size, seq.vertical_size, sink.frames());
  return 0;
}

int decode_movie(const MovieOptions& opt) {
  // ASF movies (WMV video) have a decode path of their own (decode_movie_asf.cpp).
  if (quibrel::tool::is_asf_file(opt.input)) {
    if (!opt.wav_path.empty()) {
      const int rc = quibrel::tool::decode_asf_sound_wav(opt.input, opt.wav_path);
      if (rc != 0 || (opt.yuv_path.empty() && opt.png_dir.empty())) return rc;
    }
    return quibrel::tool::decode_asf_movie(opt.input, opt.yuv_path, opt.png_dir);
  }
  if (!opt.wav_path.empty()) {
    const int rc = quibrel::tool::decode_mpeg_sound_wav(opt.input, opt.wav_path);
    if (rc != 0 || (opt.yuv_path.empty() && opt.png_dir.empty())) return rc;
  }
  std::ifstream in(opt.input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quibrel-tool: decode-movie: cannot open %s\n", opt.input.c_str());
    return 1;
  }
  FrameSink sink(opt);
  if (!sink.open()) return 1;
  // Container dispatch: every file that no other family claims is taken as MPEG.
  return decode_mpeg_movie(opt, in, sink);
}

}  // namespace

QBR_TOOL_COMMAND(decode_movie, "decode a movie's video to planar YUV and/or RGBA PNG frames") {
  MovieOptions opt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--yuv" && i + 1 < args.size()) {
      opt.yuv_path = args[++i];
    } else if (args[i] == "--rgba-png-dir" && i + 1 < args.size()) {
      opt.png_dir = args[++i];
    } else if (args[i] == "--wav" && i + 1 < args.size()) {
      opt.wav_path = args[++i];
    } else if (opt.input.empty() && !args[i].empty() && args[i][0] != '-') {
      opt.input = args[i];
    } else {
      opt.input.clear();
      break;
    }
  }
  if (opt.input.empty()) {
    std::fprintf(stderr, "usage: quibrel-tool decode-movie IN [--yuv OUT.yuv] [--rgba-png-dir DIR] [--wav OUT.wav]\n");
    return 2;
  }
  return decode_movie(opt);
}
