#include "service_standin.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>

#ifndef ZZ_PAYMENT_ORIGIN
#define ZZ_PAYMENT_ORIGIN "https://checkout.example.test"
#endif

namespace zz::standin {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Cuts the server side of the connection whose client port is `remote_port` (every connection of the server
// when it is -1): shutting the socket down makes the client see the connection end, whatever cpp-httplib
// then tries to write, and ends a worker's wait on an idle kept-alive connection.
void cut_connection(int server_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    sockaddr_storage peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (port_of(local) != server_port) continue;
    if (remote_port == -1 || port_of(peer) == remote_port) {
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
      if (remote_port != -1) break;
    }
  }
  closedir(dir);
}

nlohmann::ordered_json quota_json(std::uint64_t minutes_used) {
  const std::string pay = ZZ_PAYMENT_ORIGIN;
  return {{"plan", "free"},
          {"minutes_used", minutes_used},
          {"minutes_quota", 30},
          {"period_resets_at", "2030-01-01T00:00:00Z"},
          {"upgrade_urls",
           {{"pro", {{"monthly", pay + "/pro-monthly"}, {"annual", pay + "/pro-annual"}}},
            {"max", {{"monthly", pay + "/max-monthly"}, {"annual", pay + "/max-annual"}}}}}};
}

void json_reply(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The error body of the transcription and usage endpoints.
void api_error(httplib::Response& res, int status, const httplib::Request& req, const char* code,
               const char* message) {
  nlohmann::ordered_json body;
  body["request_id"] = req.has_header("X-Request-Id")
                           ? nlohmann::ordered_json(req.get_header_value("X-Request-Id"))
                           : nlohmann::ordered_json(nullptr);
  body["error"] = code;
  body["message"] = message;
  json_reply(res, status, body);
}

// The error body of the account endpoints.
void auth_error(httplib::Response& res, int status, const char* code, const char* message) {
  json_reply(res, status, {{"code", code}, {"message", message}});
}

std::uint32_t le32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// How long the audio of a WAV lasts, from its format's byte rate and the data bytes that actually arrived
// (the chunks are walked, so a header longer than 44 bytes is read right); 0 when it cannot be told.
std::uint64_t wav_duration_ms(std::string_view wav) {
  std::uint64_t byte_rate = 0;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::string_view id = wav.substr(at, 4);
    const std::size_t body = at + 8;
    const std::size_t size = std::min<std::size_t>(le32(wav, at + 4), wav.size() - body);
    if (id == "fmt " && size >= 16) byte_rate = le32(wav, body + 8);
    if (id == "data") return byte_rate == 0 ? 0 : size * 1000 / byte_rate;
    at = body + size + (size & 1);
  }
  return 0;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string random_code() {
  std::random_device rd;
  std::string code;
  for (int i = 0; i < 6; ++i) code += static_cast<char>('0' + rd() % 10);
  return code;
}

std::string random_token() {
  std::random_device rd;
  std::string out = "zzs_";
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out += hex[rd() % 16];
  return out;
}

ScriptedReply reply_from_json(const nlohmann::json& j) {
  ScriptedReply r;
  r.status = j.value("status", 200);
  if (j.contains("headers"))
    for (const auto& h : j["headers"])
      r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
  r.body = j.value("body", std::string());
  r.content_type = j.value("content_type", std::string("application/json"));
  r.delay_before_head = std::chrono::milliseconds(j.value("delay_ms", 0));
  if (j.contains("stall_body_after") && !j["stall_body_after"].is_null())
    r.stall_body_after = j["stall_body_after"].get<std::size_t>();
  auto drop = j.value("drop", std::string());
  if (drop == "before_head") r.drop = ScriptedReply::Drop::BeforeHead;
  if (drop == "in_body") r.drop = ScriptedReply::Drop::InBody;
  return r;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return std::nullopt;
}

ServiceStandIn::ServiceStandIn(StandInOptions options) : options_(std::move(options)) {}

Result<std::unique_ptr<ServiceStandIn>> ServiceStandIn::start(StandInOptions options) {
  if (!is_loopback(options.host)) return fail("the stand-in listens on loopback addresses only");
  std::unique_ptr<ServiceStandIn> s(new ServiceStandIn(std::move(options)));
  if (!s->options_.cert_file.empty()) {
    s->server_ =
        std::make_unique<httplib::SSLServer>(s->options_.cert_file.c_str(), s->options_.key_file.c_str());
  } else {
    s->server_ = std::make_unique<httplib::Server>();
  }
  if (!s->server_->is_valid()) return fail("stand-in: the server could not be set up (certificate or key?)");
  s->server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  auto* self = s.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) {
    self->handle(req, res, std::chrono::steady_clock::now());
  };
  // POST bodies are read here rather than by cpp-httplib, so the time the head arrived is known (the
  // latency benchmarks measure to the request's first bytes).
  auto reading = [self](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& read) {
    const auto head_at = std::chrono::steady_clock::now();
    httplib::Request full = req;
    if (!read([&full](const char* data, std::size_t n) {
          full.body.append(data, n);
          return true;
        }))
      return;
    self->handle(full, res, head_at);
  };
  s->server_->Get(".*", handler);
  s->server_->Post(".*", reading);
  s->server_->Put(".*", handler);
  s->server_->Delete(".*", handler);
  if (s->options_.port == 0) {
    s->port_ = s->server_->bind_to_any_port(s->options_.host);
  } else {
    s->port_ = s->server_->bind_to_port(s->options_.host, s->options_.port) ? s->options_.port : -1;
  }
  if (s->port_ <= 0) return fail("stand-in: cannot listen on " + s->options_.host);
  s->listener_ = std::thread([self] { self->server_->listen_after_bind(); });
  // cpp-httplib ignores a stop() that comes before its accept loop runs: hand out only a running server.
  for (int i = 0; i < 5000 && !s->server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s;
}

ServiceStandIn::~ServiceStandIn() { stop(); }

std::string ServiceStandIn::base_url() const {
  std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return (options_.cert_file.empty() ? "http://" : "https://") + host + ":" + std::to_string(port_);
}

void ServiceStandIn::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[path].push_back(std::move(reply));
}

void ServiceStandIn::add_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.insert(token);
}

