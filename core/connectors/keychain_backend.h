#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/mervane_error.h"

namespace mervane {

// What a keychain call came to: 0 for success, a negative number otherwise. The numbers only tell the
// cases apart; no message shows them.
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
// The keyring refused for a reason of its own, given in its message.
inline constexpr KeychainStatus kKeychainFailed = -1;

// The outcome of a keychain write, removal or check: its status and, for a failure, the keyring's own
// account of it (empty when it gave none). Made from a bare status where there is nothing to add, and
// compared with statuses as one.
struct KeychainResult {
  KeychainResult(KeychainStatus status = kKeychainSuccess,  // NOLINT(google-explicit-constructor): a status
                 std::string message = {})
      : status(status), message(std::move(message)) {}

  bool operator==(KeychainStatus other) const { return status == other; }

  KeychainStatus status;
  std::string message;
};

// A keyring that cannot be read, as opposed to one that holds no such item.
class KeychainUnavailableError : public MervaneError {
 public:
  KeychainUnavailableError()
      : MervaneError(
            "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, such as "
            "GNOME Keyring or KWallet, then try again.") {}
};

// Where keychain items live: items addressed by service and account, each holding opaque bytes. Writes,
// removals and checks fail with kKeychainLocked when the keyring stays locked, kKeychainNotAvailable when it
// cannot be reached, kKeychainUserCanceled when the user dismissed its request, and otherwise with another
// status (kKeychainFailed) and the keyring's own message. An implementation may be called from any thread at
// the same time.
class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;

  // Replaces the data of the existing item; kKeychainItemNotFound when there is none (nothing is created).
  virtual KeychainResult update(std::string_view service, std::string_view account,
                                std::string_view data) = 0;
  // Creates the item with the data.
  virtual KeychainResult add(std::string_view service, std::string_view account, std::string_view data) = 0;
  // The item's data; absent when there is no item. Throws KeychainUnavailableError when the keyring cannot be
  // read (locked, unreachable), so that a missing item is never confused with an unreadable one.
  virtual std::optional<std::string> read(std::string_view service, std::string_view account) = 0;
  // Deletes the item; kKeychainItemNotFound when there was none.
  virtual KeychainResult remove(std::string_view service, std::string_view account) = 0;
  // Whether a new item could be stored now: kKeychainSuccess, or the failure a write would meet.
  // Stores nothing; may ask the user to unlock the keyring.
  virtual KeychainResult checkCanStore() = 0;
};

}  // namespace mervane
