#include "core/connectors/keychain_store.h"

#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"
#include "core/platform/secret_service_keychain_backend.h"

namespace mervane {

KeychainStore::KeychainStore(std::string service)
    : KeychainStore(std::move(service), std::make_shared<SecretServiceKeychainBackend>()) {}

KeychainStore::KeychainStore(std::string service, std::shared_ptr<KeychainBackend> backend)
    : service_(std::move(service)), backend_(std::move(backend)) {}

void KeychainStore::set(std::string_view data, std::string_view account) const {
  const KeychainStatus updated = backend_->update(service_, account, data);
  if (updated == kKeychainSuccess) return;
  // A refused update must not leave a second item beside the first, so only a missing item is added.
  if (updated != kKeychainItemNotFound) {
    throw MervaneError("Could not update credentials in the system keyring (OSStatus " +
                       std::to_string(updated) + ").");
  }
  const KeychainStatus added = backend_->add(service_, account, data);
  if (added != kKeychainSuccess) {
    throw MervaneError("Could not store credentials in the system keyring (OSStatus " +
                       std::to_string(added) + ").");
  }
}

std::optional<std::string> KeychainStore::get(std::string_view account) const {
  return backend_->read(service_, account);
}

bool KeychainStore::remove(std::string_view account) const {
  const KeychainStatus status = backend_->remove(service_, account);
  return status == kKeychainSuccess || status == kKeychainItemNotFound;
}

void KeychainStore::removeCredentials(std::string_view account, std::string_view owner) const {
  const KeychainStatus status = backend_->remove(service_, account);
  if (status == kKeychainSuccess || status == kKeychainItemNotFound) return;
  std::string reason;
  switch (status) {
    case kKeychainLocked:
      reason = "the keyring is locked";
      break;
    case kKeychainNotAvailable:
      reason = "the keyring is not available";
      break;
    case kKeychainUserCanceled:
      reason = "access was cancelled";
      break;
    default:
      reason = "OSStatus " + std::to_string(status);
  }
  throw MervaneError("Could not remove " + std::string(owner) + " credentials from the system keyring (" +
                     reason + ").");
}

void KeychainStore::checkCanStore() const {
  const KeychainStatus status = backend_->checkCanStore();
  if (status == kKeychainSuccess) return;
  if (status == kKeychainLocked || status == kKeychainNotAvailable) throw KeychainUnavailableError();
  throw MervaneError("Could not store credentials in the system keyring (OSStatus " + std::to_string(status) +
                     ").");
}

void KeychainStore::setString(std::string_view text, std::string_view account) const {
  set(text, account);
}

std::optional<std::string> KeychainStore::getString(std::string_view account) const {
  std::optional<std::string> data = get(account);
  if (!data || !isValidUTF8(*data)) return std::nullopt;
  return data;
}

}  // namespace mervane
