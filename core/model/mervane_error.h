#pragma once

#include <exception>
#include <string>

namespace mervane {

// The one error type of the system: a complete, user-facing sentence. Two errors are equal when their
// messages are equal; what() returns the message exactly.
class MervaneError : public std::exception {
 public:
  explicit MervaneError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const MervaneError& a, const MervaneError& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
};

}  // namespace mervane
