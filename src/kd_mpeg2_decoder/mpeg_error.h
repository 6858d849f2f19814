// MpegError: the error of the MPEG movie player as a whole (its video decoder, its sound, or
// the platform's audio decoding framework).
#pragma once

#include <string>
#include <utility>

#include "kd_mpeg2_decoder/video/error.h"

namespace quibrel::mpeg2 {

class MpegError {
 public:
  enum class Kind { Video, Audio, Framework };

  static MpegError video(MpegVideoError e) { return MpegError(Kind::Video, e, "", ""); }
  static MpegError audio(std::string text) { return MpegError(Kind::Audio, MpegVideoError(), "", std::move(text)); }
  // `framework` is the framework's own name, `message` its message.
  static MpegError framework(std::string framework, std::string message) {
    return MpegError(Kind::Framework, MpegVideoError(), std::move(framework), std::move(message));
  }

  Kind kind() const noexcept { return kind_; }
  const MpegVideoError& video_error() const noexcept { return video_; }
  // "video decode error: {}", "audio decode error: {}", or "{framework} error: {message}".
  std::string display() const;

 private:
  MpegError(Kind k, MpegVideoError v, std::string fw, std::string text)
      : kind_(k), video_(v), framework_(std::move(fw)), text_(std::move(text)) {}
  Kind kind_;
  MpegVideoError video_;
  std::string framework_;
  std::string text_;
};

}  // namespace quibrel::mpeg2
