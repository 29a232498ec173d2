// The service stand-in as a program, for local runs and end-to-end tests:
//   service-standin [--port N] [--tls CERT KEY] [--code 123456] [--transcript TEXT] [--accept-any-token]
//                   [--control]
// Prints "listening on <base url>" once it accepts connections and serves until SIGINT or SIGTERM.
// With --control, other processes script it over HTTP (POST /__standin/script, GET /__standin/requests,
// POST /__standin/clear, POST /__standin/release, POST /__standin/token).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "service_standin.hpp"

int main(int argc, char** argv) {
  zz::standin::StandInOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      options.port = std::stoi(next());
    } else if (a == "--host") {
      options.host = next();
    } else if (a == "--tls") {
      options.cert_file = next();
      options.key_file = next();
    } else if (a == "--code") {
      options.otp_code = next();
    } else if (a == "--transcript") {
      options.transcript = next();
    } else if (a == "--accept-any-token") {
      options.accept_any_token = true;
    } else if (a == "--control") {
      options.control_api = true;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", a.c_str());
      return 2;
    }
  }

  // Signals are taken by a waiting thread, so stopping never runs inside a signal handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto standin = zz::standin::ServiceStandIn::start(options);
  if (!standin) {
    std::fprintf(stderr, "%s\n", standin.error().c_str());
    return 1;
  }
  std::printf("listening on %s\n", (*standin)->base_url().c_str());
  std::fflush(stdout);
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&set, &sig);
    (*standin)->stop();
  });
  (*standin)->wait();
  stopper.join();
  return 0;
}
