#pragma once
// Whether one of the program's GTK windows has the keyboard focus and, if so, whether a text field in it
// takes a paste: a GTK entry or text view, or, in a web view, an editable element with the focus (WebKit
// answers whether its Paste command can run, asking the web process). Every query is posted to the main
// thread and answered there. Owner: the app; built on the main thread, it outlives the main loop.
#include "platform/main_thread.hpp"
#include "platform/own_focus.hpp"

namespace zz::shell {

class GtkOwnFocus final : public platform::OwnFocus {
 public:
  explicit GtkOwnFocus(platform::MainThread& main_thread) : main_thread_(main_thread) {}
  void query(Reply reply) override;

 private:
  platform::MainThread& main_thread_;
};

}  // namespace zz::shell
