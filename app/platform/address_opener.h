#pragma once

#include <functional>
#include <string>

namespace mervane {

// Hands an address to the desktop's handler for its scheme (the default browser for web pages, the file
// manager for a local folder's file: address, a service's own application for its scheme). The address is
// taken as already percent-encoded and its escapes are passed on as they are; raw characters that an address
// may not hold are escaped, and an address without a scheme or with an unusable host is dropped. When the
// desktop's opener program is found, it is run with the address as its one argument (never through a shell)
// and its exit status is watched from a thread of its own, so that an opener that starts but finds no handler
// is seen; it is never stopped, since it may stay in the foreground while the browser it started runs.
// Without that program the address goes to Qt's desktop services. Main thread of a QGuiApplication.
class AddressOpener {
 public:
  // Hears why the address was not opened, in words for the user without a closing full stop; on the main
  // thread, and never after the application has gone.
  using Failed = std::function<void(const std::string& reason)>;

  // `program`: the desktop's opener, a name looked up on PATH at each address or a path; empty: addresses
  // go to Qt's desktop services alone.
  explicit AddressOpener(std::string program = "xdg-open");

  // Returns at once. `failed` (may be empty) hears a refusal at once and the opener's failure once it has
  // ended with a status other than 0.
  void open(const std::string& address, Failed failed) const;

 private:
  std::string program_;
};

}  // namespace mervane
