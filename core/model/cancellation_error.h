#pragma once

#include <exception>

namespace mervane {

// The one way a cancelled operation ends. It is never wrapped in another error: whoever catches errors to
// turn them into messages lets this one pass.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

}  // namespace mervane