std::vector<ReceivedRequest> ServiceStandIn::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (path.empty()) return requests_;
  std::vector<ReceivedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

void ServiceStandIn::clear() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  cleared_ += requests_.size();
  requests_.clear();
  tokens_.clear();
}

void ServiceStandIn::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    ++release_generation_;
  }
  wake_.notify_all();
}

void ServiceStandIn::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (server_) server_->stop();
  // Workers wait up to the keep-alive time on idle connections; cut them so stopping is immediate.
  if (port_ > 0) cut_connection(port_, -1);
  if (listener_.joinable()) listener_.join();
}

void ServiceStandIn::wait() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return stopping_; });
}

bool ServiceStandIn::wait_or_stop(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, d, [this] { return stopping_; });
  return !stopping_;
}

bool ServiceStandIn::token_valid(const httplib::Request& req) {
  auto auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return false;
  auto token = auth.substr(7);
  std::lock_guard lock(mutex_);
  if (options_.accept_any_token) return !token.empty();
  return tokens_.contains(token);
}

void ServiceStandIn::handle(const httplib::Request& req, httplib::Response& res,
                            std::chrono::steady_clock::time_point head_at) {
  if (options_.control_api && req.path.starts_with("/__standin/")) {
    handle_control(req, res);
    return;
  }
  std::optional<ScriptedReply> scripted;
  std::uint64_t seq = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    seq = cleared_ + requests_.size();
    generation = release_generation_;
    ReceivedRequest r{req.method, req.path, {}, req.body, std::chrono::steady_clock::now(), head_at, {}};
    for (const auto& [k, v] : req.headers) {
      // cpp-httplib files the connection's addresses among the headers; they were never sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    requests_.push_back(std::move(r));
    auto it = scripts_.find(req.path);
    if (it != scripts_.end() && !it->second.empty()) {
      scripted = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  if (scripted)
    play(req, res, std::move(*scripted), generation);
  else
    respond_default(req, res, seq);
}

std::uint64_t ServiceStandIn::minutes_used() const {
  if (!options_.count_usage) return 12;
  std::lock_guard lock(mutex_);
  return (audio_ms_ + 59'999) / 60'000;
}

void ServiceStandIn::note_answered(std::uint64_t seq) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (seq >= cleared_ && seq - cleared_ < requests_.size()) requests_[seq - cleared_].answered_at = now;
}

void ServiceStandIn::play(const httplib::Request& req, httplib::Response& res, ScriptedReply reply,
                          std::uint64_t arrived_generation) {
  if (reply.delay_before_head.count() > 0 && !wait_or_stop(reply.delay_before_head)) {
    cut_connection(port_, req.remote_port);
    return;
  }
  if (reply.hold_head) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || release_generation_ != arrived_generation; });
    if (stopping_) {
      lock.unlock();
      cut_connection(port_, req.remote_port);
      return;
    }
  }
  if (reply.drop == ScriptedReply::Drop::BeforeHead) {
    cut_connection(port_, req.remote_port);
    res.status = 500;
    return;
  }
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.headers.emplace(k, v);
  if (!reply.stall_body_after && reply.drop == ScriptedReply::Drop::None) {
    if (!reply.content_type.empty()) res.headers.emplace("Content-Type", reply.content_type);
    res.body = std::move(reply.body);
    return;
  }
  // Held-back or cut bodies go through a provider: the head leaves first, then the body in two parts.
  auto body = std::make_shared<std::string>(std::move(reply.body));
  std::size_t first = std::min(reply.stall_body_after.value_or(body->size() / 2), body->size());
  bool cut = reply.drop == ScriptedReply::Drop::InBody;
  int remote = req.remote_port;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = release_generation_;
  }
  auto type = reply.content_type.empty() ? std::string("application/octet-stream") : reply.content_type;
  res.set_content_provider(
      body->size(), type,
      [this, body, first, cut, remote, generation](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < first) return sink.write(body->data() + offset, first - offset);
        if (cut) {
          cut_connection(port_, remote);
          return false;
        }
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
        if (stopping_) return false;
        lock.unlock();
        return sink.write(body->data() + offset, body->size() - offset);
      });
}

