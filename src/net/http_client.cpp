// The engine thread, its multi handle, and the awaitable send: requests come in from any thread, the engine
// starts them on its multi handle, collects the finished ones and looks at the running ones every tick.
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
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "net/answer.hpp"
#include "net/request_builder.hpp"
#include "net/transfer.hpp"
#include "runtime/pending.hpp"
#include "runtime/task_executor.hpp"
#include "util/thread_name.hpp"

namespace zz::net {

using detail::Clock;
using detail::make_error;
using detail::Outcome;
using detail::Transfer;

namespace {

// How often the engine looks at cancel tokens and deadlines while transfers are active.
constexpr auto kTick = std::chrono::milliseconds{50};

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

}  // namespace

SendBudget send_budget(int sends) { return std::make_shared<std::atomic<int>>(sends); }

HttpError decode_error() { return {HttpErrorKind::Decode, "error decoding response body"}; }

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (detail::iequals(h.name, name)) return &h.value;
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

  void finish(const std::shared_ptr<Transfer>& t, Outcome outcome) {
    curl_multi_remove_handle(multi, t->easy);
    t->complete(std::move(outcome));
  }

  // The requests submitted since the last turn, and whether the engine is to stop.
  std::pair<std::vector<std::shared_ptr<Transfer>>, bool> take_incoming() {
    std::vector<std::shared_ptr<Transfer>> fresh;
    std::lock_guard lock(mutex);
    fresh.swap(incoming);
    return {std::move(fresh), stopping};
  }

  void fail_all_on_shutdown(std::vector<std::shared_ptr<Transfer>> fresh) {
    for (auto& t : fresh) active.push_back(std::move(t));
    for (auto& t : active) {
      if (t->easy) curl_multi_remove_handle(multi, t->easy);
      t->complete(
          std::unexpected(make_error(HttpErrorKind::Other, t->request.url, "the HTTP client was shut down")));
    }
    active.clear();
  }

  void start(std::vector<std::shared_ptr<Transfer>> fresh) {
    for (auto& t : fresh) {
      if (t->abandoned.load()) {
        t->complete(std::unexpected(make_error(HttpErrorKind::Cancelled, t->request.url, "")));
        continue;
      }
      if (t->request.cancel && t->request.cancel->load()) {  // raised before anything was sent
        t->complete(std::unexpected(make_error(HttpErrorKind::Cancelled, t->request.url, "")));
        continue;
      }
      if (auto err = detail::prepare_transfer(*t, options, ca_bundle)) {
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
  }

  // Lets libcurl move the transfers on, then ends those it reports done.
  void collect_finished() {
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
      finish(t, detail::outcome_when_done(*t, msg->data.result));
    }
  }

  // Cancel tokens, deadlines and abandoned transfers: ends each running transfer that should not run on.
  void police(Clock::time_point now) {
    for (auto it = active.begin(); it != active.end();) {
      if (auto outcome = detail::outcome_at_look(**it, now)) {
        finish(*it, std::move(*outcome));
        it = active.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run() {
    util::name_this_thread("zz-http");
    for (;;) {
      auto [fresh, stop] = take_incoming();
      if (stop) {
        fail_all_on_shutdown(std::move(fresh));
        return;
      }
      start(std::move(fresh));
      collect_finished();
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
  // An abort asked for while the task was busy has its cancellation still queued behind this step: the
  // request must not go out meanwhile.
  auto ex = co_await asio::this_coro::executor;
  runtime::detail::throw_if_aborted(ex);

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
  // An answer that came in the same turn as the abort is dropped with the task.
  runtime::detail::throw_if_aborted(ex);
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
