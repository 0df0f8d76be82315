#include "core/platform/secret_service_keychain_backend.h"

// Reaching a collection by its object path is in the part of the library it marks as subject to change.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <utility>

namespace mervane {

namespace {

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
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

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

// Whether the error says the Secret Service could not be reached at all: nothing owns its name on the bus,
// it could not be started, or the bus or the service went away or stopped answering.
bool isUnreachable(const GError* error) {
  for (const GDBusError code :
       {G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER, G_DBUS_ERROR_NO_SERVER,
        G_DBUS_ERROR_DISCONNECTED, G_DBUS_ERROR_NO_REPLY, G_DBUS_ERROR_TIMEOUT, G_DBUS_ERROR_TIMED_OUT,
        G_DBUS_ERROR_SPAWN_FAILED, G_DBUS_ERROR_SPAWN_EXEC_FAILED, G_DBUS_ERROR_SPAWN_CHILD_EXITED,
        G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND}) {
    if (g_error_matches(error, G_DBUS_ERROR, code)) return true;
  }
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// The failure a call of the service ended with: locked, cancelled or unreachable as the error says, else a
// refusal of the service's own in its words (without the D-Bus error name GDBus puts before them).
KeychainResult resultOf(GError* error) {
  if (error == nullptr) return kKeychainFailed;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return kKeychainUserCanceled;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return kKeychainLocked;
  if (isUnreachable(error)) return kKeychainNotAvailable;
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return {kKeychainFailed, error->message != nullptr ? error->message : ""};
}

// The Secret Service of the session bus with a session for moving secrets opened. The calls go to the
// service directly rather than through libsecret's store selection, which outside the desktop (in a
// sandbox, or when the environment asks for it) would keep the items in a file of its own. Null when the
// service cannot be reached, which callers report as unavailable whatever the error says.
ServicePtr connect(ErrorPtr& error) {
  GError* rawError = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError));
  error.reset(rawError);
  return service;
}

// The collection at the D-Bus object path `path`, or the default collection when `path` is empty; null
// without an error when there is no default collection.
CollectionPtr collectionAt(SecretService* service, const std::string& path, ErrorPtr& error) {
  GError* rawError = nullptr;
  CollectionPtr collection(path.empty()
                               ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &rawError)
                               : secret_collection_new_for_dbus_path_sync(
                                     service, path.c_str(), SECRET_COLLECTION_NONE, nullptr, &rawError));
  error.reset(rawError);
  return collection;
}

// The items with the attributes in the collection at `collectionPath` (every collection when it is empty):
// all of them with SECRET_SEARCH_ALL, else the first. An empty list is null. Locked items are found by their
// attributes like any other; they are then unlocked where the service allows it (a prompt may be shown), and
// `stillLocked` tells whether any of them stayed locked. The unlock is asked for separately so that an
// unlock that fails can never make an item look absent.
ItemList search(SecretService* service, const std::string& collectionPath, const ItemAttributes& attributes,
                SecretSearchFlags flags, ErrorPtr& error, bool& stillLocked) {
  stillLocked = false;
  GError* rawError = nullptr;
  ItemList items;
  if (collectionPath.empty()) {
    items.reset(secret_service_search_sync(service, &credentialSchema(), attributes.table(), flags, nullptr,
                                           &rawError));
  } else {
    const CollectionPtr collection = collectionAt(service, collectionPath, error);
    if (!collection) return nullptr;
    items.reset(secret_collection_search_sync(collection.get(), &credentialSchema(), attributes.table(),
                                              flags, nullptr, &rawError));
  }
  error.reset(rawError);
  if (error || !items) return items;

  GList* lockedItems = nullptr;
  guint lockedCount = 0;
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    if (secret_item_get_locked(SECRET_ITEM(item->data))) {
      lockedItems = g_list_prepend(lockedItems, item->data);
      ++lockedCount;
    }
  }
  if (lockedCount == 0) return items;
  GList* unlocked = nullptr;
  GError* unlockError = nullptr;
  secret_service_unlock_sync(service, lockedItems, nullptr, &unlocked, &unlockError);
  if (unlockError != nullptr) g_error_free(unlockError);
  stillLocked = g_list_length(unlocked) < lockedCount;
  g_list_free_full(unlocked, g_object_unref);
  g_list_free(lockedItems);
  return items;
}

// Unlocks the collection at `collectionPath` (the default collection when it is empty) where the service
// allows it; an unlocked one is reported without a prompt. kKeychainLocked when it stays locked. A locked
// collection need not tell which items it holds, so nothing found in it does not mean there is nothing.
KeychainResult unlockCollection(SecretService* service, const std::string& collectionPath) {
  ErrorPtr error;
  const CollectionPtr collection = collectionAt(service, collectionPath, error);
  if (error) return resultOf(error.get());
  // Without a default collection the service makes one when the first item is stored.
  if (!collection) return kKeychainSuccess;
  // The proxy's locked flag may be stale in a long-lived process; the service's answer to an unlock is not.
  GList objects{.data = collection.get(), .next = nullptr, .prev = nullptr};
  GError* rawError = nullptr;
  const gint unlocked = secret_service_unlock_sync(service, &objects, nullptr, nullptr, &rawError);
  error.reset(rawError);
  if (error) return resultOf(error.get());
  return unlocked > 0 ? kKeychainSuccess : kKeychainLocked;
}

