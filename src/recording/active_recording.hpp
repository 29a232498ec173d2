#pragma once
// The recording held in AppState's slot. The recording module completes this record (its stop sender, task
// handles, live-output sender and paste thread, the session token read at the start, the instant it was
// stored).
#include <chrono>
#include <cstdint>
#include <string>

namespace zz::recording {

struct ActiveRecording {
  std::uint64_t id = 0;
  std::string token;
  std::chrono::steady_clock::time_point stored_at{};
};

}  // namespace zz::recording
