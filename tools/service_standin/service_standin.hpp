#pragma once
// A stand-in of the transcription and account service for tests and local runs: loopback only, http or
// https, speaking the five endpoints with the service's bodies and both error-body shapes ({"error",
// "message", ...} for transcription and usage, {"code", "message"} for the account requests).
//
// Each path has a queue of scripted replies; a request takes the next one, or gets the default behaviour
// when its queue is empty. A scripted reply can set the status, raw headers and body, wait before the
// head, hold the head until released, stall the body after some bytes, or drop the connection before the
// head or in the body.
//
//   auto s = ServiceStandIn::start({});                  // http://127.0.0.1:<free port>
//   s->script("/api/usage", {.status = 503});
//   ... drive the client against s->base_url() ...
//   s->requests("/api/usage")                            // what arrived, in order
//
// Threads: cpp-httplib's listener thread and worker pool, all owned by the stand-in and joined by stop()
// (called by the destructor). Waits inside replies (delays, holds, stalls) end at once when the stand-in
// stops.
// One mutex guards the scripts, the account state and the record of requests.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zz::standin {

inline constexpr const char* kTranscribePath = "/api/transcribe";
inline constexpr const char* kUsagePath = "/api/usage";
inline constexpr const char* kSendOtpPath = "/api/auth/email-otp/send-verification-otp";
inline constexpr const char* kSignInPath = "/api/auth/sign-in/email-otp";
inline constexpr const char* kSignOutPath = "/api/auth/sign-out";

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // written as given, in this order per name
  std::string body;
  std::string content_type = "application/json";  // empty: no Content-Type header
  std::chrono::milliseconds delay_before_head{0};
  // The head waits for the next release_stalls() after the request arrived: a test orders the reply after
  // its own steps instead of guessing a delay.
  bool hold_head = false;
  std::optional<std::size_t> stall_body_after;  // send this many body bytes, then hold the rest back
  enum class Drop { None, BeforeHead, InBody } drop = Drop::None;  // InBody: after stall_body_after bytes
};

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point at;       // the whole request had arrived
  std::chrono::steady_clock::time_point head_at;  // its head had arrived (the first bytes, for timings)
  // When the last byte of a default transcription answer was handed to the socket (unset otherwise).
  std::optional<std::chrono::steady_clock::time_point> answered_at;

  // The first header named `name` (any case), or empty.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct StandInOptions {
  std::string host = "127.0.0.1";  // must be a loopback address
  int port = 0;                    // 0: any free port
  std::string cert_file;           // both set: https
  std::string key_file;
  std::string otp_code = "123456";  // the one code the sign-in accepts
  std::string transcript = "hello from the stand-in";
  bool accept_any_token = false;  // otherwise only tokens issued by sign-in (or add_token) are valid
  bool control_api = false;       // serve /__standin/... (scripting over HTTP, for other processes)
  // Local mode: every send-code request issues a fresh random code for its address and hands it to
  // `announce_code` (the program prints it); the sign-in then accepts only that code, once.
  bool issue_codes = false;
  std::function<void(const std::string& email, const std::string& code)> announce_code;
  // When set, transcriptions are recognised from the WAV instead of answering `transcript`.
  std::function<Result<std::string>(std::string_view wav)> transcriber;
  // Local mode: the usage starts at 0 and counts the audio of every transcription answered in this run,
  // rounded up to whole minutes (nothing is refused for quota). Otherwise it is a fixed 12 of 30 minutes.
  bool count_usage = false;
};

class ServiceStandIn {
 public:
  [[nodiscard]] static Result<std::unique_ptr<ServiceStandIn>> start(StandInOptions options);
  ~ServiceStandIn();
  ServiceStandIn(const ServiceStandIn&) = delete;
  ServiceStandIn& operator=(const ServiceStandIn&) = delete;

  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] int port() const { return port_; }

  void script(const std::string& path, ScriptedReply reply);
  void add_token(const std::string& token);
  [[nodiscard]] std::vector<ReceivedRequest> requests(const std::string& path = "") const;
  void clear();           // scripts, requests and issued tokens
  void release_stalls();  // held heads are sent and stalled bodies completed
  void stop();
  // Blocks until stop() is called from another thread.
  void wait();

 private:
  explicit ServiceStandIn(StandInOptions options);
  void handle(const httplib::Request& req, httplib::Response& res,
              std::chrono::steady_clock::time_point head_at);
  void handle_control(const httplib::Request& req, httplib::Response& res);
  // `arrived_generation`: release_generation_ when the request was recorded, so a release that follows a
  // request seen in requests() always lets its held head go.
  void play(const httplib::Request& req, httplib::Response& res, ScriptedReply reply,
            std::uint64_t arrived_generation);
  void respond_default(const httplib::Request& req, httplib::Response& res, std::uint64_t seq);
  void note_answered(std::uint64_t seq);
  [[nodiscard]] std::uint64_t minutes_used() const;
  bool wait_or_stop(std::chrono::milliseconds d);
  bool token_valid(const httplib::Request& req);

  StandInOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t release_generation_ = 0;
  std::map<std::string, std::deque<ScriptedReply>> scripts_;
  std::vector<ReceivedRequest> requests_;
  std::uint64_t cleared_ = 0;  // requests_ entries before this many were dropped by clear()
  std::set<std::string> tokens_;
  std::map<std::string, std::string> issued_codes_;  // address (lower case) -> its code, local mode
  std::uint64_t issued_ = 0;
  std::uint64_t audio_ms_ = 0;  // audio of the transcriptions answered so far, when counting usage
};

}  // namespace zz::standin
