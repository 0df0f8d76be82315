#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/connectors/keychain_backend.h"
#include "core/model/json.h"

namespace mervane {

// The keychain service of the normal workspace and of the Demo workspace; Demo mode never sees the real
// credentials.
inline constexpr std::string_view kAppKeychainService = "com.mervane.app.credentials";
inline constexpr std::string_view kDemoKeychainService = "com.mervane.demo.credentials";

// The one gateway to the credentials: reads, writes and deletes the items of one keychain service by
// account name. A missing or undecodable item reads as absent; a keyring that cannot be read (locked,
// unreachable) makes every read throw KeychainUnavailableError. Writes report errors as MervaneError (see
// set()), in the keyring's own words where it refused for a reason of its own. Copies share the backend;
// every operation is a blocking call that may be made from any thread.
class KeychainStore {
 public:
  // Items of `service` in the Secret Service of the session.
  explicit KeychainStore(std::string service);
  // Items of `service` in `backend`.
  KeychainStore(std::string service, std::shared_ptr<KeychainBackend> backend);

  const std::string& service() const { return service_; }

  // Creates the item or replaces its data. Throws KeychainUnavailableError when the keyring is locked or
  // cannot be reached; else MervaneError "Could not update credentials in the system keyring (<reason>)."
  // when the existing item cannot be changed, and "Could not store credentials in the system keyring
  // (<reason>)." when the item cannot be created, the reason being the keyring's own message ("access was
  // cancelled" when the user dismissed its request). The item is then left as it was.
  void set(std::string_view data, std::string_view account) const;
  // The item's bytes, or absent; throws KeychainUnavailableError when the keyring cannot be read.
  std::optional<std::string> get(std::string_view account) const;
  // Deletes the item. True when it is gone, also when there was none; false when the keychain refused.
  bool remove(std::string_view account) const;
  // Deletes the credentials item of the service named `owner` ("Spotify"). Throws MervaneError "Could not
  // remove <owner> credentials from the system keyring (<reason>)." when the keychain refused, the reason
  // being "the keyring is locked", "the keyring is not available", "access was cancelled" or the keyring's
  // own message; the item is then left as it was.
  void removeCredentials(std::string_view account, std::string_view owner) const;
  // Fails before any credential is at hand when the keyring could not store one now: KeychainUnavailableError
  // when it is locked or unreachable, else the store message of set(). Stores nothing.
  void checkCanStore() const;

  // Stores the text's UTF-8 bytes; fails as set().
  void setString(std::string_view text, std::string_view account) const;
  // The item as text, untrimmed; absent when missing or not well-formed UTF-8. Throws as get().
  std::optional<std::string> getString(std::string_view account) const;

  // Stores the value as compact JSON. Throws JsonEncodeError, or fails as set().
  template <class T>
  void setCodable(const T& value, std::string_view account) const {
    set(JSON::encode(value, false), account);
  }
  // The item decoded as a T; absent when missing or when it does not decode as a T. Throws as get().
  template <class T>
  std::optional<T> getCodable(std::string_view account) const {
    const std::optional<std::string> data = get(account);
    if (!data) return std::nullopt;
    try {
      return JSON::decode<T>(*data);
    } catch (const JsonDecodeError&) {
      return std::nullopt;
    }
  }

 private:
  std::string service_;
  std::shared_ptr<KeychainBackend> backend_;
};

}  // namespace mervane
