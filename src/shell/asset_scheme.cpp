#include "shell/asset_scheme.hpp"

#include <fmt/core.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zz::shell {
namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr char kMissing[] = "not found";
  GInputStream* s = g_memory_input_stream_new_from_data(kMissing, sizeof kMissing - 1, nullptr);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, sizeof kMissing - 1);
  webkit_uri_scheme_response_set_status(r, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(r, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(s);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const context::WebAssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  std::optional<std::vector<std::uint8_t>> body;
  if (is_our_page(uri)) {
    if (path == "/" || path.empty()) path = "/index.html";
    body = assets->get_asset(path);
  }
  if (!body) return finish_not_found(request);

  const gsize size = body->size();
  auto* heap = new std::vector<std::uint8_t>(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(r, 200, "OK");
  const std::string mime(context::mime_type_for(path));
  webkit_uri_scheme_response_set_content_type(r, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(s);
  g_bytes_unref(bytes);
}

}  // namespace

std::string page_url(std::string_view page) {
  if (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}/{}", kOrigin, page);
}

bool is_our_page(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u.size() > kOrigin.size() && u.starts_with(kOrigin) && u[kOrigin.size()] == '/';
}

void register_asset_scheme(WebKitWebContext* web_context, const context::WebAssetTable& assets) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &on_scheme_request,
                                         const_cast<context::WebAssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace zz::shell
