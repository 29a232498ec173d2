#pragma once
// The recording held in AppState's slot: at most one at a time. The recording start stores it at its end;
// exactly one stop, cancel or soft cap takes it out again.
//
// What runs for a recording (the capture's stop sender, its tasks, the live-output sender and paste thread)
// is made of types of the modules above this one, which it cannot name: the record owns them through
// `RecordingParts`, which the recording module implements. Dropping the record drops its parts, so a
// recording that loses the slot leaves nothing of it behind.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zz::state {

class RecordingParts {
 public:
  RecordingParts() = default;
  RecordingParts(const RecordingParts&) = delete;
  RecordingParts& operator=(const RecordingParts&) = delete;
  virtual ~RecordingParts() = default;
};

struct ActiveRecording {
  std::uint64_t id = 0;
  std::string token;  // the session token read at the start
  std::chrono::steady_clock::time_point stored_at{};
  std::unique_ptr<RecordingParts> parts;
};

}  // namespace zz::state
