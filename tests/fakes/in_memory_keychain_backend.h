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
// with a chosen status and message, and the whole keyring can be locked; adding an item that exists fails
// with kDuplicateItem. Thread-safe.
class InMemoryKeychainBackend final : public KeychainBackend {
 public:
  static constexpr KeychainStatus kDuplicateItem = -25299;

  KeychainResult update(std::string_view service, std::string_view account, std::string_view data) override;
  KeychainResult add(std::string_view service, std::string_view account, std::string_view data) override;
  std::optional<std::string> read(std::string_view service, std::string_view account) override;
  KeychainResult remove(std::string_view service, std::string_view account) override;
  KeychainResult checkCanStore() override;

  // From now on the call fails with `failure` (a status, or a status and the keyring's message, as in
  // {kKeychainFailed, "…"}) and changes nothing; kKeychainSuccess ends the failure. The failure of adds is
  // also what checkCanStore() reports, as a new item would meet it.
  void failUpdatesWith(KeychainResult failure);
  void failAddsWith(KeychainResult failure);
  void failRemovesWith(KeychainResult failure);
  // While locked, reads throw KeychainUnavailableError and every other call fails with kKeychainLocked; the
  // items stay as they are.
  void setLocked(bool locked);

  std::size_t itemCount() const;

 private:
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  KeychainResult updateFailure_;
  KeychainResult addFailure_;
  KeychainResult removeFailure_;
  bool locked_ = false;
};

}  // namespace mervane
