#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/connectors/keychain_backend.h"

namespace mervane {

// Keychain items in memory, for tests of what uses a KeychainStore. Each kind of write can be made to fail
// with a chosen status, and the whole keyring can be locked; adding an item that exists fails with
// kDuplicateItem. Thread-safe.
class InMemoryKeychainBackend final : public KeychainBackend {
 public:
  static constexpr KeychainStatus kDuplicateItem = -25299;

  KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) override;
  KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) override;
  std::optional<std::string> read(std::string_view service, std::string_view account) override;
  KeychainStatus remove(std::string_view service, std::string_view account) override;
  KeychainStatus checkCanStore() override;

  // From now on the call fails with `status` and changes nothing; kKeychainSuccess ends the failure.
  void failUpdatesWith(KeychainStatus status);
  void failAddsWith(KeychainStatus status);
  void failRemovesWith(KeychainStatus status);
  // While locked, reads throw KeychainUnavailableError and every other call fails with kKeychainLocked; the
  // items stay as they are.
  void setLocked(bool locked);

  std::size_t itemCount() const;

 private:
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  KeychainStatus updateFailure_ = kKeychainSuccess;
  KeychainStatus addFailure_ = kKeychainSuccess;
  KeychainStatus removeFailure_ = kKeychainSuccess;
  bool locked_ = false;
};

}  // namespace mervane
