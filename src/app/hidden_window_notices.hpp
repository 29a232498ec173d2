#pragma once
// Failures the user would not see: while the main window is not shown (hidden to the tray, as after a start
// at login, or minimised), a failure the main view's banner would show, or a dictation whose paste was
// withheld, is raised as a desktop notification instead. One notification at a time: a new one replaces the
// previous. A click on it brings the main window forward. While the main window is shown its banner tells the
// user, so nothing is raised.
//
// The banner's sentences are made by the front end, which hands them over through the shell; the native side
// adds only the paste's own sentence.
//
// Threads: main thread only. Owner: the application (run), for the whole run; both references must outlive
// it.
#include <string>

#include "platform/notifications.hpp"
#include "platform/windows.hpp"

namespace zz::app {

inline constexpr char kPasteWithheldNotice[] =
    "Not pasted: another application held the keyboard. The text is in History.";

class HiddenWindowNotices {
 public:
  // Sets the notifications' default action (bring the main window forward).
  HiddenWindowNotices(platform::Windows& windows, platform::Notifications& notifications);
  HiddenWindowNotices(const HiddenWindowNotices&) = delete;
  HiddenWindowNotices& operator=(const HiddenWindowNotices&) = delete;

  // Raises `sentence` unless the main window is shown or the sentence is empty; one that has to wait for the
  // desktop is dropped if the main window is shown by the time it would go. Logged at DEBUG only: a desktop
  // without a notification service loses the notification and nothing else.
  void notify(const std::string& sentence);

  // Whether the main window is on screen: visible and not minimised.
  [[nodiscard]] bool main_window_shown() const;

 private:
  platform::Windows& windows_;
  platform::Notifications& notifications_;
};

}  // namespace zz::app
