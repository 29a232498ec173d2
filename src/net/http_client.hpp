#pragma once
// The program's one HTTP client: libcurl's multi interface driven by one engine thread.
//
//   auto client = net::HttpClient::create({});           // Result<std::shared_ptr<HttpClient>>
//   net::HttpRequest req{.method = "GET", .url = base + "/api/usage", .timeout = std::chrono::seconds{10}};
//   Result<HttpResponse, HttpError> r = co_await client->send(std::move(req));   // inside a runtime task
//
// Fixed behaviour: user agent sent with every request, connect time-out, no overall time-out unless the
// request sets one, connections pooled and reused (idle ones kept 90 s), TCP keep-alive probes, certificate
// and host checks always on (an extra CA file only adds to the system's trust), redirects never followed
// (a 3xx comes back as it is), no "Expect: 100-continue", no protocol tracing.
//
// A request's cancel token is read at least every 100 ms until the answer's head (status line and headers)
// has arrived; when it is found raised the transfer is abandoned and the result is HttpErrorKind::Cancelled.
// After the head the token is no longer read: the body is read to its end (bounded by `timeout`) and
// delivered; a failure while reading the body is reported in HttpResponse::body_error.
// Aborting the runtime task that awaits send() abandons the transfer at once, whatever its stage. A task
// aborted before it calls send() (even while busy) sends nothing, and an answer that arrives together with
// the abort is dropped with the task.
//
// libcurl sends a request again on a fresh connection when a reused one is closed after the request went out
// and before any answer came. Every time the request goes on the wire it takes one send from the request's
// budget (shared by a caller's attempts); a send the budget no longer holds is refused and the request fails
// with HttpErrorKind::Receive, as the closed connection it answers. A caller whose decision is made at the
// answer's head says so with `wants_body`: the answer is then delivered at its head, the body left unread.
//
// Error texts name the kind of failure and the URL (e.g. "error sending request for url
// (https://host/api/usage): connection refused"); they never contain a header value or a body.
//
// Ownership: the client is shared (std::shared_ptr; a copy of the pointer is a "clone" that shares the
// pool) and lives in AppState for the whole run. Its engine thread "zz-http" is started by create() and
// joined by the destructor; requests still in flight then fail with HttpErrorKind::Other.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/event.hpp"
#include "util/result.hpp"

namespace zz::net {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// Raised by whoever wants the request dropped before its answer's head arrives.
using CancelToken = std::shared_ptr<std::atomic<bool>>;

// How many more times requests holding it may go on the wire; shared by the attempts of one call.
using SendBudget = std::shared_ptr<std::atomic<int>>;
[[nodiscard]] SendBudget send_budget(int sends);

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;   // sent in this order; a value with CR, LF or NUL fails the request (Builder)
  std::string body;  // bytes; sent as is (with Content-Length) when not empty or when method is not GET/HEAD
  // Whole exchange, from the start of the connection until the body has been read.
  std::optional<std::chrono::milliseconds> timeout;
  // From the start until the answer's head has arrived.
  std::optional<std::chrono::milliseconds> head_timeout;
  CancelToken cancel;  // may be empty
  SendBudget budget;   // empty: no limit beyond libcurl's own
  // Asked once the head has arrived; false: deliver the answer now with an empty body. Empty: read every
  // body.
  bool (*wants_body)(const HttpResponse& head) = nullptr;
};

enum class HttpErrorKind {
  Builder,    // the request could not be built (bad URL, refused header, unknown method)
  Connect,    // no connection: refused, unreachable, name not resolved, connect time-out
  Tls,        // TLS handshake or certificate check failed
  Timeout,    // the request's head_timeout or timeout ran out before the head arrived
  Send,       // writing the request failed
  Receive,    // the connection failed before or while the head was read
  Body,       // the body could not be read to its end (cut off, time-out); only in HttpResponse::body_error
  Decode,     // made by callers whose reader refused a body (decode_error())
  Cancelled,  // the cancel token was found raised before the head arrived
  Other,      // anything else (the client was shut down, out of memory...)
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string text;  // human description naming the kind; safe to show and log
};

// "error decoding response body": the failure callers report when their reader refuses a body (the reader's
// own message is deliberately left out).
[[nodiscard]] HttpError decode_error();

struct HttpResponse {
  std::uint16_t status = 0;
  Headers headers;  // names in lower case, in the order received, values as sent (without the line end)
  std::string body;
  std::optional<HttpError> body_error;  // set when the body could not be read completely

  // The first header named `name` (any case), or nullptr.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

struct HttpClientOptions {
  std::string user_agent = "zeru-zavuz/1.0.0";
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::seconds idle_timeout{90};               // idle pooled connections are closed after this
  std::chrono::seconds keepalive_idle{15};             // TCP keep-alive: first probe after this much silence
  std::chrono::seconds keepalive_interval{15};         // ... and then every this often
  std::optional<std::filesystem::path> extra_ca_file;  // PEM; added to the system's trusted CAs
};

class HttpClient {
 public:
  // Builds the client and starts its engine thread. Fails when libcurl cannot be set up or the extra CA file
  // cannot be read.
  [[nodiscard]] static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and waits for its outcome without blocking a thread. The completion resumes the task on
  // its own executor. Aborting the task abandons the transfer; a task aborted before the call sends nothing.
  [[nodiscard]] runtime::Task<Result<HttpResponse, HttpError>> send(HttpRequest request);

  // The same for plain threads and tests (never from a runtime pool thread).
  [[nodiscard]] Result<HttpResponse, HttpError> send_blocking(HttpRequest request);

  [[nodiscard]] const HttpClientOptions& options() const;

  struct Engine;

 private:
  explicit HttpClient(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace zz::net
