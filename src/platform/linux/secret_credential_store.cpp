#include "platform/linux/secret_credential_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace zz::platform::linux_backend {

namespace {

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

constexpr char kLocked[] = "the keyring is locked";
constexpr char kDismissed[] =
    "the keyring was not unlocked: its unlock dialog was dismissed or could not be shown";

std::string take_message(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown Secret Service error";
  if (error != nullptr) g_error_free(error);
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

// One asynchronous libsecret operation, waited for the way libsecret's own blocking calls wait: on a private
// main context pushed as this thread's default, so the prompt's D-Bus signals and replies arrive here. The
// bound is a timeout source on that context; a stop request from another thread is handed over as an idle
// source on it, so the cancellation (and libsecret's dismissal of the dialog) happens on this thread too.
class BoundedOperation {
 public:
  enum class End { Finished, TimedOut, Stopped };
  using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

  // Runs `start` and waits for its callback; `finish` then gets the operation's result.
  static End run(const PromptWait& wait, const Start& start, const std::function<void(GAsyncResult*)>& finish) {
    BoundedOperation op;
    return op.run_here(wait, start, finish);
  }

 private:
  BoundedOperation() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {}
  ~BoundedOperation() {
    if (result_ != nullptr) g_object_unref(result_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  BoundedOperation(const BoundedOperation&) = delete;
  BoundedOperation& operator=(const BoundedOperation&) = delete;

  End run_here(const PromptWait& wait, const Start& start, const std::function<void(GAsyncResult*)>& finish) {
    g_main_context_push_thread_default(context_);
    GSource* timer = nullptr;
    if (wait.bound) {
      timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(wait.bound->count(), 0)));
      g_source_set_callback(timer, &BoundedOperation::on_bound, this, nullptr);
      g_source_attach(timer, context_);
    }
    {
      std::stop_callback on_stop(wait.stop, [this] {
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, &BoundedOperation::on_stop, this, nullptr);
        g_source_attach(idle, context_);
        g_source_unref(idle);
      });
      start(cancellable_, &BoundedOperation::on_done, this);
      while (result_ == nullptr) g_main_context_iteration(context_, TRUE);
    }
    if (timer != nullptr) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    // A stop source attached before the stop callback was removed must not run once `this` is gone; it finds
    // the result there and does nothing.
    for (int i = 0; i < 64 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    finish(result_);
    g_main_context_pop_thread_default(context_);
    if (stopped_) return End::Stopped;
    if (timed_out_) return End::TimedOut;
    return End::Finished;
  }

  static void on_done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<BoundedOperation*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean on_bound(gpointer self) {
    auto* op = static_cast<BoundedOperation*>(self);
    op->timed_out_ = true;
    g_cancellable_cancel(op->cancellable_);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_stop(gpointer self) {
    auto* op = static_cast<BoundedOperation*>(self);
    if (op->result_ == nullptr) {
      op->stopped_ = true;
      g_cancellable_cancel(op->cancellable_);
    }
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GAsyncResult* result_ = nullptr;
  bool timed_out_ = false;
  bool stopped_ = false;
};

// What a cancelled or otherwise failed unlock, write or delete tells the user.
CredentialError prompt_failure(BoundedOperation::End end, const PromptWait& wait, GError* error) {
  if (end == BoundedOperation::End::TimedOut && wait.bound) {
    if (error != nullptr) g_error_free(error);
    const auto ms = wait.bound->count();
    return failure(ms % 1000 == 0 ? fmt::format("the keyring's unlock dialog got no answer within {} s", ms / 1000)
                                  : fmt::format("the keyring's unlock dialog got no answer within {} ms", ms));
  }
  if (end == BoundedOperation::End::Stopped) {
    if (error != nullptr) g_error_free(error);
    return failure("the keyring unlock was abandoned");
  }
  return failure(take_message(error));
}

// What is left of the wait once `since` has passed; at least nothing.
PromptWait remaining(const PromptWait& wait, std::chrono::steady_clock::time_point since) {
  PromptWait rest{std::nullopt, wait.stop};
  if (wait.bound) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    rest.bound = std::max(*wait.bound - spent, std::chrono::milliseconds(0));
  }
  return rest;
}

class SecretEntry final : public CredentialEntry {
 public:
  SecretEntry(SecretService* service, std::string service_name, std::string account)
      : service_(service), service_name_(std::move(service_name)), account_(std::move(account)) {}
  ~SecretEntry() override { g_object_unref(service_); }
  SecretEntry(const SecretEntry&) = delete;
  SecretEntry& operator=(const SecretEntry&) = delete;

  std::expected<std::string, CredentialError> read_secret() override {
    auto found = search(SECRET_SEARCH_LOAD_SECRETS);
    if (!found) return std::unexpected(found.error());
    if (found->items == nullptr)
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no matching entry found"});
    bool locked = false;
    for (GList* l = found->items; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        locked = true;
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
    if (locked) return std::unexpected(CredentialError{CredentialError::Kind::Locked, kLocked});
    return std::unexpected(failure("the Secret Service gave the entry without its secret"));
  }

  std::expected<void, CredentialError> unlock(const PromptWait& wait) override {
    auto found = search(SECRET_SEARCH_NONE);
    if (!found) return std::unexpected(found.error());
    return unlock_items(found->items, wait);
  }

  std::expected<void, CredentialError> write_secret(std::string_view secret, const PromptWait& wait) override {
    const auto began = std::chrono::steady_clock::now();
    // A locked old entry is unlocked first, so the store below replaces it instead of failing on it.
    if (auto unlocked = unlock(wait); !unlocked) return unlocked;
    GHashTable* attrs = attributes();
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = service_name_ + " " + account_;
    const PromptWait rest = remaining(wait, began);
    GError* error = nullptr;
    gboolean ok = FALSE;
    // The default collection itself may be locked (no entry yet): the store then raises the dialog.
    const auto end = BoundedOperation::run(
        rest,
        [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
          secret_service_store(service_, schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value, c,
                               done, data);
        },
        [&](GAsyncResult* r) { ok = secret_service_store_finish(service_, r, &error); });
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    if (!ok || error != nullptr) return std::unexpected(prompt_failure(end, rest, error));
    return {};
  }

  std::expected<void, CredentialError> delete_secret(const PromptWait& wait) override {
    auto found = search(SECRET_SEARCH_NONE);
    if (!found) return std::unexpected(found.error());
    if (found->items == nullptr)
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no matching entry found"});
    // The Secret Service deletes only unlocked items: a locked one would silently stay behind.
    if (auto unlocked = unlock_items(found->items, wait); !unlocked) return unlocked;
    GHashTable* attrs = attributes();
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(service_, schema(), attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) return std::unexpected(failure(take_message(error)));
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
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra), nullptr,
                                              &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(failure(take_message(error)));
    }
    return ItemList(items);
  }

  std::expected<void, CredentialError> unlock_items(GList* items, const PromptWait& wait) {
    GList* locked = nullptr;
    for (GList* l = items; l != nullptr; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) locked = g_list_prepend(locked, l->data);
    if (locked == nullptr) return {};
    if (wait.bound && wait.bound->count() <= 0) {
      g_list_free(locked);
      return std::unexpected(CredentialError{CredentialError::Kind::Locked, kLocked});
    }
    GError* error = nullptr;
    gint count = 0;
    const auto end = BoundedOperation::run(
        wait,
        [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
          secret_service_unlock(service_, locked, c, done, data);
        },
        [&](GAsyncResult* r) { count = secret_service_unlock_finish(service_, r, nullptr, &error); });
    g_list_free(locked);
    if (error != nullptr || end != BoundedOperation::End::Finished)
      return std::unexpected(prompt_failure(end, wait, error));
    if (count == 0) return std::unexpected(failure(kDismissed));
    return {};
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
};

class SecretCredentialStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view account) override {
    GError* error = nullptr;
    // Connects to the Secret Service on the session bus (and opens a session for transferring secrets).
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (svc == nullptr || error != nullptr) {
      if (svc != nullptr) g_object_unref(svc);
      return fail(take_message(error));
    }
    return std::make_unique<SecretEntry>(svc, std::string(service), std::string(account));
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_credential_store() {
  return std::make_unique<SecretCredentialStore>();
}

}  // namespace zz::platform::linux_backend
