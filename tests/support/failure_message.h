#pragma once

#include <functional>
#include <string>

#include "core/model/mervane_error.h"

namespace mervane::test {

// The message of the MervaneError that `operation` throws; "(no failure)" when it returns normally. Other
// exceptions pass through and fail the test.
inline std::string failureMessage(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const MervaneError& error) {
    return error.message();
  }
  return "(no failure)";
}

}  // namespace mervane::test
