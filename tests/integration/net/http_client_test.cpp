// The HTTP client against loopback servers (plain and TLS with a CA made for the test).
#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"

namespace zz::net {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kLong = 20s;  // "surely done by now"; never a speed requirement

// Lets handlers stall until the test (or the fixture's tear-down) releases them.
class Gate {
 public:
  void wait(std::chrono::milliseconds limit = 10'000ms) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

void add_routes(httplib::Server& s, Gate& gate, std::atomic<int>& stall_hits, std::atomic<bool>& head_sent) {
  s.Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("User-Agent"), "text/plain");
  });
  s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/ua");
    res.set_content("moved", "text/plain");
  });
  s.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("X-Multi", "first");
    res.set_header("Retry-After", "30");
    res.set_header("X-Multi", "second");
    res.set_content("{}", "application/json");
  });
  s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    std::string ct = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "none";
    res.set_content(std::to_string(req.body.size()) + "|expect=" + (req.has_header("Expect") ? "yes" : "no") +
                        "|ct=" + ct + "|auth=" + req.get_header_value("Authorization"),
                    "text/plain");
  });
  s.Get("/stall-head", [&gate, &stall_hits](const httplib::Request&, httplib::Response& res) {
    ++stall_hits;
    gate.wait();
    res.set_content("late", "text/plain");
  });
  s.Get("/slow-body", [&gate, &head_sent](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [&gate, &head_sent](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) {
                                         sink.write("part", 4);
                                         head_sent = true;
                                         return true;
                                       }
                                       gate.wait();
                                       sink.write("rest", 4);
                                       sink.done();
                                       return true;
                                     });
  });
}

// A loopback server on a free port, serving until destroyed.
template <class ServerT>
class Loopback {
 public:
  template <class... Args>
  explicit Loopback(Args&&... args) : server_(std::forward<Args>(args)...) {
    add_routes(server_, gate, stall_hits, head_sent);
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave the loop waiting forever.
    while (port_ > 0 && !server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Loopback() {
    gate.open();
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] bool ok() const { return port_ > 0 && server_.is_valid(); }
  [[nodiscard]] std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  [[nodiscard]] int port() const { return port_; }

  Gate gate;
  std::atomic<int> stall_hits{0};
  std::atomic<bool> head_sent{false};  // /slow-body wrote its head and first chunk

 private:
  ServerT server_;
  int port_ = -1;
  std::thread thread_;
};

std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
  auto c = HttpClient::create(std::move(options));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? *c : nullptr;
}

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// A port on which nothing listens.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class HttpClientTest : public ::testing::Test {
 protected:
  Loopback<httplib::Server> server;
  runtime::Runtime rt{2};
  std::shared_ptr<HttpClient> client = make_client();

  Result<HttpResponse, HttpError> send(HttpRequest r) {
    auto c = client;
    auto out = runtime::block_on(
        rt,
        [c, r = std::move(r)]() mutable -> runtime::Task<Result<HttpResponse, HttpError>> {
          co_return co_await c->send(std::move(r));
        },
        kLong);
    if (!out) return std::unexpected(HttpError{HttpErrorKind::Other, runtime::to_string(out.error())});
    return std::move(*out);
  }
};

TEST_F(HttpClientTest, SendsTheUserAgentAndReadsTheAnswer) {
  ASSERT_TRUE(server.ok());
  for (bool blocking : {false, true}) {
    auto r = blocking ? client->send_blocking(get(server.url("http", "/ua")))
                      : send(get(server.url("http", "/ua")));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "zeru-zavuz/1.0.0");
    EXPECT_FALSE(r->body_error);
    ASSERT_NE(r->header("content-type"), nullptr);
    EXPECT_EQ(*r->header("Content-Type"), "text/plain");
  }
}

TEST_F(HttpClientTest, KeepsHeaderOrderWithLowerCaseNames) {
  auto r = send(get(server.url("http", "/headers")));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 429);
  std::vector<std::string> multi;
  for (const auto& h : r->headers) {
    for (char c : h.name) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << h.name;
    if (h.name == "x-multi") multi.push_back(h.value);
  }
  EXPECT_EQ(multi, (std::vector<std::string>{"first", "second"}));
  ASSERT_NE(r->header("RETRY-AFTER"), nullptr);
  EXPECT_EQ(*r->header("retry-after"), "30");
  EXPECT_EQ(*r->header("x-multi"), "first");
  EXPECT_EQ(r->header("x-absent"), nullptr);
}

