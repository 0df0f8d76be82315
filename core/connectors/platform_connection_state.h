#pragma once

#include <string>

namespace mervane {

// What a connector's probe found out about its service, as the status bar and the connections page show
// it. Two states are equal when they have the same case and the same text.
class PlatformConnectionState {
 public:
  enum class Kind { connected, needsSetup, error, disconnected };

  // The service is usable; the account's display name, empty when it is not known.
  static PlatformConnectionState connected(std::string accountName);
  // Credentials or access are missing; the reason is a short instruction for the user.
  static PlatformConnectionState needsSetup(std::string reason);
  // The probe failed with this message.
  static PlatformConnectionState error(std::string message);
  static PlatformConnectionState disconnected();

  Kind kind() const { return kind_; }
  // The account name of connected, the reason of needsSetup, the message of error; empty for disconnected.
  const std::string& text() const { return text_; }

  // True for connected only, whatever its account name.
  bool isConnected() const { return kind_ == Kind::connected; }
  // "Connected", "Connected (<name>)", the reason unchanged, "Error: <message>" or "Not connected".
  std::string label() const;

  friend bool operator==(const PlatformConnectionState&, const PlatformConnectionState&) = default;

 private:
  PlatformConnectionState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace mervane
