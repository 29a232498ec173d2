#pragma once
// Command bodies that deal with the operating system rather than with dictation: the permission report, the
// main window's always-on-top switch, the microphone settings and opening an allowed web link. All run on the
// main thread inside the dispatcher, return at once and log nothing.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/launcher.hpp"
#include "platform/windows.hpp"
#include "util/result.hpp"

namespace zz::app {

// The two link prefixes open_url accepts, compared byte for byte.
struct UrlAllowList {
  std::string website_prefix;  // the web site's origin and "/"
  std::string payment_prefix;  // the payment provider's origin and "/payment/"
};

// The allow-list built from the configured origins.
[[nodiscard]] const UrlAllowList& configured_url_allow_list();
[[nodiscard]] UrlAllowList url_allow_list(const std::string& website_origin,
                                          const std::string& payment_origin);

// {"accessibility":true,"mic_status":"authorized","microphone":true,"platform":"windows"}: the same for every
// call; this build keeps the Windows report so the front end follows its Windows flow.
[[nodiscard]] nlohmann::json check_permissions();

// Sets the main window's always-on-top flag; without a main window it succeeds and does nothing.
[[nodiscard]] Result<void> apply_always_on_top(platform::Windows& windows, bool on_top);

// Opens the desktop's microphone settings, whatever pane was asked for.
[[nodiscard]] Result<void> open_system_settings(platform::Launcher& launcher);

// Opens `url` in the default handler when it begins with an allowed prefix and holds neither a double quote
// nor a control character.
[[nodiscard]] Result<void> open_url(platform::Launcher& launcher, const UrlAllowList& allow,
                                    const std::string& url);

}  // namespace zz::app