TEST_F(HttpClientTest, ReusesTheConnection) {
  auto first = send(get(server.url("http", "/port")));
  auto second = send(get(server.url("http", "/port")));
  auto third = client->send_blocking(get(server.url("http", "/port")));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->body, second->body);
  EXPECT_EQ(second->body, third->body);
}

TEST_F(HttpClientTest, ReturnsRedirectsAsTheyAre) {
  auto r = send(get(server.url("http", "/redirect")));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 302);
  ASSERT_NE(r->header("location"), nullptr);
  EXPECT_EQ(*r->header("location"), "/ua");
  EXPECT_EQ(r->body, "moved");
}

TEST_F(HttpClientTest, PostsLargeBodiesWithoutExpectAndWithOnlyTheCallersHeaders) {
  HttpRequest r;
  r.method = "POST";
  r.url = server.url("http", "/echo");
  r.headers = {{"Authorization", "Bearer tok"}, {"Content-Type", "audio/wav"}};
  r.body.assign(3 * 1024 * 1024, 'x');
  auto out = send(r);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->body, "3145728|expect=no|ct=audio/wav|auth=Bearer tok");

  HttpRequest bare;
  bare.method = "POST";
  bare.url = server.url("http", "/echo");
  bare.body = "{}";
  out = send(bare);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->body, "2|expect=no|ct=none|auth=");
}

TEST_F(HttpClientTest, CancelBeforeTheHeadEndsTheRequest) {
  auto token = std::make_shared<std::atomic<bool>>(false);
  HttpRequest r = get(server.url("http", "/stall-head"));
  r.cancel = token;
  std::chrono::steady_clock::time_point raised;
  std::thread raiser([&] {
    while (server.stall_hits.load() == 0) std::this_thread::sleep_for(5ms);
    raised = std::chrono::steady_clock::now();
    token->store(true);
  });
  auto out = send(r);
  auto seen = std::chrono::steady_clock::now();
  raiser.join();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(out.error().text, "request cancelled for url (" + server.url("http", "/stall-head") + ")");
  EXPECT_LT(seen - raised, 2s);  // generous: the token is read every few tens of milliseconds

  // The client keeps working afterwards.
  auto next = send(get(server.url("http", "/ua")));
  ASSERT_TRUE(next.has_value()) << next.error().text;
}

TEST_F(HttpClientTest, ARaisedTokenSendsNothing) {
  HttpRequest r = get(server.url("http", "/stall-head"));
  r.cancel = std::make_shared<std::atomic<bool>>(true);
  auto out = send(r);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, HttpErrorKind::Cancelled);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.stall_hits.load(), 0);
}

TEST_F(HttpClientTest, TheTokenIsNoLongerReadOnceTheHeadArrived) {
  auto token = std::make_shared<std::atomic<bool>>(false);
  HttpRequest r = get(server.url("http", "/slow-body"));
  r.cancel = token;
  std::thread later([&] {
    while (!server.head_sent.load()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);  // ... and has reached the client by then
    token->store(true);
    std::this_thread::sleep_for(300ms);
    server.gate.open();
  });
  auto out = send(r);
  later.join();
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->body, "partrest");
  EXPECT_FALSE(out->body_error);
}

TEST_F(HttpClientTest, TimeOuts) {
  // Head time-out and total time-out before the head: a failure without an answer.
  for (bool total : {false, true}) {
    SCOPED_TRACE(total ? "total" : "head");
    HttpRequest r = get(server.url("http", "/stall-head"));
    (total ? r.timeout : r.head_timeout) = 200ms;
    auto out = send(r);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, HttpErrorKind::Timeout);
    EXPECT_EQ(out.error().text, "error sending request for url (" + server.url("http", "/stall-head") +
                                    "): operation timed out");
  }
  // The total time-out while the body is read: the answer with a body error.
  HttpRequest r = get(server.url("http", "/slow-body"));
  r.timeout = 1s;
  r.head_timeout = 5s;  // the head comes at once: only the total time-out can end this
  auto out = send(r);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->status, 200);
  ASSERT_TRUE(out->body_error);
  EXPECT_EQ(out->body_error->kind, HttpErrorKind::Body);
  EXPECT_EQ(out->body_error->text, "request or response body error for url (" +
                                       server.url("http", "/slow-body") + "): operation timed out");
}

