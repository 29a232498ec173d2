#pragma once
// The join handle of one "live-output" paste thread. The stop and the cancel await join() on the runtime:
// the paste and the restore can take over 2 s, and the runtime has only two threads, so the wait must not
// hold one. Owner: the recording (ActiveRecording), then whichever stop or cancel takes the record; one
// caller joins at a time. Dropping an unjoined handle lets the thread run to its end on its own.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runtime/oneshot.hpp"
#include "util/result.hpp"

namespace zz::output {

class PasteThread {
 public:
  PasteThread() = default;
  PasteThread(PasteThread&&) noexcept = default;
  PasteThread& operator=(PasteThread&& o) noexcept;
  PasteThread(const PasteThread&) = delete;
  PasteThread& operator=(const PasteThread&) = delete;
  ~PasteThread();

  // Starts `body` on a new thread named `name`; the error is the system's text.
  [[nodiscard]] static Result<PasteThread> spawn(const char* name, std::function<void()> body);

  [[nodiscard]] bool valid() const { return thread_.joinable(); }
  [[nodiscard]] bool finished() const;
  // Waits for the thread's end without blocking a runtime thread. A body that ended with an exception
  // counts as ended.
  [[nodiscard]] runtime::Task<void> join();
  // The same for plain threads and tests.
  void join_blocking();

 private:
  std::thread thread_;
  std::unique_ptr<runtime::OneshotReceiver<bool>> done_;
  std::shared_ptr<std::atomic<bool>> ended_;  // set by the thread as its body returns
};

}  // namespace zz::output
