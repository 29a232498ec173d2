#pragma once
// Test helper: while alive, every record goes (formatted exactly as in the file) to memory instead of the
// installed log. Not for production code.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/level.hpp"

namespace zz::log {

namespace detail {
struct Dispatch;
}

class LogCapture {
 public:
  struct Record {
    Level level;
    std::string text;  // "target: message fields" (the line without time, level and line feed)
  };

  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<std::string> lines() const;  // whole lines, time and line feed included
  [[nodiscard]] std::vector<Record> records() const;
  // Whether a record of `level` reads exactly `text` ("app_lib::commands: onboarding completed and saved").
  [[nodiscard]] bool contains(Level level, std::string_view text) const;
  [[nodiscard]] std::size_t count(Level level, std::string_view text) const;

  struct Store {
    mutable std::mutex mutex;  // guards lines; records may come from any thread
    std::vector<std::string> lines;
  };

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<const detail::Dispatch> previous_;
  std::shared_ptr<const detail::Dispatch> mine_;
};

}  // namespace zz::log
