// The error values of the WMA decoders.
#pragma once

#include <string>
#include <utility>

namespace quibrel {

// Stand-in until the shared decoder error type is available.
struct WmvError {
  enum class Kind { Io, InvalidData, Unsupported, EndOfStream };
  Kind kind = Kind::InvalidData;
  std::string text;
  static WmvError invalid_data(std::string t) { return {Kind::InvalidData, std::move(t)}; }
  static WmvError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
  std::string display() const {
    switch (kind) {
      case Kind::Io: return "I/O error: " + text;
      case Kind::InvalidData: return "Invalid data: " + text;
      case Kind::Unsupported: return "Unsupported feature: " + text;
      case Kind::EndOfStream: return "End of stream";
    }
    return text;
  }
};

}  // namespace quibrel

namespace quibrel::wma {

inline WmvError invalid_data(std::string text) { return WmvError::invalid_data(std::move(text)); }
inline WmvError unsupported(std::string text) { return WmvError::unsupported(std::string(std::move(text))); }
// The message text of an error raised by these decoders.
inline const std::string& error_text(const WmvError& e) { return e.text; }
inline bool is_invalid_data(const WmvError& e) { return e.kind == WmvError::Kind::InvalidData; }
inline bool is_unsupported(const WmvError& e) { return e.kind == WmvError::Kind::Unsupported; }

}  // namespace quibrel::wma
