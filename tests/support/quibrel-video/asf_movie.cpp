/*
 * Builds small ASF movies in memory from generated video and sound. The stream generators each
 * return a stream description together with its timed objects, interleave() merges two object
 * lists by time, and write() hands everything to the ASF writer. An object refers to its stream by
 * number alone, so the number given to a generator must be the one its stream is registered under.
 */
#include "quibrel-video/asf_movie.h"

#include <algorithm>
#include <map>

#include "kd_wma/wma_writer.h"
#include "kd_wma/wmapro_writer.h"
#include "kd_wmv_player/asf_writer.h"
#include "kd_wmv_player/vc1.h"
#include "kd_wmv_player/vc1_stream_writer.h"
#include "kd_wmv_player/vc1_writer.h"

namespace quibrel::test {

std::vector<std::uint8_t> AsfMovie::write() const {
  wmv::test::AsfWriter w;
  w.packet_size = packet_size;
  std::uint32_t last_pts = 0;
  for (const AsfMovieObject& o : objects) last_pts = std::max(last_pts, o.pts);
  // Allows 40 ms for the last object and converts milliseconds to 100 ns units: a last time of 960
  // gives 10,000,000, one second. Widening to 64 bits first keeps the product from overflowing.
  w.play_duration_100ns = (std::uint64_t{last_pts} + 40) * 10000;
  for (const wmv::AsfVideoStream& v : video) {
    w.add_video_stream(v.stream_number, v.fourcc, v.width, static_cast<std::int32_t>(v.height), v.extradata);
  }
  for (const wmv::AsfAudioStream& a : audio) {
    w.add_audio_stream(a.stream_number, a.format_tag, a.channels, a.sample_rate, a.bit_rate / 8, a.block_align,
                       a.bits_per_sample, a.extradata);
  }
  std::map<std::uint8_t, std::uint32_t> numbers;
  // Each stream has its own object count, which starts at 0 because the map creates missing
  // entries as zero. Objects are written in list order, so the caller decides the interleaving.
  for (const AsfMovieObject& o : objects) w.add_media_object(o.stream, o.key, numbers[o.stream]++, o.pts, o.data);
  return w.finish();
}

// Both lists must already be in time order. Ties take from a first: times 0, 40 in a and 0, 46 in
// b come out as a0, b0, a40, b46.
std::vector<AsfMovieObject> AsfMovie::interleave(const std::vector<AsfMovieObject>& a,
                                                 const std::vector<AsfMovieObject>& b) {
  std::vector<AsfMovieObject> out;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].pts <= b[j].pts)) {
      out.push_back(a[i++]);
    } else {
      out.push_back(b[j++]);
    }
  }
  return out;
}

WriterVideo wmv3_intra_video(std::uint8_t number, std::uint32_t w, std::uint32_t h, int count, std::uint32_t step_ms,
                             std::uint32_t first_ms, std::uint32_t seed, unsigned maxbframes) {
  WriterVideo out;
  wmv::test::StructC c;
  c.maxbframes = maxbframes;
  out.stream.extradata = wmv::test::write_struct_c(c);
  out.stream.width = static_cast<std::int32_t>(w);
  out.stream.height = h;
  out.stream.fourcc = wmv::fourcc("WMV3");
  out.stream.stream_number = number;
  // Parses the header bytes just stored in the stream, so the pictures are written with the same
  // settings that a player will read. If parsing fails, the result has a stream but no objects.
  auto seq = wmv::parse_wmv3_sequence_header(out.stream.extradata);
  if (!seq) return out;
  // Sizes are rounded up to whole 16-pixel macroblocks: 176 x 144 becomes 11 x 9.
  wmv::test::Vc1StreamWriter writer(*seq, (w + 15) / 16, (h + 15) / 16, seed);
  for (int i = 0; i < count; ++i) {
    wmv::test::Vc1PictureParams p;
    p.pqindex = 8;
    out.objects.push_back({number, true, first_ms + static_cast<std::uint32_t>(i) * step_ms, writer.write_picture(p)});
  }
  return out;
}

WriterSound wma_sound(std::uint8_t number, int superframes, bool pro, std::uint32_t seed) {
  WriterSound out;
  // Shared by both branches because their results name the object list differently. It replaces
  // the generated stream number with the caller's, and needs a time for every object.
  auto take = [&](wmv::AsfAudioStream stream, const std::vector<std::vector<std::uint8_t>>& objects,
                  const std::vector<std::uint32_t>& pts) {
    out.stream = std::move(stream);
    out.stream.stream_number = number;
    for (std::size_t i = 0; i < objects.size(); ++i) out.objects.push_back({number, true, pts[i], objects[i]});
  };
  if (pro) {
    wma::test::WmaProWriterConfig cfg;
    cfg.frames = superframes;
    cfg.seed = seed;
    const auto s = wma::test::write_wmapro_stream(cfg);
    take(s.stream, s.packets, s.pts_ms);
  } else {
    wma::test::WmaWriterConfig cfg;
    cfg.frames = superframes;
    cfg.seed = seed;
    const auto s = wma::test::write_wma_stream(cfg);
    take(s.stream, s.superframes, s.pts_ms);
  }
  return out;
}

std::vector<std::uint8_t> small_wmv3_movie(int pictures) {
  const WriterVideo v = wmv3_intra_video(1, 176, 144, pictures);
  // Converts 40 ms per picture into blocks of 2048 samples at 44100 Hz, plus two to cover the
  // rounding. For 25 pictures that is 21 + 2 = 23 blocks, about 1.07 s of sound for 1 s of video.
  const WriterSound s = wma_sound(2, pictures * 40 * 44100 / 2048 / 1000 + 2);
  AsfMovie m;
  m.video = {v.stream};
  m.audio = {s.stream};
  m.objects = AsfMovie::interleave(v.objects, s.objects);
  return m.write();
}

}  // namespace quibrel::test
