#pragma once
// The one waiting primitive that every runtime handle is built on: an auto-reset event that a task can
// await (without blocking a pool thread) and a plain thread can block on, both with an optional deadline.
//
// Ownership: shared (through std::shared_ptr) by the producers and the one consumer of a channel, or by a
// task and its JoinHandle. notify() may be called from any thread; one task at a time awaits it.
#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace zz::runtime {

template <class T>
using Task = asio::awaitable<T>;

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using Deadline = std::optional<Clock::time_point>;

// Why a receive gave no value.
enum class RecvError {
  Closed,    // every sender is gone (or the one-shot sender was dropped) and nothing is left to take
  Empty,     // try_recv: nothing queued right now
  TimedOut,  // the time limit passed before a value arrived
};

[[nodiscard]] const char* to_string(RecvError e);

namespace detail {

class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Wakes the awaiting task or blocked threads; when nobody waits, the next wait returns at once.
  void notify();

  // Awaits a notification. true = notified, false = the deadline passed. When the awaiting task is
  // aborted this throws asio's operation_aborted, which drops the task: at once while it waits, and also when
  // the abort was asked for before the wait (a notification already pending stays pending) or arrives
  // together with the notification or the deadline (the notification is then used up).
  [[nodiscard]] Task<bool> wait(Deadline deadline = std::nullopt);

  // The same for a plain thread. Never call this from a runtime pool thread.
  [[nodiscard]] bool wait_blocking(Deadline deadline = std::nullopt);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

inline Deadline deadline_after(std::optional<Duration> d) {
  if (!d) return std::nullopt;
  return Clock::now() + *d;
}

}  // namespace detail
}  // namespace zz::runtime
