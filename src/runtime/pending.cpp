#include "runtime/pending.hpp"

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zz::runtime::detail {

class PendingSet {
 public:
  bool add(const std::shared_ptr<PendingOp>& op) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    ops_.emplace(op.get(), op);
    return true;
  }

  void remove(const PendingOp* op) {
    std::shared_ptr<PendingOp> keep;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = ops_.find(op);
    if (it != ops_.end()) {
      keep = std::move(it->second);
      ops_.erase(it);
    }
  }

  void shutdown() {
    std::unordered_map<const PendingOp*, std::shared_ptr<PendingOp>> ops;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      ops.swap(ops_);
    }
    for (auto& [_, op] : ops) op->on_shutdown();
  }

 private:
  std::mutex mutex_;  // guards everything below
  bool shut_down_ = false;
  std::unordered_map<const PendingOp*, std::shared_ptr<PendingOp>> ops_;
};

namespace {

class PendingService : public asio::execution_context::service {
 public:
  using key_type = PendingService;
  static inline asio::execution_context::id id;

  explicit PendingService(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), set(std::make_shared<PendingSet>()) {}

  void shutdown() override { set->shutdown(); }

  std::shared_ptr<PendingSet> set;
};

}  // namespace

std::shared_ptr<PendingSet> register_pending(const asio::any_io_executor& ex,
                                             const std::shared_ptr<PendingOp>& op) {
  asio::execution_context& ctx = asio::query(ex, asio::execution::context);
  auto set = asio::use_service<PendingService>(ctx).set;
  if (!set->add(op)) {
    op->on_shutdown();
    return nullptr;
  }
  return set;
}

void unregister_pending(const std::shared_ptr<PendingSet>& set, const PendingOp* op) {
  if (set) set->remove(op);
}

void prepare_pending(asio::execution_context& ctx) { (void)asio::use_service<PendingService>(ctx); }

}  // namespace zz::runtime::detail