void ServiceStandIn::respond_default(const httplib::Request& req, httplib::Response& res, std::uint64_t seq) {
  const std::string& path = req.path;
  if (path == kTranscribePath && req.method == "POST") {
    if (!token_valid(req)) return api_error(res, 401, req, "unauthorized", "Invalid or expired session");
    if (req.get_header_value("Content-Type") != "audio/wav")
      return api_error(res, 415, req, "unsupported_media_type", "Expected audio/wav");
    if (req.body.size() < 44 || req.body.compare(0, 4, "RIFF") != 0 || req.body.compare(8, 4, "WAVE") != 0)
      return api_error(res, 400, req, "invalid_audio", "The body is not a WAV file");
    std::uint64_t duration = std::strtoull(req.get_header_value("X-Audio-Duration-Ms").c_str(), nullptr, 10);
    nlohmann::ordered_json body;
    body["request_id"] =
        req.has_header("X-Request-Id") ? req.get_header_value("X-Request-Id") : random_token();
    if (options_.transcriber) {
      auto text = options_.transcriber(req.body);
      if (!text) return api_error(res, 400, req, "invalid_audio", text.error().c_str());
      body["text"] = *text;
    } else {
      body["text"] = options_.transcript;
    }
    body["duration_ms"] = duration;
    body["billed_seconds"] = (duration + 999) / 1000;
    if (options_.count_usage) {
      std::lock_guard lock(mutex_);
      audio_ms_ += wav_duration_ms(req.body);
    }
    body["quota"] = quota_json(minutes_used());
    // Written through a provider so the moment its last byte reaches the socket is recorded.
    auto text = std::make_shared<std::string>(body.dump());
    res.status = 200;
    res.set_content_provider(text->size(), "application/json",
                             [this, text, seq](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (!sink.write(text->data() + offset, text->size() - offset)) return false;
                               note_answered(seq);
                               return true;
                             });
    return;
  }
  if (path == kUsagePath && req.method == "GET") {
    if (!token_valid(req)) return api_error(res, 401, req, "unauthorized", "Invalid or expired session");
    return json_reply(res, 200, {{"quota", quota_json(minutes_used())}});
  }
  if (path == kSendOtpPath && req.method == "POST") {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("email") || !body["email"].is_string() ||
        body.value("type", std::string()) != "sign-in")
      return auth_error(res, 400, "INVALID_REQUEST", "Invalid request body");
    auto email = body["email"].get<std::string>();
    if (email.find('@') == std::string::npos) return auth_error(res, 400, "INVALID_EMAIL", "Invalid email");
    if (options_.issue_codes) {
      auto code = random_code();
      {
        std::lock_guard lock(mutex_);
        issued_codes_[lower(email)] = code;
      }
      if (options_.announce_code) options_.announce_code(email, code);
    }
    return json_reply(res, 200, {{"success", true}});
  }
  if (path == kSignInPath && req.method == "POST") {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("email") || !body["email"].is_string() ||
        !body.contains("otp") || !body["otp"].is_string())
      return auth_error(res, 400, "INVALID_REQUEST", "Invalid request body");
    if (options_.issue_codes) {
      std::lock_guard lock(mutex_);
      auto it = issued_codes_.find(lower(body["email"].get<std::string>()));
      if (it == issued_codes_.end() || it->second != body["otp"].get<std::string>())
        return auth_error(res, 400, "INVALID_OTP", "Invalid OTP");
      issued_codes_.erase(it);  // a code signs in once
    } else if (body["otp"].get<std::string>() != options_.otp_code) {
      return auth_error(res, 400, "INVALID_OTP", "Invalid OTP");
    }
    std::string token = random_token();
    std::string id;
    {
      std::lock_guard lock(mutex_);
      tokens_.insert(token);
      id = "usr_" + std::to_string(++issued_);
    }
    res.set_header("set-auth-token", token);
    nlohmann::ordered_json user{{"id", id}, {"email", body["email"]}, {"name", ""}};
    return json_reply(res, 200, {{"token", token}, {"user", user}});
  }
  if (path == kSignOutPath && req.method == "POST") {
    if (!token_valid(req)) return auth_error(res, 401, "UNAUTHORIZED", "Unauthorized");
    {
      std::lock_guard lock(mutex_);
      tokens_.erase(req.get_header_value("Authorization").substr(7));
    }
    return json_reply(res, 200, {{"success", true}});
  }
  api_error(res, 404, req, "not_found", "Not Found");
}

