#pragma once
// The executor a spawned task runs on: its strand, plus the task's abort flag. A wait reads the flag through
// `co_await asio::this_coro::executor` (the only thing asio hands a coroutine besides its cancellation state,
// which may be touched only on the strand), so an abort raised while the task is busy is seen by the very
// next wait instead of by the cancellation that is posted behind the task's current step.
//
// Everything else forwards to the strand: one step at a time, dispatch runs inline on the strand.
//
// Ownership: the flag is shared by the task's state, which raises it, and every copy of this executor; it
// points at nothing, so no copy of the executor keeps the task alive.
#include <asio/any_io_executor.hpp>
#include <asio/error.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <atomic>
#include <memory>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace zz::runtime::detail {

using AbortFlag = std::shared_ptr<const std::atomic<bool>>;

class TaskExecutor {
 public:
  using Strand = asio::any_io_executor;

  TaskExecutor(Strand strand, AbortFlag abort) noexcept
      : strand_(std::move(strand)), abort_(std::move(abort)) {}

  [[nodiscard]] bool abort_requested() const noexcept { return abort_ && abort_->load(); }

  template <class F>
  void execute(F&& f) const {
    strand_.execute(std::forward<F>(f));
  }

  // Properties are those of the strand; require and prefer keep the flag.
  template <class Property>
  auto query(const Property& p) const noexcept(asio::is_nothrow_query<const Strand&, const Property&>::value)
      -> decltype(asio::query(std::declval<const Strand&>(), p)) {
    return asio::query(strand_, p);
  }

  template <class Property>
  std::enable_if_t<asio::can_require<const Strand&, const Property&>::value, TaskExecutor> require(
      const Property& p) const {
    return TaskExecutor(asio::require(strand_, p), abort_);
  }

  template <class Property>
  std::enable_if_t<asio::can_prefer<const Strand&, const Property&>::value, TaskExecutor> prefer(
      const Property& p) const {
    return TaskExecutor(asio::prefer(strand_, p), abort_);
  }

  friend bool operator==(const TaskExecutor& a, const TaskExecutor& b) noexcept {
    return a.abort_ == b.abort_ && a.strand_ == b.strand_;
  }
  friend bool operator!=(const TaskExecutor& a, const TaskExecutor& b) noexcept { return !(a == b); }

 private:
  Strand strand_;
  AbortFlag abort_;
};

// Throws asio's operation_aborted when `ex` is the executor of a spawned task whose abort was asked for.
// A coroutine not started by spawn has no flag and is never stopped here.
inline void throw_if_aborted(const asio::any_io_executor& ex) {
  // This asio's target<T>() casts without looking at the type: check it first.
  if (ex.target_type() != typeid(TaskExecutor)) return;
  if (ex.target<TaskExecutor>()->abort_requested()) throw std::system_error(asio::error::operation_aborted);
}

}  // namespace zz::runtime::detail
