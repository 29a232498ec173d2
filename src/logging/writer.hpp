#pragma once
// The non-blocking stage in front of the log file: a bounded in-memory queue of finished lines and one
// background thread that appends them to the day's file. A full queue drops the new line instead of waiting,
// so no caller (the keyboard hook, the audio callback) ever waits for the disk.
// Owner: whoever holds the writer (the log guard); the thread lives until the writer is destroyed.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logging/daily_file.hpp"

namespace zz::log {

inline constexpr std::size_t kQueueCapacity = 128000;

class NonBlockingWriter {
 public:
  NonBlockingWriter(std::unique_ptr<DailyFile> file, std::size_t capacity = kQueueCapacity);
  ~NonBlockingWriter();  // writes what is queued, then ends the thread
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Queues a line for the file of `t`'s day; false when the queue was full and the line was dropped.
  bool push(TimePoint t, std::string line);
  // Waits until every line queued before the call is written and flushed to the file.
  void flush();
  [[nodiscard]] std::uint64_t dropped() const;

  // Tests hold the writer thread to fill the queue.
  void pause_for_test(bool paused);

 private:
  struct Item {
    TimePoint time;
    std::string line;
  };
  void run();

  std::unique_ptr<DailyFile> file_;  // touched by the writer thread only
  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::deque<Item> queue_;
  std::uint64_t queued_ = 0;   // lines accepted so far
  std::uint64_t written_ = 0;  // lines written and flushed so far
  std::uint64_t dropped_ = 0;
  bool paused_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts after every member above exists
};

}  // namespace zz::log
