#include "core/connectors/keychain_store.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"
#include "core/platform/secret_service_keychain_backend.h"

namespace mervane {

namespace {

// The texts of refused writes, removals and checks are all made here. A status's number never shows; a
// failure of the keyring's own is told in its own words.

// Why the keychain refused, as the parenthesis of a message.
std::string reasonOf(const KeychainResult& result) {
  switch (result.status) {
    case kKeychainLocked:
      return "the keyring is locked";
    case kKeychainNotAvailable:
      return "the keyring is not available";
    case kKeychainUserCanceled:
      return "access was cancelled";
    default:
      break;
  }
  // The keyring's sentence sits inside the message's own, so its closing full stop goes.
  std::string_view message = trimmingWhitespaceAndNewlines(result.message);
  while (message.ends_with('.'))
    message.remove_suffix(1);
  return message.empty() ? "the keyring gave no reason" : std::string(message);
}

// A refused write or check: KeychainUnavailableError when the keyring is locked or cannot be reached, else
// "Could not <action> the system keyring (<reason>)."
[[noreturn]] void throwWriteRefusal(const KeychainResult& result, std::string_view action) {
  if (result == kKeychainLocked || result == kKeychainNotAvailable) throw KeychainUnavailableError();
  throw MervaneError("Could not " + std::string(action) + " the system keyring (" + reasonOf(result) + ").");
}

}  // namespace

KeychainStore::KeychainStore(std::string service)
    : KeychainStore(std::move(service), std::make_shared<SecretServiceKeychainBackend>()) {}

KeychainStore::KeychainStore(std::string service, std::shared_ptr<KeychainBackend> backend)
    : service_(std::move(service)), backend_(std::move(backend)) {}

void KeychainStore::set(std::string_view data, std::string_view account) const {
  const KeychainResult updated = backend_->update(service_, account, data);
  if (updated == kKeychainSuccess) return;
  // A refused update must not leave a second item beside the first, so only a missing item is added.
  if (updated != kKeychainItemNotFound) throwWriteRefusal(updated, "update credentials in");
  const KeychainResult added = backend_->add(service_, account, data);
  if (added != kKeychainSuccess) throwWriteRefusal(added, "store credentials in");
}

std::optional<std::string> KeychainStore::get(std::string_view account) const {
  return backend_->read(service_, account);
}

bool KeychainStore::remove(std::string_view account) const {
  const KeychainResult result = backend_->remove(service_, account);
  return result == kKeychainSuccess || result == kKeychainItemNotFound;
}

void KeychainStore::removeCredentials(std::string_view account, std::string_view owner) const {
  const KeychainResult result = backend_->remove(service_, account);
  if (result == kKeychainSuccess || result == kKeychainItemNotFound) return;
  throw MervaneError("Could not remove " + std::string(owner) + " credentials from the system keyring (" +
                     reasonOf(result) + ").");
}

void KeychainStore::checkCanStore() const {
  const KeychainResult result = backend_->checkCanStore();
  if (result != kKeychainSuccess) throwWriteRefusal(result, "store credentials in");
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
