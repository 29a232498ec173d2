#pragma once
// Emitting a named event with a JSON payload to every window. Owner: the shell (real backend) or the test.
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.hpp"

namespace zz::platform {

// The events the native side sends to the pages.
namespace event {
inline constexpr char kRecordingState[] = "recording:state";
inline constexpr char kAudioVolume[] = "audio:volume";
inline constexpr char kTranscriptionResult[] = "transcription:result";
inline constexpr char kTranscriptionError[] = "transcription:error";
inline constexpr char kAuthState[] = "auth:state";
inline constexpr char kNavigate[] = "navigate";
}  // namespace event

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `event` to every window. Callable from any thread. Payload objects built at run time are
  // nlohmann::json (keys in ascending byte order). A failure is returned, never raised.
  [[nodiscard]] virtual Result<void> emit(const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace zz::platform
