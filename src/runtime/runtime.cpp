#include "runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <thread>
#include <vector>

#include "runtime/pending.hpp"
#include "util/thread_name.hpp"

namespace zz::runtime {

const char* to_string(JoinError e) {
  switch (e) {
    case JoinError::Aborted:
      return "task aborted";
    case JoinError::TimedOut:
      return "task did not finish in time";
    case JoinError::Failed:
      return "task failed";
  }
  return "task failed";
}

struct Runtime::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::mutex mutex;  // guards `stopped` (shutdown may be called by the owner and by the destructor)
  bool stopped = false;
};

Runtime::Runtime(std::size_t threads, const std::string& thread_name) : impl_(std::make_unique<Impl>()) {
  // Services shut down in the reverse order of their creation: make the strand and timer services first so
  // that parked waiters are dropped while strands and timers still work.
  {
    auto strand = asio::make_strand(impl_->io);
    asio::steady_timer timer(impl_->io);
  }
  detail::prepare_pending(impl_->io);
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    std::string name = thread_name + "-" + std::to_string(i);
    if (name.size() > 15) name.resize(15);  // the kernel keeps 15 characters
    impl_->threads.emplace_back([this, name] {
      util::name_this_thread(name);
      impl_->io.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

Executor Runtime::make_strand() { return asio::make_strand(impl_->io); }

Executor Runtime::executor() { return impl_->io.get_executor(); }

bool Runtime::in_pool_thread() const { return impl_->io.get_executor().running_in_this_thread(); }

void Runtime::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

Task<void> sleep_until(Clock::time_point t) {
  auto ex = co_await asio::this_coro::executor;
  detail::throw_if_aborted(ex);
  asio::steady_timer timer(ex, t);
  co_await timer.async_wait(asio::use_awaitable);
  // The timer may have fired in the same turn as the abort, ahead of the cancellation.
  detail::throw_if_aborted(ex);
}

Task<void> sleep_for(Duration d) { return sleep_until(Clock::now() + d); }

}  // namespace zz::runtime
