#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/pending.hpp"
#include "util/thread_name.hpp"

namespace zz::net {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = Result<HttpResponse, HttpError>;

// How often the engine looks at cancel tokens and deadlines while transfers are active.
constexpr auto kTick = std::chrono::milliseconds{50};

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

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

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The URL as error texts show it: without user name or password.
std::string display_url(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto authority_start = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

std::string_view kind_phrase(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Builder:
      return "builder error";
    case HttpErrorKind::Body:
      return "request or response body error";
    case HttpErrorKind::Decode:
      return "error decoding response body";
    case HttpErrorKind::Cancelled:
      return "request cancelled";
    case HttpErrorKind::Connect:
    case HttpErrorKind::Tls:
    case HttpErrorKind::Timeout:
    case HttpErrorKind::Send:
    case HttpErrorKind::Receive:
    case HttpErrorKind::Other:
      break;
  }
  return "error sending request";
}

HttpError make_error(HttpErrorKind kind, std::string_view url, std::string_view detail) {
  std::string text(kind_phrase(kind));
  if (!url.empty()) text += " for url (" + display_url(url) + ")";
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return {kind, std::move(text)};
}

std::string lower_errno_text(long err) {
  std::string s = std::strerror(static_cast<int>(err));
  if (!s.empty()) s[0] = lower(s[0]);
  return s;
}

// One request on its way through the engine. Created by send(); afterwards touched only by the engine thread,
// except `abandoned`, which the awaiting task raises when it is aborted.
struct Transfer {
  HttpRequest request;
  std::move_only_function<void(Outcome)> done;
  std::atomic<bool> abandoned{false};

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Clock::time_point started;
  std::optional<Clock::time_point> head_deadline;
  std::optional<Clock::time_point> deadline;
  bool head_arrived = false;
  bool skip_body = false;       // the caller decided at the head
  bool resend_refused = false;  // the budget held no send for libcurl's re-send
  HttpResponse response;

  ~Transfer() {
    if (header_list) curl_slist_free_all(header_list);
    if (easy) curl_easy_cleanup(easy);
  }

  void complete(Outcome outcome) {
    if (done) {
      auto d = std::move(done);
      done = nullptr;
      d(std::move(outcome));
    }
  }
};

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

std::string read_file(const std::filesystem::path& p, bool& ok) {
  std::ifstream in(p, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the certificates in a PEM text; 0 when none parses.
int count_pem_certificates(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  int n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  ERR_clear_error();
  BIO_free(bio);
  return n;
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

}  // namespace

SendBudget send_budget(int sends) { return std::make_shared<std::atomic<int>>(sends); }

HttpError decode_error() { return {HttpErrorKind::Decode, "error decoding response body"}; }

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}

// Wakes the engine's poll from other threads; outlives the engine so a late abort finds nothing to wake.
struct Waker {
  std::mutex mutex;  // guards multi
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }
};

// The engine: one thread that owns the multi handle, its connection pool and every transfer on it.
struct HttpClient::Engine {
  HttpClientOptions options;
  std::string ca_bundle;  // system CAs + the extra CA, when an extra CA is configured
  CURLM* multi = nullptr;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();

  std::mutex mutex;  // guards `incoming` and `stopping`
  std::vector<std::shared_ptr<Transfer>> incoming;
  bool stopping = false;

  std::list<std::shared_ptr<Transfer>> active;  // engine thread only
  std::thread thread;

  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    waker->wake();
    if (thread.joinable()) thread.join();
    {
      std::lock_guard lock(waker->mutex);
      waker->multi = nullptr;
    }
    if (multi) curl_multi_cleanup(multi);
  }

