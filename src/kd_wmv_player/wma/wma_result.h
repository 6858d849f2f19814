// Result type of the WMA decoders: a value or a WmvError.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kd_wmv_player/wma/wma_error.h"

namespace quibrel::wma {

template <class T>
class [[nodiscard]] WmaResult {
 public:
  WmaResult(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT(google-explicit-constructor)
  WmaResult(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT(google-explicit-constructor)
  WmaResult(const WmvError& e) : v_(std::in_place_index<1>, e) {}  // NOLINT(google-explicit-constructor)
  WmaResult(WmvError&& e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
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

template <>
class [[nodiscard]] WmaResult<void> {
 public:
  WmaResult() = default;
  WmaResult(const WmvError& e) : err_(e) {}  // NOLINT(google-explicit-constructor)
  WmaResult(WmvError&& e) : err_(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  bool has_value() const noexcept { return err_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  const WmvError& error() const& { assert(!has_value()); return std::get<1>(err_); }
  WmvError&& error() && { assert(!has_value()); return std::get<1>(std::move(err_)); }

 private:
  std::variant<std::monostate, WmvError> err_;
};

using WmaStatus = WmaResult<void>;

}  // namespace quibrel::wma

#define WMA_TRY(expr)                                             \
  do {                                                            \
    auto&& wma_try_result_ = (expr);                              \
    if (!wma_try_result_) return std::move(wma_try_result_).error(); \
  } while (0)

#define WMA_CONCAT_INNER(a, b) a##b
#define WMA_CONCAT(a, b) WMA_CONCAT_INNER(a, b)
#define WMA_ASSIGN(decl, expr) WMA_ASSIGN_IMPL(WMA_CONCAT(wma_assign_, __LINE__), decl, expr)
#define WMA_ASSIGN_IMPL(tmp, decl, expr)         \
  auto tmp = (expr);                             \
  if (!tmp) return std::move(tmp).error();       \
  decl = std::move(tmp).value()
