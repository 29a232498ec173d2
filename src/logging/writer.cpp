#include "logging/writer.hpp"

#include <deque>

#include "util/thread_name.hpp"

namespace zz::log {

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<DailyFile> file, std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity), thread_([this] {
        util::name_this_thread("log-writer");
        run();
      }) {}

NonBlockingWriter::~NonBlockingWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    paused_ = false;
  }
  wake_.notify_all();
  thread_.join();
}

bool NonBlockingWriter::push(TimePoint t, std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back({t, std::move(line)});
    ++queued_;
  }
  wake_.notify_one();
  return true;
}

void NonBlockingWriter::flush() {
  std::unique_lock lock(mutex_);
  auto target = queued_;
  wake_.notify_one();
  written_cv_.wait(lock, [&] { return written_ >= target || stop_; });
}

std::uint64_t NonBlockingWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void NonBlockingWriter::pause_for_test(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  wake_.notify_all();
}

void NonBlockingWriter::run() {
  std::deque<Item> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || (!paused_ && !queue_.empty()); });
      if (queue_.empty() && stop_) return;
      // A swap, not a copy: loggers wait for this lock, so it is held for constant time only.
      batch.swap(queue_);
    }
    for (const auto& item : batch) file_->write(item.time, item.line);
    file_->flush();
    {
      std::lock_guard lock(mutex_);
      written_ += batch.size();
    }
    batch.clear();
    written_cv_.notify_all();
  }
}

}  // namespace zz::log
