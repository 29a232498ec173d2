#pragma once
// Windows by label. Called on the main thread only.
#include <string>

#include "util/result.hpp"

namespace zz::platform {

// The program's windows: the main window and the recording pill.
inline constexpr char kMainWindow[] = "main";
inline constexpr char kPillWindow[] = "floating";

class Windows {
 public:
  virtual ~Windows() = default;
  [[nodiscard]] virtual bool exists(const std::string& label) const = 0;
  [[nodiscard]] virtual bool is_visible(const std::string& label) const = 0;
  // Minimised (iconified) by the user or the window manager; a minimised window may still count as visible.
  [[nodiscard]] virtual bool is_minimized(const std::string& label) const = 0;
  [[nodiscard]] virtual Result<void> show(const std::string& label) = 0;
  [[nodiscard]] virtual Result<void> hide(const std::string& label) = 0;
  [[nodiscard]] virtual Result<void> unminimize(const std::string& label) = 0;
  [[nodiscard]] virtual Result<void> set_focus(const std::string& label) = 0;
  [[nodiscard]] virtual Result<void> set_always_on_top(const std::string& label, bool on_top) = 0;
  [[nodiscard]] virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
};

}  // namespace zz::platform