  void submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        incoming.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t) {
      t->complete(
          std::unexpected(make_error(HttpErrorKind::Other, t->request.url, "the HTTP client was shut down")));
      return;
    }
    waker->wake();
  }

  // Sets up the easy handle; a failure is the request's builder error.
  std::optional<HttpError> prepare(Transfer& t) {
    const HttpRequest& r = t.request;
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

    bool has_content_type = false, has_expect = false;
    for (const auto& h : r.headers) {
      if (!is_token(h.name)) return make_error(HttpErrorKind::Builder, r.url, "invalid HTTP header name");
      if (!is_valid_header_value(h.value)) {
        return make_error(HttpErrorKind::Builder, r.url, "invalid HTTP header value for \"" + h.name + "\"");
      }
      has_content_type = has_content_type || iequals(h.name, "content-type");
      has_expect = has_expect || iequals(h.name, "expect");
      // curl reads "Name:" as "remove the header"; "Name;" sends it with an empty value.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }

    t.easy = curl_easy_init();
    if (!t.easy) return make_error(HttpErrorKind::Builder, r.url, "out of memory");
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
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

    if (r.method == "GET" && r.body.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD" && r.body.empty()) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      // curl would add a form content type of its own; send only what the caller set.
      if (!has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    }
    if (!has_expect) t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

    t.started = Clock::now();
    if (r.head_timeout) t.head_deadline = t.started + *r.head_timeout;
    if (r.timeout) t.deadline = t.started + *r.timeout;
    return std::nullopt;
  }

  void finish(const std::shared_ptr<Transfer>& t, Outcome outcome) {
    curl_multi_remove_handle(multi, t->easy);
    t->complete(std::move(outcome));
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
        return make_error(HttpErrorKind::Connect, url,
                          os_err ? lower_errno_text(os_err) : "could not connect");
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

  HttpError body_error(Transfer& t, CURLcode code) {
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

  void on_done(const std::shared_ptr<Transfer>& t, CURLcode code) {
    if (code == CURLE_OK && t->head_arrived) {
      finish(t, std::move(t->response));
    } else if (t->head_arrived) {
      t->response.body_error = body_error(*t, code);
      finish(t, std::move(t->response));
    } else if (code == CURLE_OK) {
      finish(t, std::unexpected(make_error(HttpErrorKind::Receive, t->request.url, "no response head")));
    } else {
      finish(t, std::unexpected(transport_error(*t, code)));
    }
  }

  static bool reached(const std::optional<Clock::time_point>& deadline, Clock::time_point now) {
    return deadline && now >= *deadline;
  }

  // Cancel tokens, deadlines and abandoned transfers. Returns true when a transfer was removed.
  void police(Clock::time_point now) {
    for (auto it = active.begin(); it != active.end();) {
      auto& t = *it;
      const std::string& url = t->request.url;
      std::optional<Outcome> outcome;
      if (t->abandoned.load()) {
        outcome.emplace(std::unexpected(make_error(HttpErrorKind::Cancelled, url, "")));
      } else if (t->head_arrived && t->skip_body) {
        outcome.emplace(std::move(t->response));
      } else if (!t->head_arrived) {
        if (t->request.cancel && t->request.cancel->load()) {
          outcome.emplace(std::unexpected(make_error(HttpErrorKind::Cancelled, url, "")));
        } else if (reached(t->head_deadline, now) || reached(t->deadline, now)) {
          outcome.emplace(std::unexpected(make_error(HttpErrorKind::Timeout, url, "operation timed out")));
        }
      } else if (reached(t->deadline, now)) {
        t->response.body_error = make_error(HttpErrorKind::Body, url, "operation timed out");
        outcome.emplace(std::move(t->response));
      }
      if (outcome) {
        finish(t, std::move(*outcome));
        it = active.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run() {
    util::name_this_thread("zz-http");
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> fresh;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        fresh.swap(incoming);
        stop = stopping;
      }
      if (stop) {
        for (auto& t : fresh) active.push_back(std::move(t));
        for (auto& t : active) {
          if (t->easy) curl_multi_remove_handle(multi, t->easy);
          t->complete(std::unexpected(
              make_error(HttpErrorKind::Other, t->request.url, "the HTTP client was shut down")));
        }
        active.clear();
        return;
      }
      for (auto& t : fresh) {
        if (t->abandoned.load()) {
          t->complete(std::unexpected(make_error(HttpErrorKind::Cancelled, t->request.url, "")));
          continue;
        }
        if (t->request.cancel && t->request.cancel->load()) {  // raised before anything was sent
          t->complete(std::unexpected(make_error(HttpErrorKind::Cancelled, t->request.url, "")));
          continue;
        }
        if (auto err = prepare(*t)) {
          t->complete(std::unexpected(std::move(*err)));
          continue;
        }
        if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          t->complete(std::unexpected(
              make_error(HttpErrorKind::Other, t->request.url, "could not start the transfer")));
          continue;
        }
        active.push_back(std::move(t));
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it =
            std::find_if(active.begin(), active.end(), [&](auto& t) { return t->easy == msg->easy_handle; });
        if (it == active.end()) continue;
        auto t = *it;
        active.erase(it);
        on_done(t, msg->data.result);
      }
      police(Clock::now());

      int wait_ms = active.empty() ? 10'000 : static_cast<int>(kTick.count());
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
};

HttpClient::HttpClient(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  static std::once_flag curl_init;
  static CURLcode init_result = CURLE_OK;
  std::call_once(curl_init, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK)
    return fail(std::string("HTTP client setup failed: ") + curl_easy_strerror(init_result));

  auto engine = std::make_unique<Engine>();
  if (options.extra_ca_file) {
    bool ok = false;
    std::string extra = read_file(*options.extra_ca_file, ok);
    if (!ok) return fail("read CA file failed: " + options.extra_ca_file->string());
    if (count_pem_certificates(extra) == 0) {
      return fail("read CA file failed: no PEM certificate in " + options.extra_ca_file->string());
    }
    // curl takes one CA source; keep the system's trust and add ours to it.
    std::string system;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->cainfo) system = read_file(info->cainfo, ok);
    engine->ca_bundle = system + "\n" + extra + "\n";
  }
  engine->options = std::move(options);
  engine->multi = curl_multi_init();
  if (!engine->multi) return fail("HTTP client setup failed: curl_multi_init");
  engine->waker->multi = engine->multi;
  curl_multi_setopt(engine->multi, CURLMOPT_MAXCONNECTS, 64L);
  Engine* e = engine.get();
  try {
    engine->thread = std::thread([e] { e->run(); });
  } catch (const std::system_error& err) {
    return fail(std::string("HTTP client setup failed: ") + err.what());
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

const HttpClientOptions& HttpClient::options() const { return engine_->options; }

namespace {

// The awaiting side of one send(): completed exactly once, by the engine, by the task's abort, or by the
// runtime's shutdown while the request is still out.
struct SendOp final : runtime::detail::PendingOp {
  std::atomic<bool> completed{false};
  std::optional<Outcome> outcome;
  asio::any_io_executor ex;
  asio::cancellation_slot slot;
  std::move_only_function<void(std::error_code)> handler;
  std::shared_ptr<runtime::detail::PendingSet> pending;
  std::weak_ptr<Transfer> transfer;

  static void resume(const std::shared_ptr<SendOp>& op, std::error_code ec) {
    runtime::detail::unregister_pending(op->pending, op.get());
    asio::post(op->ex, [op, ec] {
      if (op->slot.is_connected()) op->slot.clear();
      auto h = std::move(op->handler);
      op->handler = nullptr;
      h(ec);
    });
  }

  void on_shutdown() override {
    if (completed.exchange(true)) return;
    if (auto t = transfer.lock()) t->abandoned.store(true);  // the engine drops it at its next look
    auto h = std::move(handler);
    handler = nullptr;
    h = nullptr;  // destroys the suspended task while its context still exists
    ex = {};
  }
};

}  // namespace

runtime::Task<Result<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw std::system_error(asio::error::operation_aborted);

  auto op = std::make_shared<SendOp>();
  auto transfer = std::make_shared<Transfer>();
  transfer->request = std::move(request);
  Engine* engine = engine_.get();
  std::shared_ptr<Waker> waker = engine->waker;
  auto initiate = [op, transfer, engine, waker](auto handler) {
    op->ex = asio::get_associated_executor(handler);
    op->slot = asio::get_associated_cancellation_slot(handler);
    op->handler = std::move(handler);
    op->transfer = transfer;
    op->pending = runtime::detail::register_pending(op->ex, op);
    if (!op->pending) return;  // the runtime is going away
    transfer->done = [op](Outcome outcome) {
      if (op->completed.exchange(true)) return;
      op->outcome.emplace(std::move(outcome));
      SendOp::resume(op, {});
    };
    if (op->slot.is_connected()) {
      std::weak_ptr<Transfer> weak = transfer;
      op->slot.assign([op, weak, waker](asio::cancellation_type) {
        // Claim the completion before the engine can see the transfer abandoned and answer it.
        if (op->completed.exchange(true)) return;
        if (auto t = weak.lock()) {
          t->abandoned.store(true);
          waker->wake();
        }
        SendOp::resume(op, asio::error::operation_aborted);
      });
    }
    engine->submit(transfer);
  };
  transfer.reset();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(std::move(initiate),
                                                                                       asio::use_awaitable);
  // The completion always sets the outcome before resuming; a resume without one is a cancelled wait.
  std::optional<Outcome>& outcome = op->outcome;
  if (!outcome) throw std::system_error(asio::error::operation_aborted);
  co_return std::move(*outcome);
}

Result<HttpResponse, HttpError> HttpClient::send_blocking(HttpRequest request) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  auto transfer = std::make_shared<Transfer>();
  transfer->request = std::move(request);
  transfer->done = [promise](Outcome outcome) { promise->set_value(std::move(outcome)); };
  engine_->submit(std::move(transfer));
  return future.get();
}

}  // namespace zz::net
