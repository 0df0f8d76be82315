#include "core/connectors/secret_service_keychain_backend.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace mervane {

namespace {

// Statuses of failures the Secret Service reports, in the numbering of kKeychainItemNotFound.
constexpr KeychainStatus kStatusUserCanceled = -128;
constexpr KeychainStatus kStatusNotAvailable = -25291;
constexpr KeychainStatus kStatusInteractionNotAllowed = -25308;

constexpr char kContentType[] = "application/octet-stream";

const SecretSchema& credentialSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.mervane.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// libsecret's synchronous calls each run a private main loop; running them one at a time keeps the
// shared service proxy out of concurrent first-use.
std::mutex& secretServiceMutex() {
  static std::mutex mutex;
  return mutex;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The attributes that address one item. The table borrows the texts of `service` and `account`.
class ItemAttributes {
 public:
  ItemAttributes(std::string_view service, std::string_view account)
      : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
  }
  GHashTable* table() const { return table_.get(); }
  const std::string& service() const { return service_; }

 private:
  std::string service_;
  std::string account_;
  std::unique_ptr<GHashTable, HashTableUnref> table_;
};

KeychainStatus statusOf(const GError* error) {
  if (error == nullptr || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return kStatusUserCanceled;
  }
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return kStatusInteractionNotAllowed;
  return kStatusNotAvailable;
}

// Looks the item up and, when `data` is given, copies its bytes there. kKeychainItemNotFound when there is
// no such item.
KeychainStatus lookup(const ItemAttributes& attributes, std::optional<std::string>* data) {
  GError* rawError = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_password_lookupv_binary_sync(&credentialSchema(), attributes.table(), nullptr, &rawError));
  const std::unique_ptr<GError, ErrorFree> error(rawError);
  if (error) return statusOf(error.get());
  if (!value) return kKeychainItemNotFound;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (data != nullptr) *data = std::string(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : length);
  return kKeychainSuccess;
}

// Creates the item or replaces the data of the item with the same attributes.
KeychainStatus store(const ItemAttributes& attributes, std::string_view data) {
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), kContentType));
  GError* rawError = nullptr;
  // Keyring managers list an item by its label; the service name is what identifies it to the user.
  const gboolean stored =
      secret_password_storev_binary_sync(&credentialSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
                                         attributes.service().c_str(), value.get(), nullptr, &rawError);
  const std::unique_ptr<GError, ErrorFree> error(rawError);
  return stored ? kKeychainSuccess : statusOf(error.get());
}

}  // namespace

KeychainStatus SecretServiceKeychainBackend::update(std::string_view service, std::string_view account,
                                                    std::string_view data) {
  const ItemAttributes attributes(service, account);
  const std::lock_guard lock(secretServiceMutex());
  if (const KeychainStatus found = lookup(attributes, nullptr); found != kKeychainSuccess) return found;
  return store(attributes, data);
}

KeychainStatus SecretServiceKeychainBackend::add(std::string_view service, std::string_view account,
                                                 std::string_view data) {
  const ItemAttributes attributes(service, account);
  const std::lock_guard lock(secretServiceMutex());
  return store(attributes, data);
}

std::optional<std::string> SecretServiceKeychainBackend::read(std::string_view service,
                                                              std::string_view account) {
  const ItemAttributes attributes(service, account);
  const std::lock_guard lock(secretServiceMutex());
  std::optional<std::string> data;
  if (lookup(attributes, &data) != kKeychainSuccess) return std::nullopt;
  return data;
}

KeychainStatus SecretServiceKeychainBackend::remove(std::string_view service, std::string_view account) {
  const ItemAttributes attributes(service, account);
  const std::lock_guard lock(secretServiceMutex());
  GError* rawError = nullptr;
  const gboolean removed =
      secret_password_clearv_sync(&credentialSchema(), attributes.table(), nullptr, &rawError);
  const std::unique_ptr<GError, ErrorFree> error(rawError);
  if (error) return statusOf(error.get());
  return removed ? kKeychainSuccess : kKeychainItemNotFound;
}

}  // namespace mervane
