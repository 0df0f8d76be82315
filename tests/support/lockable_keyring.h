#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/connectors/keychain_backend.h"
#include "core/platform/secret_service_keychain_backend.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/private_keyring_collection.h"

namespace mervane::test {

// A keyring a test can lock and unlock: the in-memory one, or a collection of the test's own in the session's
// Secret Service (the real keyring daemon; the test must run inside a private session).
class LockableKeyring {
 public:
  enum class Kind { inMemory, secretService };

  explicit LockableKeyring(Kind kind) {
    if (kind == Kind::inMemory) {
      memory_ = std::make_shared<InMemoryKeychainBackend>();
      backend_ = memory_;
    } else {
      collection_.emplace();
      backend_ = std::make_shared<SecretServiceKeychainBackend>(collection_->path());
    }
  }

  const std::shared_ptr<KeychainBackend>& backend() const { return backend_; }
  void lock() {
    if (memory_) memory_->setLocked(true);
    if (collection_) collection_->lock();
  }
  void unlock() {
    if (memory_) memory_->setLocked(false);
    if (collection_) collection_->unlock();
  }

  // Names for parameterised suites; the real keyring's start with "SecretService", as its other tests do.
  static std::string nameOf(Kind kind) { return kind == Kind::inMemory ? "InMemory" : "SecretService"; }

 private:
  std::shared_ptr<InMemoryKeychainBackend> memory_;
  std::optional<PrivateKeyringCollection> collection_;
  std::shared_ptr<KeychainBackend> backend_;
};

}  // namespace mervane::test
