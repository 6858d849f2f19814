// ASF movies made in tests: video and sound streams with their media objects in file order,
// written with the ASF writer, and the writer-made pieces to fill them (WMV3 pictures from the
// VC-1 stream writer, WMA sound from the WMA writers).
#pragma once

#include <cstdint>
#include <vector>

#include "kd_wmv_player/asf.h"

namespace quibrel::test {

struct AsfMovieObject {
  std::uint8_t stream = 1;
  bool key = true;
  std::uint32_t pts = 0;
  std::vector<std::uint8_t> data;
};

struct AsfMovie {
  std::vector<wmv::AsfVideoStream> video;  // in header order, numbered by stream_number
  std::vector<wmv::AsfAudioStream> audio;
  std::vector<AsfMovieObject> objects;  // in file order
  std::uint32_t packet_size = 2048;

  std::vector<std::uint8_t> write() const;
  // Objects of both lists in order of their times (the first list first at equal times).
  static std::vector<AsfMovieObject> interleave(const std::vector<AsfMovieObject>& a,
                                                const std::vector<AsfMovieObject>& b);
};

// A WMV3 (VC-1 Main profile) video stream of w x h and `count` intra pictures, one every step_ms
// from first_ms; the sequence allows `maxbframes` B pictures.
struct WriterVideo {
  wmv::AsfVideoStream stream;
  std::vector<AsfMovieObject> objects;
};
WriterVideo wmv3_intra_video(std::uint8_t number, std::uint32_t w, std::uint32_t h, int count,
                             std::uint32_t step_ms = 40, std::uint32_t first_ms = 0, std::uint32_t seed = 1,
                             unsigned maxbframes = 0);

// A WMA version 2 stereo stream at 44.1 kHz of `superframes` superframes (a WMA Pro one with
// pro = true), with the writer's times.
struct WriterSound {
  wmv::AsfAudioStream stream;
  std::vector<AsfMovieObject> objects;
};
WriterSound wma_sound(std::uint8_t number, int superframes, bool pro = false, std::uint32_t seed = 1);

// A small complete movie: 176 x 144 intra WMV3 pictures every 40 ms with WMA v2 sound.
std::vector<std::uint8_t> small_wmv3_movie(int pictures = 10);

}  // namespace quibrel::test
