#pragma once
// The Secret Service proxy whose prompts always complete. libsecret's own one never completes when a prompt
// ends without a result (a dismissed dialog may end so): it hands a missing error to g_task_return_error and
// the caller waits forever. This one completes every prompt: with the result, the error, or as dismissed (an
// unlock then unlocked nothing).
#include <libsecret/secret.h>

namespace zz::platform::linux_backend {

// Why the keyring was not unlocked when its prompt ended without a result or the unlock unlocked nothing.
inline constexpr char kDismissed[] =
    "the keyring was not unlocked: its unlock dialog was dismissed or could not be shown";

// Connects to the Secret Service on the session bus through this proxy and opens a session for secrets;
// null with `error` set on failure.
SecretService* open_secret_service(GCancellable* cancellable, GError** error);

}  // namespace zz::platform::linux_backend