TEST_F(HttpClientTest, ConnectionRefused) {
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/usage";
  auto out = send(get(url));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, HttpErrorKind::Connect);
  EXPECT_EQ(out.error().text, "error sending request for url (" + url + "): connection refused");
}

TEST_F(HttpClientTest, ConnectTimeOut) {
  // A listener whose accept queue is full drops further handshakes, so the connect never completes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {  // fill the queue (non-blocking connects)
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(50ms);
  HttpClientOptions o;
  o.connect_timeout = 300ms;
  auto quick = make_client(o);
  ASSERT_TRUE(quick);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
  auto out = quick->send_blocking(get(url));
  for (int c : fillers) ::close(c);
  ::close(fd);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, HttpErrorKind::Connect);
  EXPECT_EQ(out.error().text, "error sending request for url (" + url + "): connection timed out");
}

TEST_F(HttpClientTest, RefusesRequestsItCannotBuildWithoutEchoingValues) {
  struct Case {
    const char* name;
    HttpRequest request;
    std::string text;
  };
  std::string base = server.url("http", "/echo");
  std::vector<Case> cases;
  {
    HttpRequest r = get(base);
    r.headers = {{"Authorization", "Bearer secret-token\r\nX-Injected: 1"}};
    cases.push_back(
        {"line break in a value", r,
         "builder error for url (" + base + "): invalid HTTP header value for \"Authorization\""});
  }
  {
    HttpRequest r = get(base);
    r.headers = {{"Bad Name", "v"}};
    cases.push_back({"blank in a name", r, "builder error for url (" + base + "): invalid HTTP header name"});
  }
  cases.push_back({"no scheme", get("not a url"), "builder error: relative URL without a base"});
  cases.push_back({"other scheme", get("ftp://127.0.0.1/x"),
                   "builder error for url (ftp://127.0.0.1/x): URL scheme is not allowed"});
  {
    HttpRequest r = get(base);
    r.method = "GE T";
    cases.push_back({"bad method", r, "builder error: invalid HTTP method"});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = send(c.request);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, HttpErrorKind::Builder);
    EXPECT_EQ(out.error().text, c.text);
    EXPECT_EQ(out.error().text.find("secret"), std::string::npos);
  }
  // The URL shown in error texts leaves out a user name and password.
  std::string with_login = "http://user:pw@127.0.0.1:" + std::to_string(closed_port()) + "/p";
  auto out = send(get(with_login));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text.find("pw@"), std::string::npos) << out.error().text;
}

TEST_F(HttpClientTest, AbortingTheTaskAbandonsTheRequest) {
  auto c = client;
  auto h = rt.spawn([c, url = server.url("http", "/stall-head")]() -> runtime::Task<int> {
    auto r = co_await c->send(get(url));
    co_return r ? r->status : -1;
  });
  while (server.stall_hits.load() == 0) std::this_thread::sleep_for(5ms);
  h.abort();
  auto r = h.wait_blocking(kLong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), runtime::JoinError::Aborted);
  auto next = send(get(server.url("http", "/ua")));
  ASSERT_TRUE(next.has_value()) << next.error().text;
}

TEST_F(HttpClientTest, ATaskAbortedWhileBusySendsNothing) {
  runtime::Runtime one{1};
  std::atomic<bool> started{false}, go{false}, after_send{false};
  auto h = one.spawn([&, c = client, url = server.url("http", "/stall-head")]() -> runtime::Task<void> {
    started = true;
    while (!go) std::this_thread::yield();  // busy until abort() has returned
    (void)co_await c->send(get(url));
    after_send = true;
  });
  while (!started) std::this_thread::yield();
  // Holds the one pool thread right after the task's step, ahead of the cancellation abort() queued: a
  // request handed to the engine would reach the server meanwhile.
  one.post([&stall_hits = server.stall_hits] {
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (stall_hits.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
  });
  h.abort();
  go = true;
  auto r = h.wait_blocking(kLong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), runtime::JoinError::Aborted);
  EXPECT_FALSE(after_send);
  one.shutdown();  // waits for the hold to end
  EXPECT_EQ(server.stall_hits.load(), 0);
}

