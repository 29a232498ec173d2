#pragma once
// The credential store on the Secret Service (GNOME Keyring, KWallet...) through libsecret: one item per
// (service, account), found by the attributes "service" and "account", its secret stored as UTF-8 text in
// the default collection. No state between calls.
//
// Reading searches without unlocking, so a locked keyring answers Locked at once instead of raising the
// desktop's unlock dialog. Unlocking, writing and deleting may raise that dialog; each such call runs its
// libsecret operation on a private main context of the calling thread, with the PromptWait's bound as a
// timeout on that context and a stop request as a cancellation: either dismisses the dialog (libsecret
// tells the service to) and ends the call. Where the dialog cannot be shown at all (no display), the
// keyring answers as if it had been dismissed.
#include <memory>

#include "platform/credential_store.hpp"

namespace zz::platform::linux_backend {

[[nodiscard]] std::unique_ptr<CredentialStore> make_secret_credential_store();

}  // namespace zz::platform::linux_backend
