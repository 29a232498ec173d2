#pragma once
// System-wide shortcuts on X11: a passive key grab on the root window (XGrabKey) for each lock-modifier
// combination, reported through GDK's event filter on the main loop.
//
// Threads: register/unregister may be called from any thread; off the main thread they are carried out there
// and the caller waits (at most 2 s) for the outcome. The handler runs on the main thread. The grabs and the
// table of registered shortcuts are owned by this object and touched on the main thread only.
#include <map>
#include <string>

#include "platform/global_shortcuts.hpp"
#include "platform/main_thread.hpp"

namespace zz::shell {

class X11GlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  // Construct on the main thread after gtk_init.
  explicit X11GlobalShortcuts(platform::MainThread& main_thread);
  ~X11GlobalShortcuts() override;

  void set_handler(Handler handler) override;
  [[nodiscard]] Result<void> register_shortcut(const std::string& shortcut) override;
  [[nodiscard]] Result<void> unregister_shortcut(const std::string& shortcut) override;
  [[nodiscard]] bool is_registered(const std::string& shortcut) const override;

  struct Grab {
    unsigned keycode = 0;
    unsigned modifiers = 0;
    bool down = false;
  };

 private:
  [[nodiscard]] Result<void> register_here(const std::string& shortcut);
  [[nodiscard]] Result<void> unregister_here(const std::string& shortcut);
  template <class F>
  [[nodiscard]] Result<void> on_main(F f);
  static int filter(void* xevent, void* event, void* data);

  platform::MainThread& main_thread_;
  Handler handler_;
  std::map<std::string, Grab> grabs_;
  bool filter_installed_ = false;
};

}  // namespace zz::shell
