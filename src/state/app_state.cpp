#include "state/app_state.hpp"

namespace zz::state {

std::string lock_error(const std::string& e) { return "lock error: " + e; }

Result<std::shared_ptr<AppState>> build_app_state(std::optional<std::filesystem::path> extra_ca_file) {
  auto state = std::make_shared<AppState>();
  net::HttpClientOptions options;
  options.user_agent = "zeru-zavuz/1.0.0";
  options.connect_timeout = std::chrono::seconds(10);
  options.extra_ca_file = std::move(extra_ca_file);
  auto client = net::HttpClient::create(std::move(options));
  if (!client) return fail("HTTP client must build with valid defaults: " + client.error());
  state->http_client = std::move(*client);
  return state;
}

}  // namespace zz::state
