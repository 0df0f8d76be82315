#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/mervane_error.h"

namespace mervane {

// The result of a keychain call: 0 for success, a negative number otherwise.
using KeychainStatus = std::int32_t;

inline constexpr KeychainStatus kKeychainSuccess = 0;
// There is no item with the given service and account.
inline constexpr KeychainStatus kKeychainItemNotFound = -25300;
// The keyring is locked and was not unlocked.
inline constexpr KeychainStatus kKeychainLocked = -25308;
// The keyring cannot be reached.
inline constexpr KeychainStatus kKeychainNotAvailable = -25291;
// The user cancelled the keyring's request.
inline constexpr KeychainStatus kKeychainUserCanceled = -128;

// A keyring that cannot be read, as opposed to one that holds no such item.
class KeychainUnavailableError : public MervaneError {
 public:
  KeychainUnavailableError() : MervaneError("The system keyring is locked or unavailable.") {}
};

// Where keychain items live: items addressed by service and account, each holding opaque bytes. An
// implementation may be called from any thread at the same time.
class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;

  // Replaces the data of the existing item; kKeychainItemNotFound when there is none (nothing is created).
  virtual KeychainStatus update(std::string_view service, std::string_view account,
                                std::string_view data) = 0;
  // Creates the item with the data.
  virtual KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) = 0;
  // The item's data; absent when there is no item. Throws KeychainUnavailableError when the keyring cannot be
  // read (locked, unreachable), so that a missing item is never confused with an unreadable one.
  virtual std::optional<std::string> read(std::string_view service, std::string_view account) = 0;
  // Deletes the item; kKeychainItemNotFound when there was none.
  virtual KeychainStatus remove(std::string_view service, std::string_view account) = 0;
  // Whether a new item could be stored now: kKeychainSuccess, or the status a write would fail with.
  // Stores nothing; may ask the user to unlock the keyring.
  virtual KeychainStatus checkCanStore() = 0;
};

}  // namespace mervane
