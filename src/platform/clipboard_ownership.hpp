#pragma once
// Bookkeeping that every clipboard backend shares: which write of ours the clipboard holds now, and how often
// each recent write was fetched. The backend calls the notes from its toolkit thread; the queries come from
// any thread. Owner: the clipboard backend that embeds it. Its mutex guards everything below and is never
// held while the backend calls out.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/clipboard.hpp"

namespace zz::platform {

class ClipboardOwnership {
 public:
  // Numbers the next write (before it is made, so that the toolkit's callbacks can carry the number).
  [[nodiscard]] ClipboardWriteId next_id() {
    std::lock_guard lock(mutex_);
    return ++last_id_;
  }
  // The write is on the clipboard now (it replaced whatever was there).
  void owned(ClipboardWriteId id) {
    std::lock_guard lock(mutex_);
    current_ = id;
    fetches_.emplace_back(id, 0);
    while (fetches_.size() > kKeep) fetches_.pop_front();
  }
  // The write left the clipboard (another application or a later write of ours took it).
  void lost(ClipboardWriteId id) {
    std::lock_guard lock(mutex_);
    if (current_ == id) current_ = 0;
  }
  // An application fetched the write's content.
  void fetched(ClipboardWriteId id) {
    {
      std::lock_guard lock(mutex_);
      for (auto& [w, n] : fetches_)
        if (w == id) ++n;
    }
    fetched_cv_.notify_all();
  }

  [[nodiscard]] bool holds(ClipboardWriteId id) const {
    std::lock_guard lock(mutex_);
    return id != 0 && current_ == id;
  }
  [[nodiscard]] std::uint64_t fetch_count(ClipboardWriteId id) const {
    std::lock_guard lock(mutex_);
    return count_locked(id);
  }
  [[nodiscard]] bool wait_fetch(ClipboardWriteId id, std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return fetched_cv_.wait_for(lock, limit, [&] { return count_locked(id) > seen; });
  }

 private:
  static constexpr std::size_t kKeep = 16;  // counts kept for the newest writes

  [[nodiscard]] std::uint64_t count_locked(ClipboardWriteId id) const {
    for (const auto& [w, n] : fetches_)
      if (w == id) return n;
    return 0;
  }

  mutable std::mutex mutex_;
  std::condition_variable fetched_cv_;
  ClipboardWriteId last_id_ = 0;
  ClipboardWriteId current_ = 0;
  std::deque<std::pair<ClipboardWriteId, std::uint64_t>> fetches_;
};

}  // namespace zz::platform