void ServiceStandIn::handle_control(const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/__standin/script" && req.method == "POST") {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("path")) {
      res.status = 400;
      return;
    }
    try {
      script(j["path"].get<std::string>(), reply_from_json(j));
    } catch (const nlohmann::json::exception& e) {
      res.status = 400;
      res.set_content(e.what(), "text/plain");
      return;
    }
    res.status = 204;
    return;
  }
  if (req.path == "/__standin/requests" && req.method == "GET") {
    auto ns = [](std::chrono::steady_clock::time_point t) {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    auto list = nlohmann::json::array();
    for (const auto& r : requests(req.get_param_value("path"))) {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [k, v] : r.headers) headers.push_back({k, v});
      // Bodies may be binary (WAV): only their size goes out.
      list.push_back(
          {{"method", r.method},
           {"path", r.path},
           {"headers", headers},
           {"body_bytes", r.body.size()},
           {"at_ns", ns(r.at)},
           {"head_ns", ns(r.head_at)},
           {"answered_ns", r.answered_at ? nlohmann::json(ns(*r.answered_at)) : nlohmann::json(nullptr)}});
    }
    res.set_content(list.dump(), "application/json");
    return;
  }
  if (req.path == "/__standin/body" && req.method == "GET") {
    // One request's body as it arrived (a WAV for transcriptions), by its place among the path's requests.
    auto list = requests(req.get_param_value("path"));
    std::size_t index = std::strtoull(req.get_param_value("index").c_str(), nullptr, 10);
    if (index >= list.size()) {
      res.status = 404;
      return;
    }
    res.set_content(list[index].body, "application/octet-stream");
    return;
  }
  if (req.path == "/__standin/clear" && req.method == "POST") {
    clear();
    res.status = 204;
    return;
  }
  if (req.path == "/__standin/release" && req.method == "POST") {
    release_stalls();
    res.status = 204;
    return;
  }
  if (req.path == "/__standin/token" && req.method == "POST") {
    add_token(req.body);
    res.status = 204;
    return;
  }
  res.status = 404;
}

}  // namespace zz::standin
