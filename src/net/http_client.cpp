#include "net/http_client.hpp"

#include <cctype>

namespace zz::net {

HttpError decode_error() { return {HttpErrorKind::Decode, "error decoding response body"}; }

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(h.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &h.value;
  }
  return nullptr;
}

struct HttpClient::Engine {
  HttpClientOptions options;
};

HttpClient::HttpClient(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  auto engine = std::make_unique<Engine>();
  engine->options = std::move(options);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

const HttpClientOptions& HttpClient::options() const { return engine_->options; }

runtime::Task<Result<HttpResponse, HttpError>> HttpClient::send(HttpRequest) {
  co_return std::unexpected(HttpError{HttpErrorKind::Other, "not implemented yet"});
}

Result<HttpResponse, HttpError> HttpClient::send_blocking(HttpRequest) {
  return std::unexpected(HttpError{HttpErrorKind::Other, "not implemented yet"});
}

}  // namespace zz::net
