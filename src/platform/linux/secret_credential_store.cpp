#include "platform/linux/secret_credential_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

// The Secret Service proxy with its own way of waiting for a prompt. libsecret's own one never completes
// when a prompt ends without a result (a dismissed dialog may end so): it hands a missing error to
// g_task_return_error and the caller waits forever. This one completes every prompt: with the result, the
// error, or as dismissed (an unlock then unlocked nothing).
extern "C" {
struct ZzSecretService {
  SecretService parent;
};
struct ZzSecretServiceClass {
  SecretServiceClass parent_class;
};
}
G_DEFINE_TYPE(ZzSecretService, zz_secret_service, SECRET_TYPE_SERVICE)

namespace zz::platform::linux_backend {

namespace {

constexpr char kLocked[] = "the keyring is locked";
constexpr char kDismissed[] =
    "the keyring was not unlocked: its unlock dialog was dismissed or could not be shown";

struct PromptTask {
  GVariantType* return_type = nullptr;
};

void free_prompt_task(gpointer data) {
  auto* t = static_cast<PromptTask*>(data);
  if (t->return_type != nullptr) g_variant_type_free(t->return_type);
  delete t;
}

void on_prompt_performed(GObject* source, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error);
  const auto* t = static_cast<const PromptTask*>(g_task_get_task_data(task));
  if (value != nullptr) {
    g_task_return_pointer(task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
  } else if (error != nullptr) {
    g_task_return_error(task, error);
  } else if (g_cancellable_is_cancelled(g_task_get_cancellable(task))) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the unlock dialog was dismissed");
  } else if (t->return_type != nullptr && g_variant_type_equal(t->return_type, G_VARIANT_TYPE("ao"))) {
    // Dismissed by the user: the unlock unlocked nothing.
    g_task_return_pointer(task,
                          g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0)),
                          reinterpret_cast<GDestroyNotify>(g_variant_unref));
  } else {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", kDismissed);
  }
  g_object_unref(task);
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                  GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  auto* t = new PromptTask{return_type != nullptr ? g_variant_type_copy(return_type) : nullptr};
  g_task_set_task_data(task, t, &free_prompt_task);
  secret_prompt_perform(prompt, nullptr, return_type, cancellable, &on_prompt_performed, task);
}

GVariant* prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

}  // namespace
}  // namespace zz::platform::linux_backend

static void zz_secret_service_init(ZzSecretService*) {}

static void zz_secret_service_class_init(ZzSecretServiceClass* klass) {
  auto* service_class = reinterpret_cast<SecretServiceClass*>(klass);
  service_class->prompt_async = &zz::platform::linux_backend::prompt_async;
  service_class->prompt_finish = &zz::platform::linux_backend::prompt_finish;
}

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

// The unlock prompt, waited for the way libsecret's own blocking calls wait: on a private main context pushed
// as this thread's default, so the prompt's D-Bus signals and replies arrive here. The bound is a timeout
// source on that context; a stop request from another thread is handed over as an idle source on it.
//
// When the bound passes or a stop is requested, the wait ends but the prompt is not cancelled: cancelling
// makes libsecret dismiss the dialog, and gnome-keyring 42 aborts on that (an assertion in its unlock
// code). The operation is abandoned instead: its state is left allocated and its context is never iterated
// again, so its callback never runs; the dialog stays up, and answering it later still unlocks the keyring.
class UnlockWait {
 public:
  enum class End { Finished, TimedOut, Stopped };
  using Start = std::function<void(GAsyncReadyCallback, gpointer)>;

  // Runs `start` and waits for its callback; on End::Finished `finish` gets the operation's result.
  static End run(const PromptWait& wait, const Start& start,
                 const std::function<void(GAsyncResult*)>& finish) {
    auto* op = new UnlockWait();
    const End end = op->run_here(wait, start);
    if (end != End::Finished) return end;  // abandoned: see above
    finish(op->result_);
    delete op;
    return end;
  }

 private:
  UnlockWait() : context_(g_main_context_new()) {}
  ~UnlockWait() {
    if (result_ != nullptr) g_object_unref(result_);
    g_main_context_unref(context_);
  }
  UnlockWait(const UnlockWait&) = delete;
  UnlockWait& operator=(const UnlockWait&) = delete;

  End run_here(const PromptWait& wait, const Start& start) {
    g_main_context_push_thread_default(context_);
    GSource* timer = nullptr;
    if (wait.bound) {
      timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(wait.bound->count(), 0)));
      g_source_set_callback(timer, &UnlockWait::on_bound, this, nullptr);
      g_source_attach(timer, context_);
    }
    {
      std::stop_callback on_stop(wait.stop, [this] {
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, &UnlockWait::on_stop, this, nullptr);
        g_source_attach(idle, context_);
        g_source_unref(idle);
      });
      start(&UnlockWait::on_done, this);
      while (result_ == nullptr && !timed_out_ && !stopped_) g_main_context_iteration(context_, TRUE);
    }
    if (timer != nullptr) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    g_main_context_pop_thread_default(context_);
    if (result_ != nullptr) return End::Finished;
    return stopped_ ? End::Stopped : End::TimedOut;
  }

  static void on_done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<UnlockWait*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean on_bound(gpointer self) {
    static_cast<UnlockWait*>(self)->timed_out_ = true;
    return G_SOURCE_REMOVE;
  }
  static gboolean on_stop(gpointer self) {
    static_cast<UnlockWait*>(self)->stopped_ = true;
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GAsyncResult* result_ = nullptr;
  bool timed_out_ = false;
  bool stopped_ = false;
};

