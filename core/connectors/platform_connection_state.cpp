/*
 * Builds the four connection states and turns each into its display text. The factories go through
 * the private constructor, which pairs a kind with one text; label() decides by kind how that text
 * is shown.
 */
#include "core/connectors/platform_connection_state.h"

namespace mervane {

PlatformConnectionState PlatformConnectionState::connected(std::string accountName) {
  return PlatformConnectionState(Kind::connected, std::move(accountName));
}

PlatformConnectionState PlatformConnectionState::needsSetup(std::string reason) {
  return PlatformConnectionState(Kind::needsSetup, std::move(reason));
}

PlatformConnectionState PlatformConnectionState::error(std::string message) {
  return PlatformConnectionState(Kind::error, std::move(message));
}

PlatformConnectionState PlatformConnectionState::disconnected() {
  return PlatformConnectionState(Kind::disconnected, {});
}

std::string PlatformConnectionState::label() const {
  switch (kind_) {
    case Kind::connected:
      return text_.empty() ? "Connected" : "Connected (" + text_ + ")";
    case Kind::needsSetup:
      return text_;
    case Kind::error:
      return "Error: " + text_;
    case Kind::disconnected:
      return "Not connected";
  }
  // Reached only if kind_ holds no listed value. Without a default case, compilers can warn when a
  // new kind lacks a label.
  return {};
}

}  // namespace mervane
