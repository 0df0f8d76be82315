/*
 * Keeps keychain items in a map and answers each call under one mutex, so calls from several
 * threads take turns. The four item operations share a fixed order: the lock state is tested
 * first, then, except in reads, the scripted failure for that kind of write, and only then the
 * map. The setters change that state for later calls and leave the items alone.
 */
#include "tests/fakes/in_memory_keychain_backend.h"

namespace mervane {

namespace {

// Keeping the two parts as a pair, not joined, means ("a", "bc") and ("ab", "c") stay different
// items.
std::pair<std::string, std::string> keyOf(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

}  // namespace

KeychainResult InMemoryKeychainBackend::update(std::string_view service, std::string_view account,
                                               std::string_view data) {
  const std::lock_guard lock(mutex_);
  if (locked_) return kKeychainLocked;
  // Returning before the lookup means a scripted failure hides whether the item exists.
  if (updateFailure_ != kKeychainSuccess) return updateFailure_;
  const auto item = items_.find(keyOf(service, account));
  if (item == items_.end()) return kKeychainItemNotFound;
  item->second.assign(data);
  return kKeychainSuccess;
}

KeychainResult InMemoryKeychainBackend::add(std::string_view service, std::string_view account,
                                            std::string_view data) {
  const std::lock_guard lock(mutex_);
  if (locked_) return kKeychainLocked;
  if (addFailure_ != kKeychainSuccess) return addFailure_;
  // On a duplicate key try_emplace leaves the stored value as it was, so only update() replaces
  // data.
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

KeychainResult InMemoryKeychainBackend::remove(std::string_view service, std::string_view account) {
  const std::lock_guard lock(mutex_);
  if (locked_) return kKeychainLocked;
  if (removeFailure_ != kKeychainSuccess) return removeFailure_;
  // Keys are unique, so erase returns 1 or 0, and 0 means there was no such item.
  return items_.erase(keyOf(service, account)) == 1 ? kKeychainSuccess : kKeychainItemNotFound;
}

KeychainResult InMemoryKeychainBackend::checkCanStore() {
  const std::lock_guard lock(mutex_);
  if (locked_) return kKeychainLocked;
  // No key is given here, so a later add can still meet a duplicate.
  return addFailure_;
}

void InMemoryKeychainBackend::failUpdatesWith(KeychainResult failure) {
  const std::lock_guard lock(mutex_);
  updateFailure_ = std::move(failure);
}

void InMemoryKeychainBackend::failAddsWith(KeychainResult failure) {
  const std::lock_guard lock(mutex_);
  addFailure_ = std::move(failure);
}

void InMemoryKeychainBackend::failRemovesWith(KeychainResult failure) {
  const std::lock_guard lock(mutex_);
  removeFailure_ = std::move(failure);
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
