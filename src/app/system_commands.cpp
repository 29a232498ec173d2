#include "app/system_commands.hpp"

#include <fmt/format.h>

#include <string_view>

#include "platform/desktop_conventions.hpp"

namespace zz::app {

namespace {
// A quote, or a control character: C0, DEL, or C1 (U+0080 to U+009F, in UTF-8 0xC2 0x80 to 0xC2 0x9F).
bool has_forbidden_character(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '"' || c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < url.size()) {
      const auto next = static_cast<unsigned char>(url[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}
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
  if (!windows.exists(platform::kMainWindow)) return {};
  if (auto r = windows.set_always_on_top(platform::kMainWindow, on_top); !r)
    return fail("set_always_on_top failed: " + r.error());
  return {};
}

Result<void> open_system_settings(platform::Launcher& launcher) {
  if (auto r = launcher.open_microphone_settings(); !r)
    return fail(fmt::format("failed to open {}: {}", platform::desktop::kMicrophoneSettingsName, r.error()));
  return {};
}

Result<void> open_url(platform::Launcher& launcher, const UrlAllowList& allow, const std::string& url) {
  if (!url.starts_with(allow.website_prefix) && !url.starts_with(allow.payment_prefix))
    return fail("URL not in allowlist: " + url);
  // The handler gets the link as one argument, never through a shell; a quote or a control character still
  // has no place in a link and could change its meaning for the program that receives it.
  if (has_forbidden_character(url)) return fail("invalid URL");
  if (auto r = launcher.open_url(url); !r) return fail("failed to open url: " + r.error());
  return {};
}

}  // namespace zz::app
