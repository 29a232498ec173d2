#include "output/paste_thread.hpp"

#include <system_error>

#include "util/thread_name.hpp"

namespace zz::output {

PasteThread& PasteThread::operator=(PasteThread&& o) noexcept {
  if (this != &o) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(o.thread_);
    done_ = std::move(o.done_);
    ended_ = std::move(o.ended_);
  }
  return *this;
}

PasteThread::~PasteThread() {
  if (thread_.joinable()) thread_.detach();
}

Result<PasteThread> PasteThread::spawn(const char* name, std::function<void()> body) {
  auto [tx, rx] = runtime::oneshot<bool>();
  PasteThread out;
  out.done_ = std::make_unique<runtime::OneshotReceiver<bool>>(std::move(rx));
  out.ended_ = std::make_shared<std::atomic<bool>>(false);
  try {
    out.thread_ =
        std::thread([name, ended = out.ended_, body = std::move(body), tx = std::move(tx)]() mutable {
          util::name_this_thread(name);
          try {
            body();
          } catch (...) {
            // An abnormal end is still an end; the joiner goes on.
          }
          ended->store(true);
          tx.send(true);
        });
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  return out;
}

bool PasteThread::finished() const { return !ended_ || ended_->load(); }

runtime::Task<void> PasteThread::join() {
  if (!thread_.joinable()) co_return;
  (void)co_await done_->recv();
  // The body has returned; what is left of the thread ends within microseconds.
  thread_.join();
}

void PasteThread::join_blocking() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zz::output
