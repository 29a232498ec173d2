#pragma once
// Bookkeeping for operations that park a task's completion handler outside Asio's own queues (the Event's
// waiter, an HTTP request on the engine thread). When the execution context is destroyed with such an
// operation still pending, the context's shutdown hands it on_shutdown(), which must destroy the parked
// handler (and with it the suspended task) while the context still exists.
//
// Only for implementation files: it pulls in Asio's service machinery.
#include <asio/any_io_executor.hpp>
#include <memory>

namespace zz::runtime::detail {

struct PendingOp {
  virtual ~PendingOp() = default;
  // Called at most once, from the thread destroying the context, after the operation was registered and
  // before it was unregistered. Must not call back into the PendingSet.
  virtual void on_shutdown() = 0;
};

class PendingSet;

// Registers `op` with the context of `ex`. When that context is already shutting down, on_shutdown() is
// called at once and the result is empty.
[[nodiscard]] std::shared_ptr<PendingSet> register_pending(const asio::any_io_executor& ex,
                                                           const std::shared_ptr<PendingOp>& op);
// Forgets `op` (it completed normally). Any thread.
void unregister_pending(const std::shared_ptr<PendingSet>& set, const PendingOp* op);

// Makes sure the bookkeeping of `ctx` shuts down before its timers and strands do (call once when the
// context is made).
void prepare_pending(asio::execution_context& ctx);

}  // namespace zz::runtime::detail
