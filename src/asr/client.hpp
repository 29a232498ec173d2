#pragma once
// The transcription request: one utterance, packed as WAV, sent to POST {base}/api/transcribe, and its
// outcome as the service's TranscriptionResult or an AsrError; with one retry of an upstream failure.
//
// Both calls run inside a runtime task and wait without blocking a thread. They change no shared state: the
// cancel flag they are given (the flag of the recording this utterance belongs to) is only read, at the
// start and then at least every 100 ms until the answer's head arrives, and before and after the pause of
// the retry. The token goes only into the Authorization header; it is never logged.
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "asr/asr_error.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "service_protocol/service_types.hpp"

namespace zz::asr {

inline constexpr const char* kTranscribePath = "/api/transcribe";

struct TranscribeOptions {
  std::chrono::milliseconds timeout{28'000};     // one attempt, from connecting until the body is read
  std::chrono::milliseconds retry_pause{1'000};  // before the one retry
};

using TranscribeOutcome = std::expected<service_protocol::TranscriptionResult, AsrError>;

// Requests one utterance may put on the wire, the HTTP library's own re-sends included.
inline constexpr int kTranscriptionSends = 2;

// One attempt. `wav` is borrowed and must stay alive until the call ends; `attempt` is only logged. The
// attempt takes its sends from `budget` (empty: a budget of its own of kTranscriptionSends).
[[nodiscard]] runtime::Task<TranscribeOutcome> send_transcription(
    net::HttpClient& client, std::string base_url, std::string token, std::span<const std::uint8_t> wav,
    std::string request_id, std::uint64_t duration_ms, std::uint32_t attempt, net::CancelToken cancel,
    TranscribeOptions options = {}, net::SendBudget budget = {});

// Attempt 1, and for a 502 / 504 / "asr_timeout" / "asr_upstream_error" answer one more after the pause, with
// the same request id, unless the flag is raised before or after the pause. Never a third attempt, and never
// more than kTranscriptionSends requests in all: when the library already re-sent the first, there is no
// retry.
[[nodiscard]] runtime::Task<TranscribeOutcome> transcribe_with_retry(
    net::HttpClient& client, std::string base_url, std::string token, std::span<const std::uint8_t> wav,
    std::string request_id, std::uint64_t duration_ms, net::CancelToken cancel,
    TranscribeOptions options = {});

}  // namespace zz::asr
