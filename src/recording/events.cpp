#include "recording/events.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <string>

#include "auth/session_json.hpp"

namespace zz::recording {

nlohmann::json local_error_payload(const LocalFailure& failure) {
  return nlohmann::json{{"code", failure.code}, {"message", failure.message}};
}

bool is_permission_denied(std::string_view text) {
  // Only ASCII letters occur in the three pieces, and no other character lower-cases to one of them in a
  // way that could complete a piece, so an ASCII lower-casing decides as a full Unicode one would.
  std::string lower(text);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view piece : {"access is denied", "access denied", "0x80070005"})
    if (lower.find(piece) != std::string::npos) return true;
  return false;
}

const LocalFailure& capture_failure(std::string_view text) {
  if (text == "NO_MICROPHONE") return kNoMicrophone;
  if (is_permission_denied(text)) return kMicPermissionDenied;
  return kAudioError;
}

std::optional<nlohmann::json> transcription_error_payload(const asr::AsrError& error) {
  using E = asr::AsrError;
  nlohmann::json out;
  if (error.is<E::Cancelled>()) return std::nullopt;
  if (error.is<E::Network>()) {
    out["code"] = "network_error";
    out["message"] = "Network error. Please check your connection.";
    out["details"] = nlohmann::json{{"raw", error.as<E::Network>().text}};
  } else if (error.is<E::Server>()) {
    const auto& body = error.as<E::Server>().body;
    out["code"] = body.error;
    out["message"] = body.message;
    out["details"] = body.details;
    if (body.retry_after_seconds) out["retry_after_seconds"] = *body.retry_after_seconds;
  } else if (error.is<E::BadResponse>()) {
    out["code"] = "bad_response";
    out["message"] = fmt::format("Server returned a malformed response: {}", error.as<E::BadResponse>().text);
    out["details"] = nullptr;
  } else {
    out["code"] = "audio_pack_error";
    out["message"] = fmt::format("Audio encoding failed: {}", error.as<E::AudioPack>().text);
    out["details"] = nullptr;
  }
  return out;
}

bool is_rejected_session(const asr::AsrError& error) {
  if (!error.is<asr::AsrError::Server>()) return false;
  const auto& server = error.as<asr::AsrError::Server>();
  return server.status == 401 || server.body.error == "unauthorized";
}

void emit_state(platform::EventSink& events, const char* value) {
  (void)events.emit(platform::event::kRecordingState, nlohmann::json{{"state", value}});
}

void emit_transcription_error(platform::EventSink& events, const nlohmann::json& payload) {
  (void)events.emit(platform::event::kTranscriptionError, payload);
}

void emit_transcription_result(platform::EventSink& events,
                               const service_protocol::TranscriptionResult& result) {
  (void)events.emit(platform::event::kTranscriptionResult,
                    service_protocol::transcription_result_to_value(result));
}

void emit_volume(platform::EventSink& events, float level) {
  // The float's exact value as a double (0.1f is written 0.10000000149011612); not finite becomes null.
  const double exact = static_cast<double>(level);
  (void)events.emit(
      platform::event::kAudioVolume,
      nlohmann::json{{"level", std::isfinite(exact) ? nlohmann::json(exact) : nlohmann::json()}});
}

void emit_signed_out(platform::EventSink& events) {
  (void)events.emit(platform::event::kAuthState, auth::signed_out_payload());
}

}  // namespace zz::recording
