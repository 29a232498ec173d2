// The service stand-in as a program, for local runs and end-to-end tests:
//   service-standin [--port N] [--tls CERT KEY] [--code 123456] [--transcript TEXT] [--accept-any-token]
//                   [--control] [--local [--model DIR]]
// Prints "listening on <base url>" once it accepts connections and serves until SIGINT or SIGTERM.
// With --control, other processes script it over HTTP (POST /__standin/script, GET /__standin/requests,
// GET /__standin/body, POST /__standin/clear, POST /__standin/release, POST /__standin/token).
// With --local it serves people trying the program without the maker's service: any e-mail address gets a
// fresh one-time code, printed here, every session token is accepted, transcriptions are recognised
// offline from the audio with pocketsphinx's US English model, and the usage counts this run's audio.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "local_recognizer.hpp"
#include "service_standin.hpp"

int main(int argc, char** argv) {
  zz::standin::StandInOptions options;
  bool local = false;
  std::string model_dir = ZZ_POCKETSPHINX_MODEL_DIR;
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
    } else if (a == "--local") {
      local = true;
    } else if (a == "--model") {
      model_dir = next();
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

  std::unique_ptr<zz::standin::LocalRecognizer> recognizer;
  if (local) {
    auto r = zz::standin::LocalRecognizer::create(model_dir);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    recognizer = std::move(*r);
    options.issue_codes = true;
    options.accept_any_token = true;  // a session kept from an earlier local run still works
    options.count_usage = true;
    options.announce_code = [](const std::string& email, const std::string& code) {
      std::printf("one-time code for %s: %s\n", email.c_str(), code.c_str());
      std::fflush(stdout);
    };
    options.transcriber = [&recognizer](std::string_view wav) { return recognizer->transcribe(wav); };
  }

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
