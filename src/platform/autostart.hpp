#pragma once
// Start at login with the argument "--autostart".
#include "util/result.hpp"

namespace zz::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  [[nodiscard]] virtual Result<void> enable() = 0;
  [[nodiscard]] virtual Result<void> disable() = 0;
  [[nodiscard]] virtual Result<bool> is_enabled() const = 0;
};

}  // namespace zz::platform
