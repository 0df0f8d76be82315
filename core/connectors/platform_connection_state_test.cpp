/*
 * Checks the state's label, connected flag, equality and stored values through its factories.
 * Empty texts appear throughout, because there the kind alone has to carry the difference.
 */
#include "core/connectors/platform_connection_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

TEST(PlatformConnectionState, LabelAndConnectedFlagFollowTheCase) {
  struct Case {
    PlatformConnectionState state;
    std::string label;
    bool isConnected;
  };
  // The two rows with empty text differ on purpose: a connected state drops the parentheses along
  // with the name, while an error keeps its prefix and the space after it.
  const std::vector<Case> cases = {
      {PlatformConnectionState::connected(""), "Connected", true},
      {PlatformConnectionState::connected("Ann"), "Connected (Ann)", true},
      {PlatformConnectionState::needsSetup("Add Spotify Client ID & Sign In"),
       "Add Spotify Client ID & Sign In", false},
      {PlatformConnectionState::error("timeout"), "Error: timeout", false},
      {PlatformConnectionState::error(""), "Error: ", false},
      {PlatformConnectionState::disconnected(), "Not connected", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.state.label(), c.label);
    EXPECT_EQ(c.state.isConnected(), c.isConnected) << c.label;
  }
}

TEST(PlatformConnectionState, EqualOnlyWithTheSameCaseAndText) {
  EXPECT_EQ(PlatformConnectionState::connected("Ann"), PlatformConnectionState::connected("Ann"));
  EXPECT_EQ(PlatformConnectionState::disconnected(), PlatformConnectionState::disconnected());
  EXPECT_NE(PlatformConnectionState::connected("Ann"), PlatformConnectionState::connected("Bob"));
  // From here on both sides hold the same text, so an equality that compared text alone would fail
  // these checks.
  EXPECT_NE(PlatformConnectionState::connected("x"), PlatformConnectionState::error("x"));
  EXPECT_NE(PlatformConnectionState::needsSetup("x"), PlatformConnectionState::error("x"));
  EXPECT_NE(PlatformConnectionState::connected(""), PlatformConnectionState::disconnected());
  EXPECT_NE(PlatformConnectionState::needsSetup(""), PlatformConnectionState::disconnected());
}

// The reason must come back unchanged through text(), and a disconnected state, whose factory
// takes no argument, must report an empty text.
TEST(PlatformConnectionState, KeepsItsCaseAndText) {
  const PlatformConnectionState state = PlatformConnectionState::needsSetup("Sign In");
  EXPECT_EQ(state.kind(), PlatformConnectionState::Kind::needsSetup);
  EXPECT_EQ(state.text(), "Sign In");
  EXPECT_EQ(PlatformConnectionState::disconnected().text(), "");
}

}  // namespace MERVANE_TEST_FILE_ID
