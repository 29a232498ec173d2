#pragma once
// One request on its way through the engine, and the texts of its failures. Internal to net: only net's own
// sources include this header (it brings in libcurl).
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "net/http_client.hpp"

namespace zz::net::detail {

using Clock = std::chrono::steady_clock;
using Outcome = Result<HttpResponse, HttpError>;

char lower(char c);
bool iequals(std::string_view a, std::string_view b);

// "<kind phrase> for url (<url without credentials>): <detail>"; the url and the detail are left out when
// empty.
HttpError make_error(HttpErrorKind kind, std::string_view url, std::string_view detail);

// Created by send(); afterwards touched only by the engine thread, except `abandoned`, which the awaiting
// task raises when it is aborted.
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

}  // namespace zz::net::detail
