#pragma once
// The credential store on the Secret Service (GNOME Keyring, KWallet...) through libsecret: one item per
// (service, account), found by the attributes "service" and "account", its secret stored as UTF-8 text in
// the default collection. No state between calls.
//
// Only unlock raises the desktop's unlock dialog: reading, writing and deleting answer Locked at once. The
// unlock waits on a private main context of the calling thread; when a stop is asked for, it stops waiting
// but leaves the dialog up (gnome-keyring 42 aborts when a client dismisses its unlock prompt, and may when
// two of its unlock prompts overlap: callers keep to one unlock at a time). Where the dialog cannot be shown
// at all (no display), the keyring answers as if it had been dismissed.
//
// A call the bus gave up on (the service's start timed out, or no reply came in time) counts as a keyring
// that did not answer: it fails only once the caller's stop comes (at once when none can), as a call to a
// service that never answers does, and the bus's text goes to `bus_gave_up` (the program's WARN line).
#include <functional>
#include <memory>
#include <string>

#include "platform/credential_store.hpp"

namespace zz::platform::linux_backend {

// Told the bus's text of a call the bus gave up on, on the calling thread, before that call waits for its
// stop. Required: whoever makes the store says where that text goes.
using BusGaveUp = std::function<void(const std::string& bus_text)>;

[[nodiscard]] std::unique_ptr<CredentialStore> make_secret_credential_store(BusGaveUp bus_gave_up);

}  // namespace zz::platform::linux_backend
