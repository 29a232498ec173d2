#pragma once
// The set-up step: runs once on the main thread when the event loop is ready and the main window exists
// (hidden). It finishes the start: the main window's title bar and visibility, the settings, the audio
// prewarm, the session, the history database, the tray, the hotkey and the two warm-up tasks.
#include "app/app.hpp"
#include "util/result.hpp"

namespace zz::app {

// An error (setting the title or showing the window failed) ends the start.
[[nodiscard]] Result<void> setup_app(App& app);

// Changes nothing on X11: a window has a single icon list, used by the task switcher and by whatever title
// bar the window manager draws; the program's icon stays in it (see setup.cpp).
void strip_titlebar_icon(App& app);

}  // namespace zz::app