CredentialError locked() { return CredentialError{CredentialError::Kind::Locked, kLocked}; }

// A caller's stop request as a GCancellable, for the blocking calls of one entry. The stop callback is
// unregistered (waiting for a run in progress) before the cancellable is released.
class Cancel {
 public:
  explicit Cancel(const std::stop_token& stop)
      : cancellable_(g_cancellable_new()), on_stop_(stop, Fire{cancellable_.get()}) {}
  [[nodiscard]] GCancellable* get() const { return cancellable_.get(); }

 private:
  struct Unref {
    void operator()(GCancellable* c) const { g_object_unref(c); }
  };
  struct Fire {
    GCancellable* c;
    void operator()() const { g_cancellable_cancel(c); }
  };
  std::unique_ptr<GCancellable, Unref> cancellable_;  // declared first: outlives the callback
  std::stop_callback<Fire> on_stop_;
};

class SecretEntry final : public CredentialEntry {
 public:
  SecretEntry(SecretService* service, std::string service_name, std::string account,
              const std::stop_token& cancel)
      : service_(service),
        service_name_(std::move(service_name)),
        account_(std::move(account)),
        cancel_(cancel) {}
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
        wait,
        [&](GAsyncReadyCallback done, gpointer data) {
          // No cancellable: see UnlockWait.
          secret_service_unlock(service_, objects, nullptr, done, data);
        },
        [&](GAsyncResult* r) { count = secret_service_unlock_finish(service_, r, nullptr, &error); });
    // An abandoned unlock still uses the list: it stays with it.
    if (end == UnlockWait::End::Finished) g_list_free_full(objects, g_object_unref);
    if (end == UnlockWait::End::Stopped) return std::unexpected(failure("the keyring unlock was abandoned"));
    if (end == UnlockWait::End::TimedOut) {
      const auto ms = wait.bound.value_or(std::chrono::milliseconds(0)).count();
      return std::unexpected(failure(
          ms % 1000 == 0 ? fmt::format("the keyring's unlock dialog got no answer within {} s", ms / 1000)
                         : fmt::format("the keyring's unlock dialog got no answer within {} ms", ms)));
    }
    if (error != nullptr) return std::unexpected(failure(take_message(error)));
    if (count == 0) return std::unexpected(failure(kDismissed));
    return {};
  }

  std::expected<void, CredentialError> write_secret(std::string_view secret) override {
    // Never the dialog: a locked old entry or a locked default collection is Locked, for the caller to
    // unlock first. The store then replaces the old entry.
    auto found = search(SECRET_SEARCH_NONE);
    if (!found) return std::unexpected(found.error());
    for (GList* l = found->items; l != nullptr; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return std::unexpected(locked());
    auto collection = default_collection();
    if (!collection) return std::unexpected(collection.error());
    const bool collection_locked = *collection != nullptr && secret_collection_get_locked(*collection);
    if (*collection != nullptr) g_object_unref(*collection);
    if (collection_locked) return std::unexpected(locked());

    GHashTable* attrs = attributes();
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    const std::string label = service_name_ + " " + account_;
    gboolean ok = secret_service_store_sync(service_, schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value, cancel_.get(), &error);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    if (!ok || error != nullptr) return std::unexpected(failure(take_message(error)));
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
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra),
                                              cancel_.get(), &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(failure(take_message(error)));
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
      return std::unexpected(failure(take_message(error)));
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
  Cancel cancel_;
};

class SecretCredentialStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view account,
                                                std::stop_token cancel) override {
    GError* error = nullptr;
    // Connects to the Secret Service on the session bus (and opens a session for transferring secrets).
    // This is where a service that is activatable but never starts holds its caller (until the bus's
    // activation time-out), hence the cancellable.
    Cancel opening(cancel);
    SecretService* svc = secret_service_open_sync(zz_secret_service_get_type(), nullptr,
                                                  SECRET_SERVICE_OPEN_SESSION, opening.get(), &error);
    if (svc == nullptr || error != nullptr) {
      if (svc != nullptr) g_object_unref(svc);
      return fail(take_message(error));
    }
    return std::make_unique<SecretEntry>(svc, std::string(service), std::string(account), cancel);
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_credential_store() {
  return std::make_unique<SecretCredentialStore>();
}

}  // namespace zz::platform::linux_backend
