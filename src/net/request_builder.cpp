// Turns an HttpRequest into a libcurl easy handle: the request's checks, its header list, the client's fixed
// options, the method and body, and the send budget's hook.
#include "net/request_builder.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "net/answer.hpp"

namespace zz::net::detail {

namespace {

bool is_tchar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// Header values may hold visible ASCII, blanks, tabs and bytes >= 0x80; never a line break or other control.
bool is_valid_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

// Called by libcurl each time the request is about to go on the wire, its own re-sends included.
int on_before_send(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  const auto& budget = t->request.budget;
  if (!budget) return CURL_PREREQFUNC_OK;
  int left = budget->load();
  while (left > 0 && !budget->compare_exchange_weak(left, left - 1)) {
  }
  if (left > 0) return CURL_PREREQFUNC_OK;
  t->resend_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

// The method, and the URL's form and scheme.
std::optional<HttpError> check_request(const HttpRequest& r) {
  if (!is_token(r.method)) return make_error(HttpErrorKind::Builder, "", "invalid HTTP method");
  CURLU* u = curl_url();
  CURLUcode uc = curl_url_set(u, CURLUPART_URL, r.url.c_str(), 0);
  char* scheme = nullptr;
  if (uc == CURLUE_OK) curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  bool scheme_ok = scheme && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
  curl_free(scheme);
  curl_url_cleanup(u);
  if (uc != CURLUE_OK) return make_error(HttpErrorKind::Builder, "", "relative URL without a base");
  if (!scheme_ok) return make_error(HttpErrorKind::Builder, r.url, "URL scheme is not allowed");
  return std::nullopt;
}

struct CallerHeaders {
  bool has_content_type = false;
  bool has_expect = false;
};

// The caller's headers into the transfer's list, each checked.
Result<CallerHeaders, HttpError> add_caller_headers(Transfer& t) {
  const HttpRequest& r = t.request;
  CallerHeaders seen;
  for (const auto& h : r.headers) {
    if (!is_token(h.name))
      return std::unexpected(make_error(HttpErrorKind::Builder, r.url, "invalid HTTP header name"));
    if (!is_valid_header_value(h.value)) {
      return std::unexpected(
          make_error(HttpErrorKind::Builder, r.url, "invalid HTTP header value for \"" + h.name + "\""));
    }
    seen.has_content_type = seen.has_content_type || iequals(h.name, "content-type");
    seen.has_expect = seen.has_expect || iequals(h.name, "expect");
    // curl reads "Name:" as "remove the header"; "Name;" sends it with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  return seen;
}

// What every request does the same way: checks on, no redirects, the pool's time-outs, the callbacks.
void set_fixed_options(Transfer& t, const HttpClientOptions& options, std::string& ca_bundle) {
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) {
    curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.keepalive_idle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.keepalive_interval.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_before_send);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
}

void set_method_and_body(Transfer& t, CallerHeaders seen) {
  const HttpRequest& r = t.request;
  CURL* e = t.easy;
  if (r.method == "GET" && r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD" && r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // curl would add a form content type of its own; send only what the caller set.
    if (!seen.has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
  }
  if (!seen.has_expect) t.header_list = curl_slist_append(t.header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
}

}  // namespace

std::optional<HttpError> prepare_transfer(Transfer& t, const HttpClientOptions& options,
                                          std::string& ca_bundle) {
  if (auto err = check_request(t.request)) return err;
  auto seen = add_caller_headers(t);
  if (!seen) return std::move(seen.error());
  t.easy = curl_easy_init();
  if (!t.easy) return make_error(HttpErrorKind::Builder, t.request.url, "out of memory");
  set_fixed_options(t, options, ca_bundle);
  set_method_and_body(t, *seen);

  t.started = Clock::now();
  if (t.request.head_timeout) t.head_deadline = t.started + *t.request.head_timeout;
  if (t.request.timeout) t.deadline = t.started + *t.request.timeout;
  return std::nullopt;
}

}  // namespace zz::net::detail
