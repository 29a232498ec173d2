#include "tray/tray_icon.hpp"

#include <png.h>

#include <cstring>

#include "logging/log.hpp"

namespace zz::tray {

std::string_view picture_name(TrayState state) {
  switch (state) {
    case TrayState::Idle:
      return "tray-default.png";
    case TrayState::Recording:
      return "tray-recording.png";
    case TrayState::Recognizing:
      return "tray-recognizing.png";
  }
  return "";
}

std::string_view tooltip_of(TrayState state) {
  switch (state) {
    case TrayState::Idle:
      return "Zeru Zavuz";
    case TrayState::Recording:
      return "Zeru Zavuz \u2014 Recording...";
    case TrayState::Recognizing:
      return "Zeru Zavuz \u2014 Recognizing...";
  }
  return "";
}

Result<platform::RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return fail(image.message);
  image.format = PNG_FORMAT_RGBA;
  platform::RgbaImage out{image.width, image.height, {}};
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string e = image.message;
    png_image_free(&image);
    return fail(e);
  }
  return out;
}

Result<platform::RgbaImage> load_tray_icon(TrayState state) {
  return load_tray_icon(state, embedded_picture(state));
}

Result<platform::RgbaImage> load_tray_icon(TrayState state, std::span<const std::uint8_t> png) {
  const std::string name(picture_name(state));
  log::info(kLogTarget, {{"icon", name}, {"bytes", png.size()}}, "loading tray icon (embedded)");
  auto image = decode_png(png);
  if (!image) return fail("decode tray icon failed (" + name + "): " + image.error());
  return image;
}

}  // namespace zz::tray
