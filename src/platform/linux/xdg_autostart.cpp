#include "platform/linux/xdg_autostart.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zz::platform::linux_backend {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryName = "ai.razived.zeru-zavuz.desktop";

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

// Characters that force an argument into quotes (Desktop Entry specification, "The Exec key").
bool needs_quotes(std::string_view arg) {
  if (arg.empty()) return true;
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

std::string quote_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The escapes of a string value, applied after the quoting; "%" is doubled so no field code is read.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_value(const fs::path& program, const std::vector<std::string>& args) {
  std::string exec = quote_argument(program.string());
  for (const auto& a : args) {
    exec += ' ';
    exec += needs_quotes(a) ? quote_argument(a) : a;
  }
  return escape_string_value(exec);
}

std::string desktop_entry_text(const fs::path& program, const std::vector<std::string>& args) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Zeru Zavuz\n"
         "Exec=" +
         desktop_exec_value(program, args) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<fs::path> XdgAutostart::current_program() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return p;
}

Result<fs::path> XdgAutostart::entry_path() const {
  auto base = xdg_config_home(env_);
  if (!base) return fail(base.error());
  return *base / "autostart" / kEntryName;
}

Result<void> XdgAutostart::enable() {
  if (!program_.is_absolute()) return fail("program path is not absolute: " + program_.string());
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));

  auto text = desktop_entry_text(program_, args_);
  auto tmp = path->parent_path() / (std::string(kEntryName) + ".tmp");
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return fail(os_error_text(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    fs::rename(tmp, *path, ec);
    if (!ec) return {};
    err = ec.value();
  }
  fs::remove(tmp, ec);
  return fail(os_error_text(err));
}

Result<void> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  fs::remove(*path, ec);  // false without error when there is no entry
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

Result<bool> XdgAutostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  bool exists = fs::is_regular_file(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec.value()));
  return exists;
}

}  // namespace zz::platform::linux_backend
