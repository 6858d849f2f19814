// Poisonable<T>: a value behind a mutex that remembers when a holder left its scope by an
// exception, so later users can tell the value may be half-updated.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace quibrel {

template <class T>
class Poisonable {
 public:
  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}

  class Guard {
   public:
    explicit Guard(Poisonable& p) : p_(&p), lock_(p.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) p_->poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    T& operator*() noexcept { return p_->value_; }
    T* operator->() noexcept { return &p_->value_; }
    // Whether the value was poisoned when this guard took it.
    bool poisoned() const noexcept { return p_->poisoned_; }

   private:
    Poisonable* p_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  bool poisoned() const noexcept {
    std::lock_guard l(mutex_);
    return poisoned_;
  }
  void clear_poison() noexcept {
    std::lock_guard l(mutex_);
    poisoned_ = false;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace quibrel
