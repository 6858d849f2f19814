// MpegVideoError: the MPEG video decoder's error, and MpegResult<T>, a value or that error.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace quibrel::mpeg2 {

// Reports decoder failures as return values rather than exceptions. An error pairs a kind with a
// pointer to fixed text and is made through the named factories; a result holds either a value or
// such an error. Callers test a result before reading value() or error(), because the accessors
// merely assert the state, and KD_MPEG_TRY hands a failure on to the enclosing function's own
// result.
class MpegVideoError {
 public:
  enum class Kind { InvalidData, BitstreamOverread, Unsupported, Internal };

  static MpegVideoError invalid_data(const char* what) { return {Kind::InvalidData, what}; }
  static MpegVideoError bitstream_overread() { return {Kind::BitstreamOverread, ""}; }
  static MpegVideoError unsupported(const char* what) { return {Kind::Unsupported, what}; }
  static MpegVideoError internal(const char* what) { return {Kind::Internal, what}; }
  MpegVideoError() : MpegVideoError(Kind::Internal, "") {}

  Kind kind() const noexcept { return kind_; }
  // The fixed text carried by the variant (empty for BitstreamOverread).
  const char* text() const noexcept { return text_; }
  // The display text: "invalid data: {}", "bitstream overread", "unsupported: {}", "internal: {}".
  std::string display() const;

  bool operator==(const MpegVideoError& o) const noexcept;

 private:
  MpegVideoError(Kind k, const char* t) noexcept : kind_(k), text_(t) {}
  Kind kind_;
  // Kept as a bare pointer, neither copied nor freed here, so the text must outlive each copy of
  // the error, as a string literal does.
  const char* text_;
};

template <class T>
class [[nodiscard]] MpegResult {
 public:
  MpegResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT(google-explicit-constructor)
  MpegResult(MpegVideoError e) : v_(std::in_place_index<1>, e) {}  // NOLINT(google-explicit-constructor)
  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  const MpegVideoError& error() const { assert(!has_value()); return std::get<1>(v_); }

 private:
  std::variant<T, MpegVideoError> v_;
};

// A default-constructed status means success; err_ then holds only a placeholder.
template <>
class [[nodiscard]] MpegResult<void> {
 public:
  MpegResult() = default;
  MpegResult(MpegVideoError e) : err_(e), ok_(false) {}  // NOLINT(google-explicit-constructor)
  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  const MpegVideoError& error() const { assert(!ok_); return err_; }

 private:
  MpegVideoError err_{MpegVideoError::internal("")};
  bool ok_ = true;
};

using MpegStatus = MpegResult<void>;

}  // namespace quibrel::mpeg2

// Binding to auto&& evaluates expr once and keeps a temporary result alive until its error is
// returned. The enclosing function must return a type constructible from MpegVideoError. A
// successful value is discarded.
#define KD_MPEG_TRY(expr)                              \
  do {                                                 \
    auto&& kd_mpeg_try_ = (expr);                      \
    if (!kd_mpeg_try_) return kd_mpeg_try_.error();    \
  } while (0)
