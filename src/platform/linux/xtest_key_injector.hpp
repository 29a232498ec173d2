#pragma once
// Key injection on X11 through XTest. Each session opens its own X connection (so every thread that injects
// has one of its own) and closes it at the end. Keys are found by their symbol in the current keyboard map;
// a key that no key code gives (the "v" of a Cyrillic-only layout) is bound for the session's lifetime to a
// spare key code that has no symbol, and unbound at its end. Owner: the app (or a test); any thread may open
// sessions; a session belongs to the thread that opened it.
#include <memory>
#include <string>

#include "platform/key_injector.hpp"
#include "platform/linux/x11_keyboard.hpp"

namespace zz::platform::linux_backend {

class XTestKeyInjector final : public KeyInjector {
 public:
  // `display`: the X display name; empty for $DISPLAY.
  explicit XTestKeyInjector(std::string display = {}) : display_(std::move(display)) {}

  [[nodiscard]] Result<std::unique_ptr<KeyboardSession>> open() override;
  [[nodiscard]] InjectionRecord& record() override { return record_; }

 private:
  std::string display_;
  InjectionRecord record_;
};

// The X11 keyboard's way to the injector: the XTEST events it hears are looked up in the injector's record.
[[nodiscard]] KeyInjection key_injection_for(KeyInjector& injector);

}  // namespace zz::platform::linux_backend
