#pragma once
// A value behind its own mutex that, like a poisoned lock, remembers when a holder unwound by an exception:
// later holders are told so and choose their fallback ("lock error: ..." for command bodies).
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "util/result.hpp"

namespace zz::util {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_(other.uncaught_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > uncaught_) owner_->poisoned_.store(true);
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), uncaught_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  // The lock, or kPoisonedLock when an earlier holder unwound by an exception.
  [[nodiscard]] Result<Lock> lock() {
    Lock l(this);
    if (poisoned_.load()) return fail(kPoisonedLock);
    return Result<Lock>(std::move(l));
  }
  // For readers whose fallback is to go on with the value anyway.
  [[nodiscard]] Lock lock_ignoring_poison() { return Lock(this); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace zz::util