TEST(HttpClientLifetime, OwnersGoingAwayWithRequestsInFlight) {
  Loopback<httplib::Server> server;
  // The client goes first: the request fails instead of hanging.
  {
    auto client = make_client();
    std::optional<Result<HttpResponse, HttpError>> out;
    std::thread t([&] { out = client->send_blocking(get(server.url("http", "/stall-head"))); });
    while (server.stall_hits.load() == 0) std::this_thread::sleep_for(5ms);
    client.reset();
    t.join();
    ASSERT_TRUE(out && !out->has_value());
    EXPECT_EQ(out->error().kind, HttpErrorKind::Other);
  }
  // The runtime goes first: the waiting task is dropped and nothing is left dangling.
  {
    auto client = make_client();
    runtime::JoinHandle<int> h;
    {
      runtime::Runtime rt{1};
      h = rt.spawn([client, url = server.url("http", "/stall-head")]() -> runtime::Task<int> {
        auto r = co_await client->send(get(url));
        co_return r ? r->status : -1;
      });
      while (server.stall_hits.load() < 2) std::this_thread::sleep_for(5ms);
    }
    auto r = h.wait_blocking(kLong);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), runtime::JoinError::Failed);
    auto next = client->send_blocking(get(server.url("http", "/ua")));
    ASSERT_TRUE(next.has_value()) << next.error().text;
  }
}

// TLS: a CA made for this test run signs the server's certificate.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zz-net-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = new fs::path(tmpl);
    auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); };
    std::string d = dir_->string();
    std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ASSERT_EQ(run("openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d + "/ca.pem -days 2 " +
                  "-subj '/CN=Loopback Test CA' -addext basicConstraints=critical,CA:TRUE " +
                  "-addext keyUsage=critical,keyCertSign,cRLSign"),
              0);
    auto make_leaf = [&](const std::string& name, const std::string& san) {
      std::ofstream(d + "/" + name + ".ext")
          << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
      return run("openssl req " + ec + " -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
                 ".csr -subj '/CN=" + name + "'") == 0 &&
             run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " + d + "/" +
                 name + ".ext") == 0;
    };
    ASSERT_TRUE(make_leaf("loopback", "IP:127.0.0.1,DNS:localhost"));
    ASSERT_TRUE(make_leaf("elsewhere", "DNS:elsewhere.example"));
  }
  static void TearDownTestSuite() {
    if (dir_) {
      std::error_code ec;
      fs::remove_all(*dir_, ec);
      delete dir_;
      dir_ = nullptr;
    }
  }
  static std::string file(const std::string& name) { return (*dir_ / name).string(); }
  static fs::path* dir_;
};
fs::path* TlsTest::dir_ = nullptr;

TEST_F(TlsTest, TheTestCaIsAddedToTheSystemTrust) {
  Loopback<httplib::SSLServer> server(file("loopback.pem").c_str(), file("loopback.key").c_str());
  ASSERT_TRUE(server.ok());
  std::string url = server.url("https", "/ua");

  HttpClientOptions with_ca;
  with_ca.extra_ca_file = file("ca.pem");
  auto trusted = make_client(with_ca);
  ASSERT_TRUE(trusted);
  auto ok = trusted->send_blocking(get(url));
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "zeru-zavuz/1.0.0");
  auto again = trusted->send_blocking(get(server.url("https", "/port")));
  auto again2 = trusted->send_blocking(get(server.url("https", "/port")));
  ASSERT_TRUE(again && again2);
  EXPECT_EQ(again->body, again2->body);  // the TLS connection is reused too

  auto plain = make_client();
  auto refused = plain->send_blocking(get(url));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Tls);
  EXPECT_TRUE(refused.error().text.starts_with("error sending request for url (" + url + "): TLS error: "))
      << refused.error().text;
}

TEST_F(TlsTest, TheHostNameIsChecked) {
  Loopback<httplib::SSLServer> server(file("elsewhere.pem").c_str(), file("elsewhere.key").c_str());
  ASSERT_TRUE(server.ok());
  HttpClientOptions with_ca;
  with_ca.extra_ca_file = file("ca.pem");
  auto client = make_client(with_ca);
  auto out = client->send_blocking(get(server.url("https", "/ua")));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, HttpErrorKind::Tls);
}

TEST_F(TlsTest, AnUnreadableCaFileFailsTheClient) {
  for (const auto& path : {file("missing.pem"), file("loopback.ext")}) {
    HttpClientOptions o;
    o.extra_ca_file = path;
    auto c = HttpClient::create(o);
    ASSERT_FALSE(c.has_value()) << path;
    EXPECT_TRUE(c.error().starts_with("read CA file failed: ")) << c.error();
  }
}

}  // namespace
}  // namespace zz::net
