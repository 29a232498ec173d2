#include "runtime/event.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <system_error>

#include "runtime/pending.hpp"
#include "runtime/task_executor.hpp"

namespace zz::runtime {

const char* to_string(RecvError e) {
  switch (e) {
    case RecvError::Closed:
      return "channel closed";
    case RecvError::Empty:
      return "channel empty";
    case RecvError::TimedOut:
      return "receive timed out";
  }
  return "receive failed";
}

namespace detail {

namespace {

// One task waiting on the event. `done` is guarded by the event's mutex and makes the completion happen
// exactly once; the other fields are touched only on `ex` (the waiting task's strand), or by on_shutdown when
// the context dies with the task still waiting.
struct AsyncWaiter final : PendingOp {
  std::shared_ptr<Event::State> state;
  asio::any_io_executor ex;
  std::move_only_function<void(std::error_code, bool)> handler;
  std::optional<asio::steady_timer> timer;
  asio::cancellation_slot slot;
  std::shared_ptr<PendingSet> pending;
  bool done = false;

  void on_shutdown() override;
};

}  // namespace

struct Event::State {
  std::mutex mutex;  // guards everything below and AsyncWaiter::done
  std::condition_variable cv;
  bool pending = false;
  std::shared_ptr<AsyncWaiter> waiter;

  // Completes `w` once: on its own executor, after detaching its cancellation handler and timer.
  void finish(const std::shared_ptr<AsyncWaiter>& w, std::error_code ec, bool notified) {
    {
      std::lock_guard lock(mutex);
      if (w->done) return;
      w->done = true;
      if (waiter == w) waiter.reset();
    }
    unregister_pending(w->pending, w.get());
    asio::post(w->ex, [w, ec, notified] {
      if (w->slot.is_connected()) w->slot.clear();
      if (w->timer) w->timer->cancel();
      auto handler = std::move(w->handler);
      w->state.reset();
      handler(ec, notified);
    });
  }
};

namespace {

void AsyncWaiter::on_shutdown() {
  auto s = state;
  if (!s) return;
  {
    std::lock_guard lock(s->mutex);
    if (done) return;
    done = true;
    if (s->waiter.get() == this) s->waiter.reset();
  }
  // Destroying the handler destroys the suspended task; the timer must go while its context still exists.
  auto t = std::move(timer);
  timer.reset();
  auto h = std::move(handler);
  handler = nullptr;
  t.reset();
  h = nullptr;
  ex = {};
  state.reset();
}

}  // namespace

Event::Event() : state_(std::make_shared<State>()) {}
Event::~Event() = default;

void Event::notify() {
  std::shared_ptr<AsyncWaiter> w;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiter && !state_->waiter->done) {
      w = state_->waiter;
    } else {
      state_->pending = true;
    }
  }
  state_->cv.notify_all();
  if (w) state_->finish(w, {}, true);
}

Task<bool> Event::wait(Deadline deadline) {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }
  // The cancellation of an abort asked for while the task was busy is still queued behind this step.
  auto ex = co_await asio::this_coro::executor;
  throw_if_aborted(ex);
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->pending) {
      state->pending = false;
      co_return true;
    }
  }
  if (deadline && *deadline <= Clock::now()) co_return false;

  auto initiate = [state, deadline](auto handler) {
    auto w = std::make_shared<AsyncWaiter>();
    w->state = state;
    w->ex = asio::get_associated_executor(handler);
    w->slot = asio::get_associated_cancellation_slot(handler);
    w->handler = std::move(handler);
    w->pending = register_pending(w->ex, w);
    if (!w->pending) return;  // the context is going away; the task was dropped
    bool registered = false;
    {
      std::lock_guard lock(state->mutex);
      if (state->pending) {
        state->pending = false;
      } else {
        state->waiter = w;
        registered = true;
      }
    }
    if (!registered) {  // consumed a notification that raced with us
      state->finish(w, {}, true);
      return;
    }
    if (w->slot.is_connected()) {
      w->slot.assign(
          [state, w](asio::cancellation_type) { state->finish(w, asio::error::operation_aborted, false); });
    }
    if (deadline) {
      w->timer.emplace(w->ex, *deadline);
      w->timer->async_wait([state, w](std::error_code ec) {
        if (!ec) state->finish(w, {}, false);
      });
    }
  };
  bool notified = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, bool)>(
      std::move(initiate), asio::use_awaitable);
  // A notification or the deadline may have won the race against the abort's cancellation.
  throw_if_aborted(ex);
  co_return notified;
}

bool Event::wait_blocking(Deadline deadline) {
  std::unique_lock lock(state_->mutex);
  auto ready = [&] { return state_->pending; };
  if (deadline) {
    if (!state_->cv.wait_until(lock, *deadline, ready)) return false;
  } else {
    state_->cv.wait(lock, ready);
  }
  state_->pending = false;
  return true;
}

}  // namespace detail
}  // namespace zz::runtime
