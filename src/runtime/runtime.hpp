#pragma once
// The asynchronous runtime: C++20 coroutines (Task<T> = asio::awaitable<T>) on an io_context served by a
// small pool of named threads.
//
//   Runtime rt{2};
//   JoinHandle<int> h = rt.spawn(compute());            // from any thread
//   auto r = co_await h.join();                          // Result<int, JoinError>
//   auto r = co_await h.join_for(std::chrono::seconds{1});  // JoinError::TimedOut, the task runs on
//   h.abort();                                           // dropped at its next wait -> JoinError::Aborted
//   (destroying the handle detaches: the task runs on)
//   co_await sleep_for(std::chrono::milliseconds{100});  // waits without blocking a pool thread
//
// An abort reaches the task as asio's operation_aborted (a std::system_error) thrown from the wait it is in;
// a task that catches exceptions around a wait should let that one through.
//
// Every spawned task runs on a strand of its own: its code never runs on two threads at once, and an abort
// is delivered between two of its steps, never while it runs. The waits that honour an abort are sleep_for /
// sleep_until, a channel's or a one-shot's recv / recv_for, join / join_for and net::HttpClient::send. Each
// of them looks at the task's abort flag when it starts and again when it ends with its outcome: a task
// aborted before a wait (even while busy, with the wait's outcome already there) is dropped at that wait
// without taking the outcome, a pending wait ends at once, and a wait whose outcome arrives together with
// the abort throws instead of returning it. Coroutines not started by spawn have no abort flag.
//
// Ownership: the program's pool is owned by the application's run() and passed by reference to whoever
// spawns (tests make their own); the session store keeps a one-thread runtime of its own ("zz-keyring-0").
// A runtime's pool threads ("zz-runtime-N" unless named otherwise) are created by the constructor and
// joined by the destructor; tasks still unfinished then are destroyed without running further.
#include <asio/any_io_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/event.hpp"
#include "runtime/task_executor.hpp"
#include "util/result.hpp"

namespace zz::runtime {

using Executor = asio::any_io_executor;

// Why joining a task gave no value.
enum class JoinError {
  Aborted,   // abort() dropped the task
  TimedOut,  // join_for / wait_blocking: the time limit passed; the task still runs
  Failed,    // the task ended with an exception (or the runtime was destroyed under it)
};

[[nodiscard]] const char* to_string(JoinError e);

namespace detail {

template <class T>
struct TaskState {
  explicit TaskState(Executor ex) : strand(std::move(ex)) {}
  Event done;
  std::mutex mutex;  // guards result and strand
  std::optional<Result<T, JoinError>> result;
  // Released when the task ends, so that no handle keeps an executor of a runtime that is gone.
  std::optional<Executor> strand;
  std::atomic<bool> finished{false};
  // Shared with the task's executor, through which its waits read it.
  const std::shared_ptr<std::atomic<bool>> abort_requested = std::make_shared<std::atomic<bool>>(false);
  asio::cancellation_signal signal;  // used only on the task's strand

  void finish(Result<T, JoinError> r) {
    std::optional<Executor> old;
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(r));
      old.swap(strand);
      finished.store(true);
    }
    done.notify();
  }

  // The result once the task has ended (Failed when an earlier join already took it), else nothing.
  std::optional<Result<T, JoinError>> take() {
    std::lock_guard lock(mutex);
    std::optional<Result<T, JoinError>> out;
    out.swap(result);
    if (!out && finished.load()) out.emplace(std::unexpected(JoinError::Failed));
    return out;
  }

  std::optional<Executor> executor() {
    std::lock_guard lock(mutex);
    return strand;
  }
};

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<asio::awaitable<T>> : std::true_type {};

}  // namespace detail

