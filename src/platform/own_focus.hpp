#pragma once
// Whether the keyboard focus is in one of the program's own windows and, if so, whether a text field there
// takes a paste. The paste asks as it types Control+V: when the focus is in our own window and nothing there
// takes the paste, no application will fetch the text, so the restore does not wait for that fetch. Of other
// applications' windows nothing is told.
//
// Threads: query may be called from any thread. The backend answers on its toolkit's thread, at most once and
// perhaps never (a main loop that has ended), so callers wait with a time limit; the reply must not block.
// Owner: whoever builds the backend (the app, or a test); it outlives every caller.
#include <functional>

namespace zz::platform {

enum class FocusedPasteTarget {
  Elsewhere,            // none of our windows has the focus
  OwnTextField,         // one of ours has it, and a text field there takes the paste
  OwnWithoutTextField,  // one of ours has it, and nothing there takes the paste
};

class OwnFocus {
 public:
  virtual ~OwnFocus() = default;
  using Reply = std::function<void(FocusedPasteTarget)>;
  virtual void query(Reply reply) = 0;
};

}  // namespace zz::platform
