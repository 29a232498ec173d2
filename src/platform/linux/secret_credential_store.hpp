#pragma once
// The credential store on the Secret Service (GNOME Keyring, KWallet...) through libsecret: one item per
// (service, account), found by the attributes "service" and "account", its secret stored as UTF-8 text in
// the default collection. Blocking D-Bus calls on the caller's thread; no state between calls.
#include <memory>

#include "platform/credential_store.hpp"

namespace zz::platform::linux_backend {

[[nodiscard]] std::unique_ptr<CredentialStore> make_secret_credential_store();

}  // namespace zz::platform::linux_backend
