#pragma once
// The save-file dialog the exports use: the page passes its options, the chosen path (or null after a
// cancel) comes back as the call's answer.
//
// Threads: main thread. The dialog owns the reply until it answers.
#include "shell/reply.hpp"
#include "util/json_value.hpp"

// The toolkit's own struct tags (reserved names, but theirs), declared so this header needs no toolkit
// include. NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GtkWindow GtkWindow;
// NOLINTEND(bugprone-reserved-identifier)

namespace zz::shell {

// Opens a modal save dialog over `parent` (may be null), asking before it overwrites a file. `options` is an
// object: "title" (text), "defaultPath" (a file name, opened in the documents folder, or an absolute path
// whose folder is opened; see save_dialog_choice.hpp), "filters" (a list of {"name", "extensions"}); members
// of another type are ignored, and of a repeated key the last counts. Answers the path as a JSON string, or
// null.
void run_save_dialog(GtkWindow* parent, const util::JsonValue& options, Reply reply);

}  // namespace zz::shell
