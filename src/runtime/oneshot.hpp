#pragma once
// One-shot channel: one value from one sender to one receiver.
//
//   auto [tx, rx] = runtime::oneshot<Reply>();
//   tx.send(reply);                                   // any thread; at most once
//   Result<Reply, RecvError> r = co_await rx.recv();  // RecvError::Closed: the sender was dropped unsent
//
// recv / recv_for drop an aborted task (runtime.hpp) without taking the value, also when it has already
// arrived: it stays in the slot.
//
// Ownership: the slot is shared by the two handles; its mutex guards the value and the flags and is never
// held while the receiver is woken.
#include <asio/this_coro.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/event.hpp"
#include "runtime/task_executor.hpp"
#include "util/result.hpp"

namespace zz::runtime {

namespace detail {

template <class T>
struct OneshotSlot {
  Event ready;
  std::mutex mutex;  // guards everything below
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped
  bool receiver_alive = true;
  bool taken = false;

  Result<T, RecvError> take() {
    std::lock_guard lock(mutex);
    if (value) {
      T v = std::move(*value);
      value.reset();
      taken = true;
      return v;
    }
    return std::unexpected(sender_done ? RecvError::Closed : RecvError::Empty);
  }
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotSlot<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { drop(); }

  // Delivers `v`; false when the receiver is gone or a value was already sent. Any thread.
  bool send(T v) {
    if (!s_) return false;
    auto s = std::exchange(s_, nullptr);
    bool delivered = false;
    {
      std::lock_guard lock(s->mutex);
      s->sender_done = true;
      if (s->receiver_alive) {
        s->value.emplace(std::move(v));
        delivered = true;
      }
    }
    s->ready.notify();
    return delivered;
  }

  // True once the receiver has gone.
  [[nodiscard]] bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return !s_->receiver_alive;
  }

 private:
  void drop() {
    if (!s_) return;
    auto s = std::exchange(s_, nullptr);
    {
      std::lock_guard lock(s->mutex);
      s->sender_done = true;
    }
    s->ready.notify();
  }

  std::shared_ptr<detail::OneshotSlot<T>> s_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotSlot<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { drop(); }

  // The value, or RecvError::Closed when the sender was dropped without sending (or it was taken already).
  [[nodiscard]] Task<Result<T, RecvError>> recv() { return recv_until(std::nullopt); }
  // The same within `limit`; RecvError::TimedOut when it passes.
  [[nodiscard]] Task<Result<T, RecvError>> recv_for(Duration limit) {
    return recv_until(Clock::now() + limit);
  }

  // Without waiting: Empty while the sender has not decided yet.
  [[nodiscard]] Result<T, RecvError> try_recv() {
    if (!s_) return std::unexpected(RecvError::Closed);
    return s_->take();
  }

  // For plain threads; never from a pool thread.
  [[nodiscard]] Result<T, RecvError> recv_blocking_for(Duration limit) {
    if (!s_) return std::unexpected(RecvError::Closed);
    Deadline deadline = Clock::now() + limit;
    for (;;) {
      auto r = s_->take();
      if (r || r.error() == RecvError::Closed) return r;
      if (!s_->ready.wait_blocking(deadline)) {
        r = s_->take();
        if (r || r.error() == RecvError::Closed) return r;
        return std::unexpected(RecvError::TimedOut);
      }
    }
  }

 private:
  Task<Result<T, RecvError>> recv_until(Deadline deadline) {
    // Before taking a value already there: an aborted task takes nothing.
    detail::throw_if_aborted(co_await asio::this_coro::executor);
    if (!s_) co_return std::unexpected(RecvError::Closed);
    auto s = s_;
    for (;;) {
      auto r = s->take();
      if (r || r.error() == RecvError::Closed) co_return r;
      if (!co_await s->ready.wait(deadline)) {
        r = s->take();
        if (r || r.error() == RecvError::Closed) co_return r;
        co_return std::unexpected(RecvError::TimedOut);
      }
    }
  }

  void drop() {
    if (!s_) return;
    auto s = std::exchange(s_, nullptr);
    std::lock_guard lock(s->mutex);
    s->receiver_alive = false;
    s->value.reset();
  }

  std::shared_ptr<detail::OneshotSlot<T>> s_;
};

template <class T>
[[nodiscard]] std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotSlot<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace zz::runtime
