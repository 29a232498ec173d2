#include "app/hidden_window_notices.hpp"

#include <utility>

#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "tray/tray.hpp"

namespace zz::app {
namespace {
constexpr auto kTarget = log::target::kApp;
}  // namespace

HiddenWindowNotices::HiddenWindowNotices(platform::Windows& windows, platform::Notifications& notifications)
    : windows_(windows), notifications_(notifications) {
  notifications_.set_default_action([&windows] {
    log::debug(kTarget, "desktop notification clicked: showing the main window");
    tray::show_main_window(windows);
  });
}

bool HiddenWindowNotices::main_window_shown() const {
  return windows_.is_visible(platform::kMainWindow) && !windows_.is_minimized(platform::kMainWindow);
}

void HiddenWindowNotices::notify(const std::string& sentence) {
  if (sentence.empty()) return;
  if (main_window_shown()) {
    log::debug(kTarget, "desktop notification skipped (main window shown): {}", sentence);
    return;
  }
  // A sentence that had to wait behind a slow desktop is dropped if the main window was shown meanwhile: its
  // banner has told the user by then.
  auto still_due = [this, sentence] {
    if (!main_window_shown()) return true;
    log::debug(kTarget, "desktop notification skipped (main window shown): {}", sentence);
    return false;
  };
  notifications_.show(sentence, std::move(still_due), [sentence](Result<void> shown) {
    if (shown) {
      log::debug(kTarget, "desktop notification shown: {}", sentence);
    } else {
      log::debug(kTarget, "desktop notification not shown: {}", shown.error());
    }
  });
}

}  // namespace zz::app