// Every matching item, or what stops the caller from changing them: not found, locked, or the failure of
// the search.
KeychainResult findAll(SecretService* service, const std::string& collectionPath,
                       const ItemAttributes& attributes, ItemList& items) {
  KeychainResult target = unlockCollection(service, collectionPath);
  if (target != kKeychainSuccess) return target;
  ErrorPtr error;
  bool stillLocked = false;
  items = search(service, collectionPath, attributes, SECRET_SEARCH_ALL, error, stillLocked);
  if (error) return resultOf(error.get());
  if (!items) return kKeychainItemNotFound;
  return stillLocked ? kKeychainLocked : kKeychainSuccess;
}

}  // namespace

SecretServiceKeychainBackend::SecretServiceKeychainBackend(std::string collection)
    : collection_(std::move(collection)) {}

KeychainResult SecretServiceKeychainBackend::update(std::string_view service, std::string_view account,
                                                    std::string_view data) {
  const ItemAttributes attributes(service, account);
  const std::lock_guard lock(secretServiceMutex());
  ErrorPtr error;
  const ServicePtr secretService = connect(error);
  if (!secretService) return kKeychainNotAvailable;
  ItemList items;
  KeychainResult found = findAll(secretService.get(), collection_, attributes, items);
  if (found != kKeychainSuccess) return found;
  const std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), kContentType));
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    GError* rawError = nullptr;
    const gboolean set =
        secret_item_set_secret_sync(SECRET_ITEM(item->data), value.get(), nullptr, &rawError);
    error.reset(rawError);
    if (!set) return resultOf(error.get());
  }
  return kKeychainSuccess;
}

KeychainResult SecretServiceKeychainBackend::add(std::string_view service, std::string_view account,
                                                 std::string_view data) {
  const ItemAttributes attributes(service, account);
  const std::lock_guard lock(secretServiceMutex());
  ErrorPtr error;
  const ServicePtr secretService = connect(error);
  if (!secretService) return kKeychainNotAvailable;
  const std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), kContentType));
  GError* rawError = nullptr;
  // Keyring managers list an item by its label; the service name is what identifies it to the user.
  const gboolean stored =
      secret_service_store_sync(secretService.get(), &credentialSchema(), attributes.table(),
                                collection_.empty() ? SECRET_COLLECTION_DEFAULT : collection_.c_str(),
                                attributes.service().c_str(), value.get(), nullptr, &rawError);
  error.reset(rawError);
  return stored ? KeychainResult(kKeychainSuccess) : resultOf(error.get());
}

std::optional<std::string> SecretServiceKeychainBackend::read(std::string_view service,
                                                              std::string_view account) {
  const ItemAttributes attributes(service, account);
  const std::lock_guard lock(secretServiceMutex());
  ErrorPtr error;
  const ServicePtr secretService = connect(error);
  if (!secretService) throw KeychainUnavailableError();
  if (unlockCollection(secretService.get(), collection_) != kKeychainSuccess)
    throw KeychainUnavailableError();
  bool stillLocked = false;
  const ItemList items =
      search(secretService.get(), collection_, attributes, SECRET_SEARCH_NONE, error, stillLocked);
  if (error) throw KeychainUnavailableError();
  if (!items) return std::nullopt;
  // A locked item is found by its attributes but its secret is not handed out.
  if (stillLocked) throw KeychainUnavailableError();
  SecretItem* item = SECRET_ITEM(items->data);
  GError* rawError = nullptr;
  const gboolean loaded = secret_item_load_secret_sync(item, nullptr, &rawError);
  error.reset(rawError);
  if (!loaded) throw KeychainUnavailableError();
  const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) throw KeychainUnavailableError();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return bytes == nullptr ? std::string() : std::string(bytes, length);
}

KeychainResult SecretServiceKeychainBackend::remove(std::string_view service, std::string_view account) {
  const ItemAttributes attributes(service, account);
  const std::lock_guard lock(secretServiceMutex());
  ErrorPtr error;
  const ServicePtr secretService = connect(error);
  if (!secretService) return kKeychainNotAvailable;
  ItemList items;
  KeychainResult found = findAll(secretService.get(), collection_, attributes, items);
  if (found != kKeychainSuccess) return found;
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    GError* rawError = nullptr;
    const gboolean deleted = secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &rawError);
    error.reset(rawError);
    if (!deleted) return resultOf(error.get());
  }
  return kKeychainSuccess;
}

KeychainResult SecretServiceKeychainBackend::checkCanStore() {
  const std::lock_guard lock(secretServiceMutex());
  ErrorPtr error;
  const ServicePtr secretService = connect(error);
  if (!secretService) return kKeychainNotAvailable;
  return unlockCollection(secretService.get(), collection_);
}

}  // namespace mervane
