#include "net/service_origin.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zz::net {
namespace {

EndpointChoice choose(std::map<std::string, std::string> env) {
  return choose_service_endpoint("https://api.example.test",
                                 [&](const char* name) -> std::optional<std::string> {
                                   auto it = env.find(name);
                                   if (it == env.end()) return std::nullopt;
                                   return it->second;
                                 });
}

TEST(ServiceOrigin, OverrideAcceptsHttpsOrLoopbackHttpOnly) {
  struct Case {
    const char* url;
    const char* base;  // what is used
    bool warned;
  };
  const Case cases[] = {
      {"https://staging.example.test", "https://staging.example.test", false},
      {"https://staging.example.test/", "https://staging.example.test", false},
      {"HTTPS://Staging.Example.Test:8443", "https://staging.example.test:8443", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
      {"http://127.1.2.3:8080", "http://127.1.2.3:8080", false},
      {"http://localhost:9", "http://localhost:9", false},
      {"http://[::1]:9", "http://[::1]:9", false},
      {"http://example.test", "https://api.example.test", true},
      {"http://10.0.0.1:80", "https://api.example.test", true},
      {"http://127.0.0.1.evil.test", "https://api.example.test", true},
      // Not canonical dotted quads: names to the resolver, not addresses.
      {"http://127.0.0.08", "https://api.example.test", true},
      {"http://127.0.0.010:80", "https://api.example.test", true},
      {"http://0127.0.0.1", "https://api.example.test", true},
      {"http://127.00.0.1", "https://api.example.test", true},
      {"http://127.0.0.0", "http://127.0.0.0", false},
      {"http://127.0.1", "https://api.example.test", true},
      {"http://[::0:1]", "https://api.example.test", true},
      {"http://localhost.evil.test", "https://api.example.test", true},
      {"http://user@127.0.0.1", "https://api.example.test", true},
      {"ftp://127.0.0.1", "https://api.example.test", true},
      {"https://host/path", "https://api.example.test", true},
      {"https://host:0", "https://api.example.test", true},
      {"https://host:70000", "https://api.example.test", true},
      {"not a url", "https://api.example.test", true},
  };
  for (const auto& c : cases) {
    auto got = choose({{"ZERU_ZAVUZ_SERVICE_URL", c.url}});
    EXPECT_EQ(got.endpoint.base_url, c.base) << c.url;
    EXPECT_EQ(!got.warnings.empty(), c.warned) << c.url;
  }
  EXPECT_EQ(choose({}).endpoint.base_url, "https://api.example.test");
  EXPECT_TRUE(choose({}).warnings.empty());
}

// A refused value never brings a password into the log: a value that is no origin is not quoted at all (an
// @ after a / may end a password or belong to a path), and one that parses has no user information to quote.
TEST(ServiceOrigin, NoWarningAboutARefusedValueHoldsItsPassword) {
  const std::string not_an_origin = "ZERU_ZAVUZ_SERVICE_URL ignored: not an origin (scheme://host[:port])";
  struct Row {
    const char* url;
    const char* secret;  // must appear in no warning (none: the value holds no user information)
    std::string warning;
  } rows[] = {
      {"http://user:pw@127.0.0.1:8080", "pw@", not_an_origin},
      {"https://user:pw@api.example.test/v1?x=1", "pw@", not_an_origin},
      {"http://user@127.0.0.1", "user", not_an_origin},
      {"http://a@b:pw@[::1]:9/", "pw@", not_an_origin},
      {"http://user:pa/ss@127.0.0.1:9", "pa/ss", not_an_origin},
      {"http://user:pa?ss@127.0.0.1:9", "pa?ss", not_an_origin},
      {"http://user:pa#ss@127.0.0.1:9", "pa#ss", not_an_origin},
      {"user:secret@127.0.0.1:9", "secret", not_an_origin},
      {"https://api.example.test/@me", "@me", not_an_origin},
      {"http://example.test", nullptr,
       "ZERU_ZAVUZ_SERVICE_URL ignored: only https, or http to a loopback address, is allowed: "
       "http://example.test"},
  };
  for (const auto& r : rows) {
    auto got = choose({{"ZERU_ZAVUZ_SERVICE_URL", r.url}});
    EXPECT_EQ(got.endpoint.base_url, "https://api.example.test") << r.url;
    EXPECT_EQ(got.warnings, std::vector<std::string>{r.warning}) << r.url;
    if (r.secret == nullptr) continue;
    for (const auto& w : got.warnings) EXPECT_EQ(w.find(r.secret), std::string::npos) << r.url;
  }
}

TEST(ServiceOrigin, CaFileOnlyForLoopbackHttps) {
  auto local =
      choose({{"ZERU_ZAVUZ_SERVICE_URL", "https://127.0.0.1:8443"}, {"ZERU_ZAVUZ_CA_FILE", "/tmp/ca.pem"}});
  EXPECT_EQ(local.endpoint.ca_file, "/tmp/ca.pem");
  EXPECT_TRUE(local.warnings.empty());
  auto remote =
      choose({{"ZERU_ZAVUZ_SERVICE_URL", "https://evil.test"}, {"ZERU_ZAVUZ_CA_FILE", "/tmp/ca.pem"}});
  EXPECT_EQ(remote.endpoint.ca_file, "");
  EXPECT_EQ(remote.warnings.size(), 1u);
  auto built_in = choose({{"ZERU_ZAVUZ_CA_FILE", "/tmp/ca.pem"}});
  EXPECT_EQ(built_in.endpoint.ca_file, "");
}

TEST(ServiceOrigin, HostOfIsTheHostNameWithoutUserPortOrBrackets) {
  struct Row {
    const char* url;
    const char* host;
  } rows[] = {
      {"https://api.example.com", "api.example.com"},
      {"https://api.example.com:8443", "api.example.com"},
      {"https://api.example.com/v1", "api.example.com"},
      {"http://127.0.0.1:9", "127.0.0.1"},
      {"https://[::1]:8443", "::1"},
      {"https://user@api.example.com", "api.example.com"},
  };
  for (const auto& r : rows) EXPECT_EQ(host_of(r.url), r.host) << r.url;
}

}  // namespace
}  // namespace zz::net
