#pragma once
// The seam between the hotkey's requests and the recording: the three recording bodies as the hotkey tasks
// run them. The application wires the real recording in (src/app); tests use a fake.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace zz::hotkey {

// What a start that succeeded left behind: the id of its recording, or none when the start undid itself
// (a cancel came while the microphone was opening) and nothing is running.
struct StartedRecording {
  std::optional<std::uint64_t> recording_id;
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  // Begins a recording; fails with the start's error text (a newer start that took over gives
  // "superseded by a newer recording").
  [[nodiscard]] virtual runtime::Task<Result<StartedRecording>> start() = 0;
  // Ends the current recording and delivers it; the transcript or the stop's error text.
  [[nodiscard]] virtual runtime::Task<Result<std::string>> stop() = 0;
  // Throws a recording away: the current one, or with `only_id` that recording only if it is still the
  // current one (nothing otherwise).
  [[nodiscard]] virtual runtime::Task<Result<void>> cancel(std::optional<std::uint64_t> only_id) = 0;
};

}  // namespace zz::hotkey
