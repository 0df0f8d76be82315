#pragma once

#include <string>

namespace mervane::test {

// A collection of the test's own in the Secret Service of the session, made with a password the test knows
// so that it can be locked and unlocked again without a prompt; deleted with everything in it at the end.
// Locking it leaves every other collection, and so every other test running in the same session, alone.
// Throws std::runtime_error when the service cannot make one (no Secret Service on the session bus).
class PrivateKeyringCollection {
 public:
  PrivateKeyringCollection();
  ~PrivateKeyringCollection();
  PrivateKeyringCollection(const PrivateKeyringCollection&) = delete;
  PrivateKeyringCollection& operator=(const PrivateKeyringCollection&) = delete;

  // The collection's D-Bus object path.
  const std::string& path() const { return path_; }
  // Locks it through the service's Lock call, as the desktop does after a timeout or on the user's asking.
  void lock() const;
  void unlock() const;

 private:
  std::string path_;
};

}  // namespace mervane::test
