#pragma once
// The program's icon in every size it is drawn in (icons/make-program-icon), as PNG files built into the
// program: the task switcher and the window list pick the size they need instead of scaling up a small one.
// Constant data; safe from any thread.
#include <cstdint>
#include <span>

namespace zz::context {

struct ProgramIcon {
  std::uint32_t size = 0;             // width and height in pixels
  std::span<const std::uint8_t> png;  // 8-bit RGBA PNG
};

// From the smallest (16 px) to the largest (256 px).
[[nodiscard]] std::span<const ProgramIcon> program_icons();

}  // namespace zz::context
