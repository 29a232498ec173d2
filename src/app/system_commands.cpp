#include "app/system_commands.hpp"

#include <algorithm>

namespace zz::app {

namespace {
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
}  // namespace

UrlAllowList url_allow_list(const std::string& website_origin, const std::string& payment_origin) {
  return UrlAllowList{website_origin + "/", payment_origin + "/payment/"};
}

const UrlAllowList& configured_url_allow_list() {
  static const UrlAllowList list = url_allow_list(ZZ_WEBSITE_ORIGIN, ZZ_PAYMENT_ORIGIN);
  return list;
}

nlohmann::json check_permissions() {
  return nlohmann::json{
      {"accessibility", true}, {"mic_status", "authorized"}, {"microphone", true}, {"platform", "windows"}};
}

Result<void> apply_always_on_top(platform::Windows& windows, bool on_top) {
  if (!windows.exists("main")) return {};
  if (auto r = windows.set_always_on_top("main", on_top); !r)
    return fail("set_always_on_top failed: " + r.error());
  return {};
}

Result<void> open_system_settings(platform::Launcher& launcher) {
  if (auto r = launcher.open_microphone_settings(); !r)
    return fail("failed to open Windows Settings: " + r.error());
  return {};
}

Result<void> open_url(platform::Launcher& launcher, const UrlAllowList& allow, const std::string& url) {
  if (!url.starts_with(allow.website_prefix) && !url.starts_with(allow.payment_prefix))
    return fail("URL not in allowlist: " + url);
  // The handler gets the link as one argument, never through a shell; a quote or a control character still
  // has no place in a link and could change its meaning for the program that receives it.
  if (std::ranges::any_of(url, [](char c) { return c == '"' || is_control(static_cast<unsigned char>(c)); }))
    return fail("invalid URL");
  if (auto r = launcher.open_url(url); !r) return fail("failed to open url: " + r.error());
  return {};
}

}  // namespace zz::app
