#pragma once

#include <string>

namespace mervane::test {

// A collection of the test's own in the Secret Service of the session, made with a password the test knows
// so that it can be locked and unlocked again without a prompt; deleted with everything in it at the end.
// Locking it leaves every other collection, and so every other test running in the same session, alone.
// While it is locked, every read of it makes the service try an unlock prompt, and the daemon shows one
// prompt at a time: a prompt asked for while another one fails to start can wait for ever. So only one
// collection on the machine is locked at a time; lock() waits for the others to be unlocked.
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
  void lock();
  void unlock();

 private:
  std::string path_;
  // The machine-wide lock held while the collection is locked; -1 when not held.
  int lockedFile_ = -1;
};

}  // namespace mervane::test
