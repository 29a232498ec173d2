#pragma once
// The tray's states and their pictures: three PNG files compiled into the program, decoded anew at every use
// (each is a few hundred bytes; no decoded image is kept).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "logging/targets.hpp"
#include "platform/tray.hpp"
#include "util/result.hpp"

namespace zz::tray {

inline constexpr std::string_view kLogTarget = log::target::kTray;

enum class TrayState : std::uint8_t { Idle = 0, Recording = 1, Recognizing = 2 };

// "tray-default.png", "tray-recording.png", "tray-recognizing.png".
[[nodiscard]] std::string_view picture_name(TrayState state);
// "Zeru Zavuz", "Zeru Zavuz — Recording...", "Zeru Zavuz — Recognizing...".
[[nodiscard]] std::string_view tooltip_of(TrayState state);
// The state's PNG file as compiled in.
[[nodiscard]] std::span<const std::uint8_t> embedded_picture(TrayState state);

// Decodes a PNG file into 8-bit RGBA; the error is the decoder's description.
[[nodiscard]] Result<platform::RgbaImage> decode_png(std::span<const std::uint8_t> png);

// Logs INFO "loading tray icon (embedded)" (fields icon, bytes) and decodes the state's picture. A decoding
// error {e} gives "decode tray icon failed ({name}): {e}". `png` replaces the compiled-in file (tests).
[[nodiscard]] Result<platform::RgbaImage> load_tray_icon(TrayState state);
[[nodiscard]] Result<platform::RgbaImage> load_tray_icon(TrayState state, std::span<const std::uint8_t> png);

}  // namespace zz::tray
