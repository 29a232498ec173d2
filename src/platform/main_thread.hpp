#pragma once
// Posting a closure to the main (UI) thread: the only way other threads reach windows, tray and clipboard.
#include <functional>

namespace zz::platform {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues `fn` to run on the main thread; never waits for it. Callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  [[nodiscard]] virtual bool is_main_thread() const = 0;
};

}  // namespace zz::platform
