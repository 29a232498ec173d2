#include "platform/linux/secret_credential_store.hpp"

#include <libsecret/secret.h>

#include <string>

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

CredentialError failure(GError* error) {
  return CredentialError{CredentialError::Kind::Failure, take_message(error)};
}

class SecretEntry final : public CredentialEntry {
 public:
  SecretEntry(SecretService* service, std::string service_name, std::string account)
      : service_(service), service_name_(std::move(service_name)), account_(std::move(account)) {}
  ~SecretEntry() override { g_object_unref(service_); }
  SecretEntry(const SecretEntry&) = delete;
  SecretEntry& operator=(const SecretEntry&) = delete;

  std::expected<std::string, CredentialError> read_secret() override {
    GHashTable* attrs = attributes();
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(service_, schema(), attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) return std::unexpected(failure(error));
    if (value == nullptr)
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no matching entry found"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    secret_value_unref(value);
    return secret;
  }

  std::expected<void, CredentialError> write_secret(std::string_view secret) override {
    GHashTable* attrs = attributes();
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    std::string label = service_name_ + " " + account_;
    gboolean ok = secret_service_store_sync(service_, schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    if (!ok || error != nullptr) return std::unexpected(failure(error));
    return {};
  }

  std::expected<void, CredentialError> delete_secret() override {
    GHashTable* attrs = attributes();
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(service_, schema(), attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) return std::unexpected(failure(error));
    if (!removed)
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no matching entry found"});
    return {};
  }

 private:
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
