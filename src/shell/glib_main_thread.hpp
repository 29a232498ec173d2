#pragma once
// Posting closures to the GLib main loop of the main thread (the only way other threads reach the toolkit).
// Construct on the main thread; the object must outlive every posted closure (it lives for the whole run).
#include <thread>

#include "platform/main_thread.hpp"

namespace zz::shell {

class GlibMainThread final : public platform::MainThread {
 public:
  GlibMainThread();
  // Queued at default priority on the default main context: closures run in the order they were posted.
  void post(std::function<void()> fn) override;
  [[nodiscard]] bool is_main_thread() const override;

 private:
  std::thread::id main_id_;
};

}  // namespace zz::shell
