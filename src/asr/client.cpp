#include "asr/client.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "service_protocol/headers.hpp"
#include "service_protocol/http_status.hpp"

namespace zz::asr {

namespace {

constexpr std::string_view kLogTarget = log::target::kAsrClient;

bool raised(const net::CancelToken& cancel) { return cancel && cancel->load(); }

std::unexpected<AsrError> failed(AsrError e) { return std::unexpected(std::move(e)); }

std::string pause_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

runtime::Task<TranscribeOutcome> send_transcription(net::HttpClient& client, std::string base_url,
                                                    std::string token, std::span<const std::uint8_t> wav,
                                                    std::string request_id, std::uint64_t duration_ms,
                                                    std::uint32_t attempt, net::CancelToken cancel,
                                                    TranscribeOptions options, net::SendBudget budget) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = base_url + kTranscribePath;
  request.headers = {
      {"Authorization", "Bearer " + token},
      {"Content-Type", "audio/wav"},
      {"X-Protocol-Version", service_protocol::kProtocolVersion},
      {"X-Client-Version", service_protocol::kClientVersion},
      {"X-Client-Platform", service_protocol::kClientPlatform},
      {"X-Request-Id", request_id},
      {"X-Audio-Duration-Ms", std::to_string(duration_ms)},
  };
  request.body.assign(reinterpret_cast<const char*>(wav.data()), wav.size());
  request.timeout = options.timeout;
  request.cancel = cancel;
  request.budget = budget ? std::move(budget) : net::send_budget(kTranscriptionSends);

  log::info(kLogTarget, {{"request_id", request_id}, {"attempt", attempt}, {"bytes", wav.size()}},
            "POST /api/transcribe");

  // A flag raised before the start wins before anything is sent.
  if (raised(cancel)) co_return failed(AsrError{AsrError::Cancelled{}});
  if (!service_protocol::is_header_safe(token))
    co_return failed(AsrError{AsrError::Network{service_protocol::header_value_refused(request.url).text}});

  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    if (sent.error().kind == net::HttpErrorKind::Cancelled) co_return failed(AsrError{AsrError::Cancelled{}});
    co_return failed(AsrError{AsrError::Network{sent.error().text}});
  }
  const net::HttpResponse& response = *sent;
  if (response.status >= 200 && response.status <= 299) {
    if (response.body_error)
      co_return failed(AsrError{AsrError::BadResponse{"decode 200 body: " + response.body_error->text}});
    auto result = service_protocol::deserialize_transcription_result(response.body);
    if (!result)
      co_return failed(AsrError{AsrError::BadResponse{"decode 200 body: " + net::decode_error().text}});
    co_return std::move(*result);
  }

  auto retry_after = service_protocol::retry_after_of(response);
  std::optional<service_protocol::ApiError> body;
  if (!response.body_error) {
    if (auto decoded = service_protocol::deserialize_api_error(response.body)) {
      body = std::move(*decoded);
      if (!body->retry_after_seconds) body->retry_after_seconds = retry_after;
    }
  }
  if (!body) body = built_api_error(response.status, request_id, retry_after);
  co_return failed(AsrError{AsrError::Server{response.status, std::move(*body)}});
}

runtime::Task<TranscribeOutcome> transcribe_with_retry(net::HttpClient& client, std::string base_url,
                                                       std::string token, std::span<const std::uint8_t> wav,
                                                       std::string request_id, std::uint64_t duration_ms,
                                                       net::CancelToken cancel, TranscribeOptions options) {
  net::SendBudget budget = net::send_budget(kTranscriptionSends);
  auto first = co_await send_transcription(client, base_url, token, wav, request_id, duration_ms, 1, cancel,
                                           options, budget);
  if (first || !is_retryable(first.error())) co_return first;
  if (budget->load() <= 0) co_return first;  // the library's re-send was the second request

  const auto& server = first.error().as<AsrError::Server>();
  log::warn(kLogTarget, {{"request_id", request_id}, {"error", server.body.error}},
            "transcribe upstream {} \u2014 retrying once after {}", server.status,
            pause_text(options.retry_pause));
  if (raised(cancel)) co_return failed(AsrError{AsrError::Cancelled{}});
  co_await runtime::sleep_for(options.retry_pause);
  if (raised(cancel)) co_return failed(AsrError{AsrError::Cancelled{}});
  co_return co_await send_transcription(client, std::move(base_url), std::move(token), wav,
                                        std::move(request_id), duration_ms, 2, std::move(cancel), options,
                                        std::move(budget));
}

}  // namespace zz::asr
