#include "shell/glib_log_bridge.hpp"

#include <glib.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "logging/log.hpp"

namespace zz::shell {
namespace {

constexpr std::string_view kNoDomain = "glib";

log::Level to_level(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

// GDK takes every map of one of its toplevel windows for the end of an unmap it saw before. A tray host maps
// the tray icon's window itself when it embeds it, with no unmap before, and GDK's count, already at zero,
// trips this assertion; GDK leaves the count as it was and nothing else follows. Logged as what it is.
constexpr std::string_view kForeignMapDomain = "Gdk";
constexpr std::string_view kForeignMapCritical =
    "gdk_window_thaw_toplevel_updates: assertion 'window->update_and_descendants_freeze_count > 0' failed";

std::string_view field_text(const GLogField& f) {
  if (!f.value) return {};
  const auto* text = static_cast<const char*>(f.value);
  return f.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(f.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
  const log::Level level = to_level(flags);
  // The hot test first: nothing below this level can pass for any target.
  if (!log::level_may_pass(level)) return G_LOG_WRITER_HANDLED;
  std::string_view target = kNoDomain;
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
      if (auto d = field_text(fields[i]); !d.empty()) target = d;
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      message = field_text(fields[i]);
    }
  }
  if (level == log::Level::Error && target == kForeignMapDomain && message == kForeignMapCritical) {
    log::emit(log::Level::Debug, target,
              std::string(message) +
                  " (harmless: another program, such as the tray host embedding the tray icon, mapped one of"
                  " our windows; GDK only declines to count that map)");
    return G_LOG_WRITER_HANDLED;
  }
  log::emit(level, target, message);
  // GLib aborts after a fatal record returns: the line must be in the file before that.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) log::flush();
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_bridge() {
  // GLib aborts on a second writer; the flag keeps a repeated call harmless.
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  g_log_set_writer_func(&write_record, nullptr, nullptr);
}

}  // namespace zz::shell
