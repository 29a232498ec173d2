// Reads an answer as libcurl delivers it (head and body) and decides how a transfer ends: done, failed,
// cancelled or timed out.
#include "net/answer.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace zz::net::detail {

namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string lower_errno_text(long err) {
  std::string s = std::strerror(static_cast<int>(err));
  if (!s.empty()) s[0] = lower(s[0]);
  return s;
}

HttpError transport_error(Transfer& t, CURLcode code) {
  const std::string& url = t.request.url;
  long os_err = 0;
  curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_err);
  if (t.resend_refused)
    return make_error(HttpErrorKind::Receive, url, "connection closed before a response arrived");
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return make_error(HttpErrorKind::Connect, url, "could not resolve host");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make_error(HttpErrorKind::Connect, url, "could not resolve proxy");
    case CURLE_COULDNT_CONNECT:
      return make_error(HttpErrorKind::Connect, url, os_err ? lower_errno_text(os_err) : "could not connect");
    case CURLE_OPERATION_TIMEDOUT:  // only the connect time-out is left to curl
      return make_error(HttpErrorKind::Connect, url, "connection timed out");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return make_error(HttpErrorKind::Tls, url,
                        std::string("TLS error: ") + (t.errbuf[0] ? t.errbuf : curl_easy_strerror(code)));
    case CURLE_SEND_ERROR:
      return make_error(HttpErrorKind::Send, url,
                        os_err ? "send failed: " + lower_errno_text(os_err) : "send failed");
    case CURLE_RECV_ERROR:
      return make_error(HttpErrorKind::Receive, url,
                        os_err ? "receive failed: " + lower_errno_text(os_err) : "receive failed");
    case CURLE_GOT_NOTHING:
      return make_error(HttpErrorKind::Receive, url, "connection closed before a response arrived");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return make_error(HttpErrorKind::Receive, url, "invalid response from the server");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error(HttpErrorKind::Builder, url, "invalid URL");
    case CURLE_OUT_OF_MEMORY:
      return make_error(HttpErrorKind::Other, url, "out of memory");
    default:
      return make_error(HttpErrorKind::Receive, url, curl_easy_strerror(code));
  }
}

HttpError body_error(const Transfer& t, CURLcode code) {
  const std::string& url = t.request.url;
  switch (code) {
    case CURLE_PARTIAL_FILE:
      return make_error(HttpErrorKind::Body, url, "the body was cut off");
    case CURLE_RECV_ERROR:
      return make_error(HttpErrorKind::Body, url, "receive failed");
    default:
      return make_error(HttpErrorKind::Body, url, curl_easy_strerror(code));
  }
}

bool reached(const std::optional<Clock::time_point>& deadline, Clock::time_point now) {
  return deadline && now >= *deadline;
}

}  // namespace

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->skip_body) t->response.body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (t->head_arrived) return line.size();  // trailers after the body are not part of the head
  if (line.starts_with("HTTP/")) {  // a status line: a new head begins (after an interim 1xx, for instance)
    t->response.headers.clear();
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {  // the end of a head
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t->response.status = static_cast<std::uint16_t>(code);
      t->head_arrived = true;
      t->skip_body = t->request.wants_body && !t->request.wants_body(t->response);
    }
    return line.size();
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {  // folded continuation
    auto more = trim_ows(line);
    auto& v = t->response.headers.back().value;
    if (!more.empty()) {
      if (!v.empty()) v += ' ';
      v += more;
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), lower);
  t->response.headers.push_back({std::move(name), std::string(trim_ows(line.substr(colon + 1)))});
  return line.size();
}

Outcome outcome_when_done(Transfer& t, CURLcode code) {
  if (code == CURLE_OK && t.head_arrived) return std::move(t.response);
  if (t.head_arrived) {
    t.response.body_error = body_error(t, code);
    return std::move(t.response);
  }
  if (code == CURLE_OK) {
    return std::unexpected(make_error(HttpErrorKind::Receive, t.request.url, "no response head"));
  }
  return std::unexpected(transport_error(t, code));
}

std::optional<Outcome> outcome_at_look(Transfer& t, Clock::time_point now) {
  const std::string& url = t.request.url;
  if (t.abandoned.load()) return std::unexpected(make_error(HttpErrorKind::Cancelled, url, ""));
  if (t.head_arrived && t.skip_body) return std::move(t.response);
  if (!t.head_arrived) {
    if (t.request.cancel && t.request.cancel->load()) {
      return std::unexpected(make_error(HttpErrorKind::Cancelled, url, ""));
    }
    if (reached(t.head_deadline, now) || reached(t.deadline, now)) {
      return std::unexpected(make_error(HttpErrorKind::Timeout, url, "operation timed out"));
    }
    return std::nullopt;
  }
  if (reached(t.deadline, now)) {
    t.response.body_error = make_error(HttpErrorKind::Body, url, "operation timed out");
    return std::move(t.response);
  }
  return std::nullopt;
}

}  // namespace zz::net::detail
