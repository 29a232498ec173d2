#include "shell/save_dialog_choice.hpp"

namespace zz::shell {

namespace {

std::string text_of(const util::JsonValue& options, std::string_view key) {
  const util::JsonValue* v = options.find_last(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// The name of the first filter, for a title when no file name is proposed.
std::string first_filter_name(const util::JsonValue& options) {
  const util::JsonValue* filters = options.find_last("filters");
  if (!filters || !filters->is_array()) return {};
  for (const auto& f : filters->as_array()) {
    if (!f.is_object()) continue;
    if (const auto* n = f.find_last("name"); n && n->is_string() && !n->as_string().empty())
      return n->as_string();
  }
  return {};
}

}  // namespace

SaveDialogChoice choose_save_dialog(const util::JsonValue& options, const SaveDialogPlaces& places) {
  namespace fs = std::filesystem;
  const bool has_documents =
      places.documents && !places.documents->empty() && places.is_folder(*places.documents);
  const fs::path base = has_documents ? *places.documents : places.home;

  SaveDialogChoice out{base, {}, {}};
  if (const std::string given = text_of(options, "defaultPath"); !given.empty()) {
    const fs::path p = fs::path(given).lexically_normal();
    const fs::path full = p.is_absolute() ? p : (base / p).lexically_normal();
    if (full.has_filename()) {
      out.name = full.filename().string();
      out.folder = full.parent_path();
    } else {
      out.folder = full.parent_path();  // a folder alone ("exports/"): its trailing separator goes
    }
    if (!places.is_folder(out.folder)) out.folder = base;
  }

  out.title = text_of(options, "title");
  if (out.title.empty()) {
    const std::string filter = first_filter_name(options);
    out.title = !out.name.empty() ? "Export " + out.name : !filter.empty() ? "Export " + filter : "Save File";
  }
  return out;
}

}  // namespace zz::shell
