#pragma once
// Forwards the records that GTK, GDK, GLib and WebKit write through GLib's structured logging into our log,
// under its filter: the level maps to ours (error and critical to ERROR, warning to WARN, message and info to
// INFO, debug to DEBUG) and the log domain becomes the target ("glib" when the record has none). A record
// that no filter would pass costs only the level test. GLib still aborts after an error record, and the
// line is written to the file first.
namespace zz::shell {

// Installs the bridge as GLib's writer. GLib accepts one writer per process: call once, right after the log
// is set up and before the toolkit starts. Later calls do nothing.
void install_glib_log_bridge();

}  // namespace zz::shell
