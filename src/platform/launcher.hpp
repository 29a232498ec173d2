#pragma once
// Opening a link or the system's microphone settings in the user's default handler. Never through a shell.
#include <string>

#include "util/result.hpp"

namespace zz::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the default handler for `url` and returns without waiting for it.
  [[nodiscard]] virtual Result<void> open_url(const std::string& url) = 0;
  // Opens the desktop's microphone / sound input settings.
  [[nodiscard]] virtual Result<void> open_microphone_settings() = 0;
};

}  // namespace zz::platform
