#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/connectors/keychain_backend.h"

namespace mervane {

// Keychain items in the Secret Service of the session bus (the desktop's keyring). An item carries the
// attributes "service" and "account" and holds the bytes unchanged; new items go into the default
// collection, and reads, updates and removals find an item in any collection. When the Secret Service
// cannot be reached, or the default collection or the item's stays locked (each is unlocked first where the
// service allows it), reads throw KeychainUnavailableError and writes fail with kKeychainNotAvailable or
// kKeychainLocked; a dismissed request fails with kKeychainUserCanceled, and any other refusal with
// kKeychainFailed and the service's own message. Nothing is ever stored anywhere else. Calls block until the
// service answers (an unlock prompt may be shown) and may come from any thread; they are made one at a time.
class SecretServiceKeychainBackend final : public KeychainBackend {
 public:
  SecretServiceKeychainBackend() = default;
  // Items of the one collection at the D-Bus object path `collection`: stored, found and removed there alone.
  explicit SecretServiceKeychainBackend(std::string collection);

  KeychainResult update(std::string_view service, std::string_view account, std::string_view data) override;
  KeychainResult add(std::string_view service, std::string_view account, std::string_view data) override;
  std::optional<std::string> read(std::string_view service, std::string_view account) override;
  KeychainResult remove(std::string_view service, std::string_view account) override;
  KeychainResult checkCanStore() override;

 private:
  // Empty: every collection, new items in the default one.
  std::string collection_;
};

}  // namespace mervane
