#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mervane {

// The result of a keychain call: 0 for success, a negative number otherwise.
using KeychainStatus = std::int32_t;

inline constexpr KeychainStatus kKeychainSuccess = 0;
// There is no item with the given service and account.
inline constexpr KeychainStatus kKeychainItemNotFound = -25300;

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
  // The item's data; absent when there is no item or it cannot be read for any reason.
  virtual std::optional<std::string> read(std::string_view service, std::string_view account) = 0;
  // Deletes the item; kKeychainItemNotFound when there was none.
  virtual KeychainStatus remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace mervane
