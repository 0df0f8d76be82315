#pragma once

#include <string>

namespace mervane {

// Hands an address to the desktop's handler for its scheme (the default browser for web pages, a
// service's own application for its scheme). The address is taken as already percent-encoded and is
// passed on byte for byte; one that does not parse is dropped. The outcome is not reported. Main thread
// of a QGuiApplication.
class AddressOpener {
 public:
  void open(const std::string& address) const;
};

}  // namespace mervane
