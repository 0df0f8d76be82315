#include "tests/fakes/in_memory_keychain_backend.h"

namespace mervane {

namespace {

std::pair<std::string, std::string> keyOf(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

}  // namespace

KeychainStatus InMemoryKeychainBackend::update(std::string_view service, std::string_view account,
                                               std::string_view data) {
  const std::lock_guard lock(mutex_);
  if (locked_) return kKeychainLocked;
  if (updateFailure_ != kKeychainSuccess) return updateFailure_;
  const auto item = items_.find(keyOf(service, account));
  if (item == items_.end()) return kKeychainItemNotFound;
  item->second.assign(data);
  return kKeychainSuccess;
}

KeychainStatus InMemoryKeychainBackend::add(std::string_view service, std::string_view account,
                                            std::string_view data) {
  const std::lock_guard lock(mutex_);
  if (locked_) return kKeychainLocked;
  if (addFailure_ != kKeychainSuccess) return addFailure_;
  const bool inserted = items_.try_emplace(keyOf(service, account), data).second;
  return inserted ? kKeychainSuccess : kDuplicateItem;
}

std::optional<std::string> InMemoryKeychainBackend::read(std::string_view service, std::string_view account) {
  const std::lock_guard lock(mutex_);
  if (locked_) throw KeychainUnavailableError();
  const auto item = items_.find(keyOf(service, account));
  if (item == items_.end()) return std::nullopt;
  return item->second;
}

KeychainStatus InMemoryKeychainBackend::remove(std::string_view service, std::string_view account) {
  const std::lock_guard lock(mutex_);
  if (locked_) return kKeychainLocked;
  if (removeFailure_ != kKeychainSuccess) return removeFailure_;
  return items_.erase(keyOf(service, account)) == 1 ? kKeychainSuccess : kKeychainItemNotFound;
}

KeychainStatus InMemoryKeychainBackend::checkCanStore() {
  const std::lock_guard lock(mutex_);
  return locked_ ? kKeychainLocked : kKeychainSuccess;
}

void InMemoryKeychainBackend::failUpdatesWith(KeychainStatus status) {
  const std::lock_guard lock(mutex_);
  updateFailure_ = status;
}

void InMemoryKeychainBackend::failAddsWith(KeychainStatus status) {
  const std::lock_guard lock(mutex_);
  addFailure_ = status;
}

void InMemoryKeychainBackend::failRemovesWith(KeychainStatus status) {
  const std::lock_guard lock(mutex_);
  removeFailure_ = status;
}

void InMemoryKeychainBackend::setLocked(bool locked) {
  const std::lock_guard lock(mutex_);
  locked_ = locked;
}

std::size_t InMemoryKeychainBackend::itemCount() const {
  const std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace mervane
