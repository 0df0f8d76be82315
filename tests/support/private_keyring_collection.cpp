/*
 * Creates, locks, unlocks and deletes one keyring collection over D-Bus, with a fixed password in
 * place of a prompt. The constructor stores the object path the daemon returns, and every later
 * step addresses the collection by that path. Locking first takes an exclusive lock on a file in
 * the temporary directory and then locks the collection; unlocking goes the other way round. The
 * destructor unlocks before it deletes. Failed service calls become std::runtime_error, which the
 * destructor swallows.
 */
#include "tests/support/private_keyring_collection.h"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/model/uuid.h"

namespace mervane::test {

namespace {

// The keyring daemon's own calls for making and unlocking a collection with a given password, which its
// standard interface would ask the user for.
constexpr char kCreateWithPassword[] =
    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface.CreateWithMasterPassword";
constexpr char kUnlockWithPassword[] =
    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface.UnlockWithMasterPassword";
constexpr char kPassword[] = "private collection of a test";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Opens a session along with the service, because the password has to be encoded for a session
// before it can be sent. The caller owns the returned reference.
std::unique_ptr<SecretService, ObjectUnref> sessionService() {
  GError* error = nullptr;
  std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!service) {
    const std::string message = error != nullptr ? error->message : "no Secret Service";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("No Secret Service on the session bus: " + message);
  }
  return service;
}

// The password as the service's session expects a secret.
GVariant* encodedPassword(SecretService* service) {
  // The length -1 means the password is null-terminated.
  const std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(kPassword, -1, "text/plain"));
  return secret_service_encode_dbus_secret(service, value.get());
}

// Calls `method` of the service and fails with its error.
void call(SecretService* service, const char* method, GVariant* parameters, GVariant** reply = nullptr) {
  GError* error = nullptr;
  // The -1 is the timeout and selects the proxy's default.
  GVariant* result = g_dbus_proxy_call_sync(G_DBUS_PROXY(service), method, parameters, G_DBUS_CALL_FLAGS_NONE,
                                            -1, nullptr, &error);
  if (result == nullptr) {
    // Copies the message before the error that holds it is freed.
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(std::string(method) + " failed: " + message);
  }
  // With `reply` the caller takes over the result and must unref it; without it the result is
  // released here.
  if (reply != nullptr) {
    *reply = result;
  } else {
    g_variant_unref(result);
  }
}

}  // namespace

PrivateKeyringCollection::PrivateKeyringCollection() {
  const auto service = sessionService();
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // A random label keeps collections of tests running side by side apart.
  const std::string label = "Mervane test " + randomUUID();
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string(label.c_str()));
  GVariant* reply = nullptr;
  call(service.get(), kCreateWithPassword,
       g_variant_new("(a{sv}@(oayays))", &properties, encodedPassword(service.get())), &reply);
  const std::unique_ptr<GVariant, VariantUnref> owned(reply);
  const gchar* path = nullptr;
  // The "&o" format lends a pointer into the reply, so the path must be copied before `owned`
  // releases it.
  g_variant_get(reply, "(&o)", &path);
  path_ = path;
}

PrivateKeyringCollection::~PrivateKeyringCollection() {
  try {
    // Also gives up the machine-wide lock when a test ends with its collection still locked.
    unlock();
    const auto service = sessionService();
    GError* error = nullptr;
    const std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_new_for_dbus_path_sync(
        service.get(), path_.c_str(), SECRET_COLLECTION_NONE, nullptr, &error));
    // Deletion runs only if the lookup succeeded and left `error` null, so at most one error is
    // set and freed.
    if (collection) secret_collection_delete_sync(collection.get(), nullptr, &error);
    if (error != nullptr) g_error_free(error);
  } catch (const std::exception&) {
    // A collection left behind lives only as long as the session's throw-away keyring.
  }
}

void PrivateKeyringCollection::lock() {
  // A second lock() on the same object returns at once.
  if (lockedFile_ >= 0) return;
  const std::filesystem::path turn = std::filesystem::temp_directory_path() / "mervane-test-keyring-lock";
  lockedFile_ = ::open(turn.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  // Blocks until the current holder closes its file. Each object opens the file itself, so two
  // collections in one process exclude each other too: a thread that locks a second one while
  // holding the first waits for ever.
  if (lockedFile_ < 0 || ::flock(lockedFile_, LOCK_EX) != 0)
    throw std::runtime_error("Cannot take " + turn.string());
  const auto service = sessionService();
  const gchar* paths[] = {path_.c_str(), nullptr};
  gchar** locked = nullptr;
  GError* error = nullptr;
  const gint count = secret_service_lock_dbus_paths_sync(service.get(), paths, nullptr, &locked, &error);
  // Freed before the error check so that both outcomes release it; g_strfreev accepts null.
  g_strfreev(locked);
  if (error != nullptr) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("Lock failed: " + message);
  }
  // One path was passed, so any other count means the collection was not locked, even without an
  // error.
  if (count != 1) throw std::runtime_error("Lock did not lock the collection");
}

void PrivateKeyringCollection::unlock() {
  const auto service = sessionService();
  call(service.get(), kUnlockWithPassword,
       g_variant_new("(o@(oayays))", path_.c_str(), encodedPassword(service.get())));
  // Closing the file drops the flock, and only after the service has unlocked the collection, so
  // the next waiter never overlaps with this one. Without an earlier lock() there is nothing to
  // close.
  if (lockedFile_ >= 0) {
    ::close(lockedFile_);
    lockedFile_ = -1;
  }
}

}  // namespace mervane::test
