// WmvError: the error of the ASF reader, the WMV/VC-1 video decoders and the WMA decoders, and
// WmvResult<T>, a value or a WmvError.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quibrel::wmv {

// The constructor is private, so an error is made through the factories below, which pair each
// kind with its text.
class WmvError {
 public:
  enum class Kind { Io, InvalidData, Unsupported, EndOfStream };

  static WmvError io(std::string text) { return WmvError(Kind::Io, std::move(text)); }
  static WmvError invalid_data(std::string text) { return WmvError(Kind::InvalidData, std::move(text)); }
  static WmvError unsupported(std::string text) { return WmvError(Kind::Unsupported, std::move(text)); }
  static WmvError end_of_stream() { return WmvError(Kind::EndOfStream, {}); }

  Kind kind() const noexcept { return kind_; }
  // The variant's own text (empty for EndOfStream).
  const std::string& text() const noexcept { return text_; }
  // The display text: "I/O error: {}", "Invalid data: {}", "Unsupported feature: {}", "End of stream".
  std::string display() const;

  bool is_end_of_stream() const noexcept { return kind_ == Kind::EndOfStream; }
  // Compares kind and text, so two Io errors with different texts are unequal; compare kind() to
  // test just the category.
  friend bool operator==(const WmvError&, const WmvError&) = default;

 private:
  WmvError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

// Alternative 0 of the variant is the value and 1 the error. The constructors are implicit, so a
// function can return either a T or a WmvError directly.
template <class T>
class [[nodiscard]] WmvResult {
 public:
  WmvResult(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT(google-explicit-constructor)
  WmvResult(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT(google-explicit-constructor)
  WmvResult(const WmvError& e) : v_(std::in_place_index<1>, e) {}  // NOLINT(google-explicit-constructor)
  WmvResult(WmvError&& e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT(google-explicit-constructor)
  // Takes anything T can be built from, such as a string literal for WmvResult<std::string>. The
  // exclusions leave T, WmvError and WmvResult itself to their own constructors. The T(...) form
  // also allows explicit and narrowing conversions.
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, WmvError> &&
             !std::is_same_v<std::remove_cvref_t<U>, WmvResult<T>>)
  WmvResult(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  // Check has_value() first. With assertions compiled out, std::get still throws
  // std::bad_variant_access for the wrong alternative.
  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  const WmvError& error() const& { assert(!has_value()); return std::get<1>(v_); }
  WmvError&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, WmvError> v_;
};

// Success carries no data here, so a default-constructed result means success and "return {};"
// reports it.
template <>
class [[nodiscard]] WmvResult<void> {
 public:
  WmvResult() = default;
  WmvResult(const WmvError& e) : err_(e), ok_(false) {}  // NOLINT(google-explicit-constructor)
  WmvResult(WmvError&& e) : err_(std::move(e)), ok_(false) {}  // NOLINT(google-explicit-constructor)
  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  void value() const { assert(ok_); }
  const WmvError& error() const& { assert(!ok_); return err_; }
  WmvError&& error() && { assert(!ok_); return std::move(err_); }

 private:
  // A placeholder, needed because WmvError has no default constructor; ok_ alone decides whether
  // it counts as an error.
  WmvError err_{WmvError::end_of_stream()};
  bool ok_ = true;
};

using WmvStatus = WmvResult<void>;

}  // namespace quibrel::wmv

// Evaluates expr once and, on failure, returns its error from the enclosing function, whose return
// type must be constructible from WmvError. A success value is dropped. If expr is an lvalue, its
// error is moved out.
#define WMV_TRY(expr)                                                \
  do {                                                               \
    auto&& wmv_try_result_ = (expr);                                 \
    if (!wmv_try_result_) return std::move(wmv_try_result_).error(); \
  } while (0)

// The extra level lets __LINE__ expand to its number before ## pastes it.
#define WMV_CONCAT_INNER(a, b) a##b
#define WMV_CONCAT(a, b) WMV_CONCAT_INNER(a, b)
#define WMV_ASSIGN(decl, expr) WMV_ASSIGN_IMPL(WMV_CONCAT(wmv_assign_, __LINE__), decl, expr)
// Expands to several statements so that decl stays visible afterwards; it therefore cannot be the
// body of an unbraced if. The temporary is named after the line, so two uses in one scope need
// separate lines.
#define WMV_ASSIGN_IMPL(tmp, decl, expr)   \
  auto tmp = (expr);                       \
  if (!tmp) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
