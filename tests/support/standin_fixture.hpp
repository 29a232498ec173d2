#pragma once
// Shared by the service client's integration tests: a test CA and server certificate made once per test
// program (openssl, through tools/service_standin/make-test-certs), a stand-in over http or https on
// loopback, a runtime and an HTTP client that trusts the test CA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "service_standin.hpp"
#include "support/helper_path.hpp"

namespace zz::testing {

enum class Transport { Http, Https };

inline std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::Http ? "http" : "https";
}

// Made once: <tmp>/ca.pem, server.pem, server.key.
inline const std::filesystem::path& test_certs() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("zz-standin-certs-" + std::to_string(::getpid()));
    std::string cmd = std::string("'") + helper_path("ZZ_MAKE_TEST_CERTS") + "' '" + d.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-certs failed");
    return d;
  }();
  return dir;
}

class StandInFixture : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    standin::StandInOptions options;
    net::HttpClientOptions client_options;
    if (GetParam() == Transport::Https) {
      options.cert_file = (test_certs() / "server.pem").string();
      options.key_file = (test_certs() / "server.key").string();
      client_options.extra_ca_file = test_certs() / "ca.pem";
    }
    auto s = standin::ServiceStandIn::start(options);
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    auto c = net::HttpClient::create(client_options);
    ASSERT_TRUE(c) << c.error();
    client = std::move(*c);
  }
  void TearDown() override {
    if (server) server->stop();
  }

  // Runs `f` (a callable returning a Task) on the runtime and waits for its value (at most 30 s).
  template <class F>
  auto run(F f) {
    auto r = runtime::block_on(rt, std::move(f), std::chrono::seconds(30));
    EXPECT_TRUE(r.has_value()) << "the task did not end";
    return std::move(*r);
  }

  // A port on which nothing listens.
  static int closed_port() {
    auto s = standin::ServiceStandIn::start({});
    int port = (*s)->port();
    (*s)->stop();
    return port;
  }

  runtime::Runtime rt{2};
  std::unique_ptr<standin::ServiceStandIn> server;
  std::shared_ptr<net::HttpClient> client;
};

}  // namespace zz::testing