// The handle of a spawned task. Move-only; destroying it detaches the task (it runs on).
// join / join_for / wait_blocking hand over the task's result once (a later call gives JoinError::Failed);
// one caller at a time.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() = default;

  [[nodiscard]] bool valid() const { return state_ != nullptr; }
  [[nodiscard]] bool is_finished() const { return state_ && state_->finished.load(); }

  // Waits until the task ends. An abort of the awaiting task drops it here even when the joined task has
  // already ended.
  [[nodiscard]] Task<Result<T, JoinError>> join() { return join_until(std::nullopt); }

  // Waits at most `limit`; TimedOut leaves the task running (join again later, or abort it).
  [[nodiscard]] Task<Result<T, JoinError>> join_for(Duration limit) {
    return join_until(Clock::now() + limit);
  }

  // For plain threads and tests; never from a pool thread. No limit when `limit` is empty.
  [[nodiscard]] Result<T, JoinError> wait_blocking(std::optional<Duration> limit = std::nullopt) {
    if (!state_) return std::unexpected(JoinError::Failed);
    Deadline deadline = detail::deadline_after(limit);
    for (;;) {
      if (auto r = state_->take()) return std::move(*r);
      if (!state_->done.wait_blocking(deadline)) {
        if (auto r = state_->take()) return std::move(*r);
        return std::unexpected(JoinError::TimedOut);
      }
    }
  }

  // Asks the task to stop: it is dropped at its next wait (a sleep, a channel, a join, an HTTP request),
  // also when that wait's outcome is already there, and its join gives JoinError::Aborted. A wait it is in
  // ends at once. A task that already ended keeps its result. Any thread.
  void abort() {
    if (!state_) return;
    state_->abort_requested->store(true);
    auto s = state_;
    auto ex = s->executor();
    if (!ex) return;  // already ended
    asio::post(*ex, [s] {
      if (!s->finished.load()) s->signal.emit(asio::cancellation_type::terminal);
    });
  }

 private:
  Task<Result<T, JoinError>> join_until(Deadline deadline) {
    detail::throw_if_aborted(co_await asio::this_coro::executor);
    if (!state_) co_return std::unexpected(JoinError::Failed);
    auto s = state_;
    for (;;) {
      if (auto r = s->take()) co_return std::move(*r);
      if (!co_await s->done.wait(deadline)) {
        if (auto r = s->take()) co_return std::move(*r);
        co_return std::unexpected(JoinError::TimedOut);
      }
    }
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

// co_spawn's completion. Destroyed without being called (the runtime went away under the task), it still
// ends the task as Failed, so nobody waits for it forever.
template <class T>
class SpawnCompletion {
 public:
  explicit SpawnCompletion(std::shared_ptr<TaskState<T>> s) : s_(std::move(s)) {}
  SpawnCompletion(SpawnCompletion&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  SpawnCompletion& operator=(SpawnCompletion&&) = delete;
  SpawnCompletion(const SpawnCompletion&) = delete;
  ~SpawnCompletion() {
    if (s_) s_->finish(std::unexpected(JoinError::Failed));
  }

  template <class... V>
  void operator()(const std::exception_ptr& e, V&&... value) {
    auto s = std::exchange(s_, nullptr);
    if (e) {
      s->finish(std::unexpected(s->abort_requested->load() ? JoinError::Aborted : JoinError::Failed));
    } else if constexpr (std::is_void_v<T>) {
      s->finish(Result<T, JoinError>{});
    } else {
      s->finish(Result<T, JoinError>(std::forward<V>(value)...));
    }
  }

 private:
  std::shared_ptr<TaskState<T>> s_;
};

}  // namespace detail

// Starts `task` on `strand` (use Runtime::make_strand(); a task must own its strand). Any thread.
// The task's executor is the strand carrying the task's abort flag (detail::TaskExecutor).
template <class T>
[[nodiscard]] JoinHandle<T> spawn_on(Executor strand, Task<T> task) {
  auto s = std::make_shared<detail::TaskState<T>>(strand);
  asio::co_spawn(detail::TaskExecutor(std::move(strand), s->abort_requested), std::move(task),
                 asio::bind_cancellation_slot(s->signal.slot(), detail::SpawnCompletion<T>(s)));
  return JoinHandle<T>(std::move(s));
}

class Runtime {
 public:
  // `threads` pool threads named "<thread_name>-<n>" (at most 15 characters are kept).
  explicit Runtime(std::size_t threads = 2, const std::string& thread_name = "zz-runtime");
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A new strand on the pool: what every spawned task runs on.
  [[nodiscard]] Executor make_strand();
  // The pool's executor itself (handlers posted here may run on any pool thread at once).
  [[nodiscard]] Executor executor();
  // True on one of this runtime's pool threads.
  [[nodiscard]] bool in_pool_thread() const;

  // Starts a task. Any thread. Prefer the callable form when the coroutine captures state: a lambda's
  // captures are kept alive for the whole run of the coroutine it makes.
  template <class T>
  JoinHandle<T> spawn(Task<T> task) {
    return spawn_on(make_strand(), std::move(task));
  }
  template <class F>
  requires std::invocable<F&> && detail::is_task<std::invoke_result_t<F&>>::value
      JoinHandle<typename std::invoke_result_t<F&>::value_type>
      spawn(F f) {
    using T = typename std::invoke_result_t<F&>::value_type;
    return spawn_on(make_strand(), [](F fn) -> Task<T> { co_return co_await fn(); }(std::move(f)));
  }

  // Runs a plain function on a pool thread. Any thread.
  void post(std::function<void()> fn);

  // Stops the pool and joins its threads (also done by the destructor). Not from a pool thread.
  void shutdown();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits `d` without blocking a thread (a timer). An abort of the task ends the wait at once; a task
// aborted before it, or while the timer fires, is dropped here even when `d` has already passed.
[[nodiscard]] Task<void> sleep_for(Duration d);
[[nodiscard]] Task<void> sleep_until(Clock::time_point t);

// Runs `task` on `rt` and blocks the calling plain thread until it ends (tests, start-up code).
template <class T>
[[nodiscard]] Result<T, JoinError> block_on(Runtime& rt, Task<T> task,
                                            std::optional<Duration> limit = std::nullopt) {
  return rt.spawn(std::move(task)).wait_blocking(limit);
}
template <class F>
requires std::invocable<F&>
[[nodiscard]] auto block_on(Runtime& rt, F f, std::optional<Duration> limit = std::nullopt) {
  return rt.spawn(std::move(f)).wait_blocking(limit);
}

}  // namespace zz::runtime
