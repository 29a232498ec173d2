// How quickly the HTTP client and the runtime react: a cancel raised while the answer's head is awaited
// (the goal is well under 100 ms), a request on a reused loopback connection, a task's spawn and join, and a
// hop through the queue between threads.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/http_client.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using zz::net::HttpClient;
using zz::net::HttpRequest;

struct Server {
  httplib::Server s;
  int port = 0;
  std::thread t;
  std::mutex m;
  std::condition_variable cv;
  bool closing = false;

  Server() {
    s.Get("/ok", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& r) {
      std::unique_lock lock(m);
      cv.wait_for(lock, 5s, [&] { return closing; });
      r.set_content("late", "text/plain");
    });
    s.set_tcp_nodelay(true);  // the test server writes head and body apart; do not let Nagle delay them
    port = s.bind_to_any_port("127.0.0.1");
    t = std::thread([this] { s.listen_after_bind(); });
    while (port > 0 && !s.is_running()) std::this_thread::sleep_for(1ms);  // so that stop() is not lost
  }
  ~Server() {
    {
      std::lock_guard lock(m);
      closing = true;
    }
    cv.notify_all();
    s.stop();
    t.join();
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

void BM_CancelLatencyBeforeHead(benchmark::State& state) {
  Server server;
  auto client = *HttpClient::create();
  for (auto _ : state) {
    auto token = std::make_shared<std::atomic<bool>>(false);
    HttpRequest r;
    r.url = server.url("/stall");
    r.cancel = token;
    std::chrono::steady_clock::time_point raised;
    std::thread raiser([&] {
      std::this_thread::sleep_for(20ms);  // the request is out and waiting
      raised = std::chrono::steady_clock::now();
      token->store(true);
    });
    auto out = client->send_blocking(r);
    auto seen = std::chrono::steady_clock::now();
    raiser.join();
    if (out) state.SkipWithError("the stalled request was answered");
    state.SetIterationTime(std::chrono::duration<double>(seen - raised).count());
  }
}
BENCHMARK(BM_CancelLatencyBeforeHead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GetOnReusedConnection(benchmark::State& state) {
  Server server;
  auto client = *HttpClient::create();
  HttpRequest r;
  r.url = server.url("/ok");
  (void)client->send_blocking(r);  // open the connection
  for (auto _ : state) {
    auto out = client->send_blocking(r);
    if (!out) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_GetOnReusedConnection)->Unit(benchmark::kMicrosecond);

zz::runtime::Task<int> one() { co_return 1; }

void BM_SpawnAndJoin(benchmark::State& state) {
  zz::runtime::Runtime rt{2};
  for (auto _ : state) {
    auto r = rt.spawn(one()).wait_blocking();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SpawnAndJoin)->Unit(benchmark::kMicrosecond);

void BM_QueueHopBetweenThreads(benchmark::State& state) {
  auto [tx, rx] = zz::runtime::unbounded<int>();
  auto [back_tx, back_rx] = zz::runtime::unbounded<int>();
  std::thread echo([rx = std::move(rx), back = back_tx]() mutable {
    while (true) {
      auto v = rx.recv_blocking_for(10s);
      if (!v) return;
      back.send(*v);
    }
  });
  { auto drop = std::move(back_tx); }
  for (auto _ : state) {
    tx.send(1);
    auto v = back_rx.recv_blocking_for(10s);
    benchmark::DoNotOptimize(v);
  }
  { auto drop = std::move(tx); }
  echo.join();
}
BENCHMARK(BM_QueueHopBetweenThreads)->Unit(benchmark::kMicrosecond);

}  // namespace
