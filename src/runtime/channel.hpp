#pragma once
// Unbounded first-in first-out queue with one receiver and any number of senders.
//
//   auto [tx, rx] = runtime::unbounded<Frame>();
//   tx.send(frame);                         // any thread (audio callback, hook thread, a task); never blocks
//   std::optional<Frame> f = co_await rx.recv();   // nullopt: every sender is gone and the queue is drained
//
// Senders are copyable; the queue closes when the last sender is destroyed (or close() is called on the
// receiver). Values sent before the close are still received, in order.
//
// recv / recv_for drop an aborted task (runtime.hpp) without taking a value, also when one is already
// queued: it stays in the queue.
//
// Ownership: the queue is shared by its handles; its mutex guards the items and the counts and is never
// held while a waiter is woken.
#include <asio/this_coro.hpp>
#include <cstddef>
#include <deque>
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
struct UnboundedQueue {
  Event ready;
  std::mutex mutex;  // guards everything below
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_alive = true;

  Result<T, RecvError> take() {
    std::lock_guard lock(mutex);
    if (!items.empty()) {
      T v = std::move(items.front());
      items.pop_front();
      return v;
    }
    return std::unexpected(senders == 0 || !receiver_alive ? RecvError::Closed : RecvError::Empty);
  }
};

}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  explicit UnboundedSender(std::shared_ptr<detail::UnboundedQueue<T>> q) : q_(std::move(q)) {}
  UnboundedSender(const UnboundedSender& o) : q_(o.q_) {
    if (q_) {
      std::lock_guard lock(q_->mutex);
      ++q_->senders;
    }
  }
  UnboundedSender(UnboundedSender&& o) noexcept : q_(std::exchange(o.q_, nullptr)) {}
  UnboundedSender& operator=(UnboundedSender o) noexcept {
    std::swap(q_, o.q_);
    return *this;
  }
  ~UnboundedSender() { release(); }

  // Queues `v`. false when the receiver is gone (the value is dropped). Any thread; never blocks.
  bool send(T v) const {
    if (!q_) return false;
    {
      std::lock_guard lock(q_->mutex);
      if (!q_->receiver_alive || q_->senders == 0) return false;
      q_->items.push_back(std::move(v));
    }
    q_->ready.notify();
    return true;
  }

  // True once the receiver has gone (or closed the queue).
  [[nodiscard]] bool is_closed() const {
    if (!q_) return true;
    std::lock_guard lock(q_->mutex);
    return !q_->receiver_alive;
  }

 private:
  void release() {
    if (!q_) return;
    bool last = false;
    {
      std::lock_guard lock(q_->mutex);
      last = q_->senders > 0 && --q_->senders == 0;
    }
    if (last) q_->ready.notify();
    q_.reset();
  }

  std::shared_ptr<detail::UnboundedQueue<T>> q_;
};

template <class T>
class UnboundedReceiver {
 public:
  explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedQueue<T>> q) : q_(std::move(q)) {}
  UnboundedReceiver(UnboundedReceiver&& o) noexcept : q_(std::exchange(o.q_, nullptr)) {}
  UnboundedReceiver& operator=(UnboundedReceiver&& o) noexcept {
    if (this != &o) {
      close();
      q_ = std::exchange(o.q_, nullptr);
    }
    return *this;
  }
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
  ~UnboundedReceiver() { close(); }

  // The next value; nullopt once every sender is gone and the queue is drained.
  [[nodiscard]] Task<std::optional<T>> recv() {
    auto r = co_await recv_until(std::nullopt);
    if (r) co_return std::optional<T>(std::move(*r));
    co_return std::nullopt;
  }

  // The next value within `limit`: RecvError::TimedOut or RecvError::Closed otherwise.
  [[nodiscard]] Task<Result<T, RecvError>> recv_for(Duration limit) {
    return recv_until(Clock::now() + limit);
  }

  // Without waiting: RecvError::Empty or RecvError::Closed when there is no value.
  [[nodiscard]] Result<T, RecvError> try_recv() {
    if (!q_) return std::unexpected(RecvError::Closed);
    return q_->take();
  }

  // For plain threads; never from a pool thread. TimedOut or Closed when there is no value.
  [[nodiscard]] Result<T, RecvError> recv_blocking_for(Duration limit) {
    if (!q_) return std::unexpected(RecvError::Closed);
    Deadline deadline = Clock::now() + limit;
    for (;;) {
      auto r = q_->take();
      if (r || r.error() == RecvError::Closed) return r;
      if (!q_->ready.wait_blocking(deadline)) {
        r = q_->take();
        if (r || r.error() == RecvError::Closed) return r;
        return std::unexpected(RecvError::TimedOut);
      }
    }
  }

  // Refuses further sends; values already queued can still be received.
  void close() {
    if (!q_) return;
    std::lock_guard lock(q_->mutex);
    q_->receiver_alive = false;
  }

 private:
  Task<Result<T, RecvError>> recv_until(Deadline deadline) {
    // Before taking a value already there: an aborted task takes nothing.
    detail::throw_if_aborted(co_await asio::this_coro::executor);
    if (!q_) co_return std::unexpected(RecvError::Closed);
    auto q = q_;
    for (;;) {
      auto r = q->take();
      if (r || r.error() == RecvError::Closed) co_return r;
      if (!co_await q->ready.wait(deadline)) {
        r = q->take();
        if (r || r.error() == RecvError::Closed) co_return r;
        co_return std::unexpected(RecvError::TimedOut);
      }
    }
  }

  std::shared_ptr<detail::UnboundedQueue<T>> q_;
};

template <class T>
[[nodiscard]] std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded() {
  auto q = std::make_shared<detail::UnboundedQueue<T>>();
  return {UnboundedSender<T>(q), UnboundedReceiver<T>(q)};
}

}  // namespace zz::runtime
