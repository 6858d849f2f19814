// Result<T>: a value or a CoreError. The member names follow std::expected so the type can be
// swapped for it once the toolchain offers it in C++20 mode.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "quibrel-core/core_error.h"

namespace quibrel {

// Holds either a value or a CoreError in one variant, so failures travel through return values. A
// function returns a plain value or an error and the implicit constructors wrap it; the caller
// tests the result before reading value() or error(). QBR_TRY and QBR_ASSIGN do that test and
// return the error early, which converts into the enclosing function's own Result type.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT(google-explicit-constructor)
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Result(const CoreError& e) : v_(std::in_place_index<1>, e) {}  // NOLINT(google-explicit-constructor)
  Result(CoreError&& e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT(google-explicit-constructor)
  // Takes anything T can be constructed from, such as a string literal for Result<std::string>.
  // The exclusions leave T, CoreError and Result itself to their own constructors.
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, CoreError> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result<T>>)
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // The assert vanishes under NDEBUG; std::get then throws std::bad_variant_access if an error is
  // held.
  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }

  const CoreError& error() const& { assert(!has_value()); return std::get<1>(v_); }
  CoreError&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Copies the held value, even from a temporary Result; the fallback argument is evaluated in
  // both cases.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(const CoreError& e) : err_(e), ok_(false) {}  // NOLINT(google-explicit-constructor)
  Result(CoreError&& e) : err_(std::move(e)), ok_(false) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  void value() const { assert(ok_); }
  const CoreError& error() const& { assert(!ok_); return err_; }
  CoreError&& error() && { assert(!ok_); return std::move(err_); }

 private:
  // Present on success too, so ok_ alone decides the outcome.
  CoreError err_{CoreError::internal("")};
  bool ok_ = true;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace quibrel

// Propagates the error of an expression that yields a Result.
#define QBR_TRY(expr)                                       \
  do {                                                      \
    auto&& qbr_try_result_ = (expr);                        \
    if (!qbr_try_result_) return std::move(qbr_try_result_).error(); \
  } while (0)

#define QBR_CONCAT_INNER(a, b) a##b
#define QBR_CONCAT(a, b) QBR_CONCAT_INNER(a, b)
// QBR_ASSIGN(auto x, expr): declares x from the value of expr or returns its error.
#define QBR_ASSIGN(decl, expr) QBR_ASSIGN_IMPL(QBR_CONCAT(qbr_assign_, __LINE__), decl, expr)
// Expands to several statements without a do/while, so that decl stays visible afterwards. It
// therefore needs braces under an if or a loop.
#define QBR_ASSIGN_IMPL(tmp, decl, expr)             \
  auto tmp = (expr);                                 \
  if (!tmp) return std::move(tmp).error();           \
  decl = std::move(tmp).value()
