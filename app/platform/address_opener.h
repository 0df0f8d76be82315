#pragma once

#include <optional>
#include <string>

namespace mervane {

// Hands an address to the desktop's handler for its scheme (the default browser for web pages, a
// service's own application for its scheme). The address is taken as already percent-encoded and its
// escapes are passed on as they are; raw characters that an address may not hold are escaped, and an
// address without a scheme or with an unusable host is dropped. Main thread of a QGuiApplication.
class AddressOpener {
 public:
  // Nothing when the desktop took the address; otherwise why not, in words for the user without a
  // closing full stop. A handler that was started but then fails is not seen.
  std::optional<std::string> open(const std::string& address) const;
};

}  // namespace mervane
