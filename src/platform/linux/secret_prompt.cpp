// The Secret Service proxy whose prompts always complete: the GObject type and its prompt methods.
#include "platform/linux/secret_prompt.hpp"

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

SecretService* open_secret_service(GCancellable* cancellable, GError** error) {
  return secret_service_open_sync(zz_secret_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                  cancellable, error);
}

}  // namespace zz::platform::linux_backend
