#include "shell/save_dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

namespace zz::shell {
namespace {

void add_filters(GtkFileChooser* chooser, const util::JsonValue& filters) {
  for (const auto& f : filters.as_array()) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (const auto* n = f.find_last("name"); n && n->is_string())
      gtk_file_filter_set_name(filter, n->as_string().c_str());
    if (const auto* ex = f.find_last("extensions"); ex && ex->is_array()) {
      for (const auto& e : ex->as_array()) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.as_string()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (file) answer = nlohmann::json(std::string(file)).dump();
  }
  (*reply)(answer);
  g_object_unref(dialog);
}

}  // namespace

void run_save_dialog(GtkWindow* parent, const util::JsonValue& options, Reply reply) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const util::JsonValue* t = options.find_last("title"); t && t->is_string()) {
    gtk_native_dialog_set_title(GTK_NATIVE_DIALOG(dialog), t->as_string().c_str());
  }
  if (const util::JsonValue* d = options.find_last("defaultPath");
      d && d->is_string() && !d->as_string().empty()) {
    const std::filesystem::path p = d->as_string();
    if (p.has_parent_path() && p.is_absolute()) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  }
  if (const util::JsonValue* fs = options.find_last("filters"); fs && fs->is_array())
    add_filters(chooser, *fs);
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new Reply(std::move(reply)));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace zz::shell
