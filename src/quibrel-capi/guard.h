// The panic guard every slot body runs in: nothing may unwind into the host. What happens to a
// caught panic depends on the slot's policy.
#pragma once

#include <string>
#include <utility>

#include "quibrel-capi/last_error.h"

namespace quibrel::capi {

enum class PanicPolicy {
  ThreadText,  // the panic text becomes the thread's last error
  Silent,      // the panic is swallowed (result-returning slots still give their fallback)
};

namespace detail {
inline std::string caught_text() noexcept {
  try {
    return panic_message(std::current_exception());
  } catch (...) {
    return {};
  }
}
inline void store_text(const std::string& text) noexcept {
  try {
    set_last_error(text);
  } catch (...) {
  }
}
}  // namespace detail

// Runs `body`; on a panic applies the policy and returns `fallback`.
template <class R, class F>
R guard_slot(PanicPolicy policy, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    if (policy == PanicPolicy::ThreadText) detail::store_text(detail::caught_text());
    return fallback;
  }
}

// For slots without a result: the panic is swallowed.
template <class F>
void guard_void(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
  }
}

// For the slots whose panics are faults of the runtime (start, the step inside the tick,
// command): the thread's last error, then `on_fault` with the same text.
template <class R, class F, class OnFault>
R guard_fault(R fallback, F&& body, OnFault&& on_fault) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    const std::string text = detail::caught_text();
    detail::store_text(text);
    try {
      std::forward<OnFault>(on_fault)(text);
    } catch (...) {
    }
    return fallback;
  }
}

}  // namespace quibrel::capi
