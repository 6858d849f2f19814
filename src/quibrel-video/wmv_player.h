// The WMV movie player: ASF files held whole in memory, with WMV1, WMV2, WMV3 or WVC1 video and
// WMA version 1, 2 or Pro sound. Video and sound are read by two independent readers over the
// same bytes, so each stream is read at its own pace: each call decodes video until one picture
// comes out, converts it to RGBA and decodes the sound up to just past that picture's time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "kd_wmv_player/api.h"
#include "kd_wmv_player/asf.h"
#include "kd_wmv_player/wmv12/wmv12_decoder.h"
#include "quibrel-core/result.h"
#include "quibrel-video/movie_frame.h"
#include "quibrel-video/video_player.h"

namespace quibrel {

class WmvPlayer final : public ContainerPlayer {
 public:
  // Reads the header, chooses the video stream and builds its decoder, then sets up the sound
  // (any trouble there only makes the movie silent). Errors: InvalidVideo ("asf/wmv open").
  static Result<std::unique_ptr<WmvPlayer>> open(SharedBytes bytes);
  ~WmvPlayer() override;
  WmvPlayer(const WmvPlayer&) = delete;
  WmvPlayer& operator=(const WmvPlayer&) = delete;

  // The next picture (none at the end of the movie) with the sound decoded up to just past its
  // time. Errors: InvalidVideo ("wmv video decode") for damaged packets and video objects.
  Result<PlayerOutput> next_output() override;
  // Keeps one frame's bytes for the next picture of the same size to be converted into.
  void recycle_frame(std::vector<std::uint8_t> rgba) override;

  const SharedBytes& bytes() const noexcept { return bytes_; }
  // False once the sound is off: none to start with, or a sound error during playback.
  bool has_sound() const noexcept { return sound_ != nullptr; }
  std::uint32_t video_fourcc() const noexcept { return video_fourcc_; }

 private:
  using VideoDecoder = std::variant<wmv::Wmv12Decoder, wmv::Wmv3Decoder, wmv::Wvc1Decoder>;
  struct Picture;
  struct Sound;

  WmvPlayer(SharedBytes bytes, wmv::ByteCursor reader, wmv::AsfHeader header, std::uint8_t stream,
            std::uint32_t fourcc, VideoDecoder decoder);
  void open_sound();
  // The next picture in display order, converted; none at the end of the video.
  Result<std::optional<Picture>> next_picture();
  // Decodes sound until the audio position passes pts, or the call's sound reaches its cap.
  void decode_sound(std::uint32_t pts, std::vector<AudioChunk>& chunks);

  SharedBytes bytes_;
  wmv::ByteCursor video_reader_;
  wmv::AsfHeader video_header_;
  VideoDecoder video_decoder_;
  std::deque<wmv::AsfPayload> video_queue_;
  wmv::MediaObjectAssembler video_assembler_;
  std::unique_ptr<Sound> sound_;
  std::optional<std::uint32_t> time_base_;
  std::uint32_t video_fourcc_ = 0;
  std::uint8_t video_stream_ = 0;
  bool video_ended_ = false;
  std::vector<std::uint8_t> spare_rgba_;
};

}  // namespace quibrel
