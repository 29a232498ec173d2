#pragma once
// System-wide shortcuts (used for Escape while a recording runs). Owner: the shell.
#include <functional>
#include <string>

#include "util/result.hpp"

namespace zz::platform {

enum class ShortcutState { Pressed, Released };

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  using Handler = std::function<void(const std::string& shortcut, ShortcutState state)>;
  // The one handler every registered shortcut reports to (set once at start-up).
  virtual void set_handler(Handler handler) = 0;
  // `shortcut` is an accelerator text such as "Escape".
  [[nodiscard]] virtual Result<void> register_shortcut(const std::string& shortcut) = 0;
  [[nodiscard]] virtual Result<void> unregister_shortcut(const std::string& shortcut) = 0;
  [[nodiscard]] virtual bool is_registered(const std::string& shortcut) const = 0;
};

}  // namespace zz::platform
