// The credential entry on the Secret Service: search, read, the unlock, write and delete of one item.
#include "platform/linux/secret_credential_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/secret_prompt.hpp"
#include "platform/linux/secret_waits.hpp"

namespace zz::platform::linux_backend {

namespace {

constexpr char kLocked[] = "the keyring is locked";

const SecretSchema* schema() {
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::string take_message(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown Secret Service error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The bus or GDBus gave up waiting for the Secret Service: the bus's time-out on its start (TimedOut: a
// service that never claims its name) or on a reply (NoReply), a connection's (Timeout), or GDBus's own
// reply time-out.
bool bus_timed_out(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_TIMED_OUT || error->code == G_DBUS_ERROR_TIMEOUT ||
           error->code == G_DBUS_ERROR_NO_REPLY;
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// Returns once `stop` is requested; at once when no stop can come.
void wait_for_stop(const std::stop_token& stop) {
  if (!stop.stop_possible()) return;
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  (void)stopped.wait(lock, stop, [] { return false; });
}

// The description of a failed call. A bus that gave up on the service is a keyring that did not answer:
// the call holds its caller until the caller's stop (its bound), as a service that never answers would, so
// the caller fails the same way whether the bus's time-out or its own bound comes first. The bus's text
// goes to `bus_gave_up`.
std::string call_failed(GError* error, const std::stop_token& stop, const BusGaveUp& bus_gave_up) {
  const bool timed_out = bus_timed_out(error);
  std::string text = take_message(error);
  if (timed_out) {
    if (bus_gave_up) bus_gave_up(text);
    wait_for_stop(stop);
  }
  return text;
}

CredentialError failure(std::string description) {
  return CredentialError{CredentialError::Kind::Failure, std::move(description)};
}

// The items of a search, released with their list.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  explicit ItemList(GList* l) : items(l) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ItemList(ItemList&& o) noexcept : items(std::exchange(o.items, nullptr)) {}
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

CredentialError locked() { return CredentialError{CredentialError::Kind::Locked, kLocked}; }

class SecretEntry final : public CredentialEntry {
 public:
  SecretEntry(SecretService* service, std::string service_name, std::string account,
              const std::stop_token& cancel, BusGaveUp bus_gave_up)
      : service_(service),
        service_name_(std::move(service_name)),
        account_(std::move(account)),
        stop_(cancel),
        cancel_(cancel),
        bus_gave_up_(std::move(bus_gave_up)) {}
  ~SecretEntry() override { g_object_unref(service_); }
  SecretEntry(const SecretEntry&) = delete;
  SecretEntry& operator=(const SecretEntry&) = delete;

  std::expected<std::string, CredentialError> read_secret() override {
    auto found = search(SECRET_SEARCH_LOAD_SECRETS);
    if (!found) return std::unexpected(found.error());
    if (found->items == nullptr)
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no matching entry found"});
    bool any_locked = false;
    for (GList* l = found->items; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        any_locked = true;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (value == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string secret(bytes, length);
      secret_value_unref(value);
      return secret;
    }
    if (any_locked) return std::unexpected(locked());
    return std::unexpected(failure("the Secret Service gave the entry without its secret"));
  }

  std::expected<void, CredentialError> unlock(const PromptWait& wait) override {
    auto found = search(SECRET_SEARCH_NONE);
    if (!found) return std::unexpected(found.error());
    // The locked entries, and the default collection when it is locked (a first sign-in writes there).
    GList* objects = nullptr;
    for (GList* l = found->items; l != nullptr; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data)))
        objects = g_list_prepend(objects, g_object_ref(l->data));
    auto collection = default_collection();
    if (!collection) {
      g_list_free_full(objects, g_object_unref);
      return std::unexpected(collection.error());
    }
    if (*collection != nullptr && secret_collection_get_locked(*collection))
      objects = g_list_prepend(objects, g_object_ref(*collection));
    if (*collection != nullptr) g_object_unref(*collection);
    if (objects == nullptr) return {};

    GError* error = nullptr;
    gint count = 0;
    const auto end = UnlockWait::run(
        wait.stop,
        [&](GAsyncReadyCallback done, gpointer data) {
          // No cancellable: see UnlockWait.
          secret_service_unlock(service_, objects, nullptr, done, data);
        },
        [&](GAsyncResult* r) { count = secret_service_unlock_finish(service_, r, nullptr, &error); });
    // An abandoned unlock still uses the list: it stays with it.
    if (end == UnlockWait::End::Finished) g_list_free_full(objects, g_object_unref);
    if (end == UnlockWait::End::Stopped) return std::unexpected(failure("the keyring unlock was abandoned"));
    if (error != nullptr) return std::unexpected(failure(call_failed(error, stop_, bus_gave_up_)));
    if (count == 0) return std::unexpected(failure(kDismissed));
    return {};
  }

  std::expected<bool, CredentialError> locked_for_write() override {
    // A locked old entry, or a locked default collection (where the store puts a new one).
    auto found = search(SECRET_SEARCH_NONE);
    if (!found) return std::unexpected(found.error());
    for (GList* l = found->items; l != nullptr; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return true;
    auto collection = default_collection();
    if (!collection) return std::unexpected(collection.error());
    const bool collection_locked = *collection != nullptr && secret_collection_get_locked(*collection);
    if (*collection != nullptr) g_object_unref(*collection);
    return collection_locked;
  }

  std::expected<void, CredentialError> write_secret(std::string_view secret) override {
    // Never the dialog: a locked old entry or a locked default collection is Locked, for the caller to
    // unlock first. The store then replaces the old entry.
    auto is_locked = locked_for_write();
    if (!is_locked) return std::unexpected(is_locked.error());
    if (*is_locked) return std::unexpected(locked());

    GHashTable* attrs = attributes();
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    const std::string label = service_name_ + " " + account_;
    gboolean ok = secret_service_store_sync(service_, schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value, cancel_.get(), &error);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    if (!ok || error != nullptr) return std::unexpected(failure(call_failed(error, stop_, bus_gave_up_)));
    return {};
  }

  std::expected<void, CredentialError> delete_secret() override {
    auto found = search(SECRET_SEARCH_NONE);
    if (!found) return std::unexpected(found.error());
    if (found->items == nullptr)
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no matching entry found"});
    // The Secret Service deletes only unlocked items: a locked one would silently stay behind.
    for (GList* l = found->items; l != nullptr; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return std::unexpected(locked());
    GHashTable* attrs = attributes();
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(service_, schema(), attrs, cancel_.get(), &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) return std::unexpected(failure(call_failed(error, stop_, bus_gave_up_)));
    if (!removed)
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no matching entry found"});
    return {};
  }

 private:
  // Every matching item, locked or not; never unlocks.
  std::expected<ItemList, CredentialError> search(SecretSearchFlags extra) const {
    GHashTable* attrs = attributes();
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service_, schema(), attrs,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra),
                                              cancel_.get(), &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(failure(call_failed(error, stop_, bus_gave_up_)));
    }
    return ItemList(items);
  }

  // The collection new entries go to (owned reference), or null when the service has none yet.
  std::expected<SecretCollection*, CredentialError> default_collection() const {
    GError* error = nullptr;
    SecretCollection* c = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, cancel_.get(), &error);
    if (error != nullptr) {
      if (c != nullptr) g_object_unref(c);
      return std::unexpected(failure(call_failed(error, stop_, bus_gave_up_)));
    }
    return c;
  }

  GHashTable* attributes() const {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service_name_.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return attrs;
  }

  SecretService* service_;  // owned reference
  std::string service_name_;
  std::string account_;
  std::stop_token stop_;
  Cancel cancel_;
  BusGaveUp bus_gave_up_;
};

class SecretCredentialStore final : public CredentialStore {
 public:
  explicit SecretCredentialStore(BusGaveUp bus_gave_up) : bus_gave_up_(std::move(bus_gave_up)) {}

  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view account,
                                                std::stop_token cancel) override {
    GError* error = nullptr;
    // Connects to the Secret Service on the session bus (and opens a session for transferring secrets).
    // This is where a service that is activatable but never starts holds its caller (until the bus's
    // activation time-out), hence the cancellable.
    Cancel opening(cancel);
    SecretService* svc = open_secret_service(opening.get(), &error);
    if (svc == nullptr || error != nullptr) {
      if (svc != nullptr) g_object_unref(svc);
      return fail(call_failed(error, cancel, bus_gave_up_));
    }
    return std::make_unique<SecretEntry>(svc, std::string(service), std::string(account), cancel,
                                         bus_gave_up_);
  }

 private:
  BusGaveUp bus_gave_up_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_credential_store(BusGaveUp bus_gave_up) {
  return std::make_unique<SecretCredentialStore>(std::move(bus_gave_up));
}

}  // namespace zz::platform::linux_backend
