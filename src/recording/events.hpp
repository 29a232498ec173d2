#pragma once
// What the front end hears of a recording: the "recording:state", "transcription:result" and
// "transcription:error" payloads, the locally raised failure codes with their sentences, and how a failed
// transcription becomes an error event. Pure functions over the event sink; nothing here logs or keeps state.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "asr/asr_error.hpp"
#include "platform/desktop_conventions.hpp"
#include "platform/events.hpp"
#include "service_protocol/service_types.hpp"

namespace zz::recording {

// The values of "recording:state".
namespace state_value {
inline constexpr const char* kRecording = "recording";
inline constexpr const char* kRecognizing = "recognizing";
inline constexpr const char* kDone = "done";
inline constexpr const char* kIdle = "idle";
}  // namespace state_value

// A failure raised on this side, with the sentence the user reads.
struct LocalFailure {
  std::string_view code;
  std::string_view message;
};
inline constexpr LocalFailure kUnauthorized{"unauthorized", "Please sign in to start recording."};
inline constexpr LocalFailure kNoMicrophone{"no_microphone",
                                            "No microphone detected. Please check your audio device."};
// The sentence names the desktop's own place to look.
inline constexpr LocalFailure kMicPermissionDenied{"mic_permission_denied",
                                                   platform::desktop::kMicrophoneRefused};
inline constexpr LocalFailure kAudioError{"audio_error", "Audio device error."};
inline constexpr LocalFailure kAudioEmpty{"audio_empty", "No audio captured. Please try again."};
inline constexpr LocalFailure kHotkeyConflict{
    "hotkey_conflict", "Hotkey is taken by another app. Please change it in Settings."};

// {"code","message"}: exactly these two keys.
[[nodiscard]] nlohmann::json local_error_payload(const LocalFailure& failure);

// The failure a capture's start text stands for: "NO_MICROPHONE" exactly, a refused access, or any other.
[[nodiscard]] const LocalFailure& capture_failure(std::string_view text);

// Whether a capture failure text says that the system refused the microphone ("access is denied", "access
// denied" or "0x80070005", in any letter case).
[[nodiscard]] bool is_permission_denied(std::string_view text);

// The "transcription:error" payload of a failed transcription; none for a cancelled one.
[[nodiscard]] std::optional<nlohmann::json> transcription_error_payload(const asr::AsrError& error);

// Whether the service refused the session: a 401, or the error code "unauthorized" exactly.
[[nodiscard]] bool is_rejected_session(const asr::AsrError& error);

// Emitters; a failure to emit is dropped (the front end may have no window yet).
void emit_state(platform::EventSink& events, const char* value);
void emit_transcription_error(platform::EventSink& events, const nlohmann::json& payload);
void emit_transcription_result(platform::EventSink& events,
                               const service_protocol::TranscriptionResult& result);
void emit_volume(platform::EventSink& events, float level);
void emit_signed_out(platform::EventSink& events);

}  // namespace zz::recording
