/*
 * Checks that credentials built from two strings lose their outer white space, that completeness
 * needs text in both tokens, and that the JSON route skips the trimming.
 */
#include "core/connectors/apple_music_api_credentials.h"

#include <gtest/gtest.h>

#include "core/model/json.h"

using namespace mervane;

namespace {

TEST(AppleMusicAPICredentials, TrimsBothTokensWhenMade) {
  const AppleMusicAPICredentials credentials(" \tdev.token \n", "\n user-token\r\n ");
  EXPECT_EQ(credentials.developerToken, "dev.token");
  EXPECT_EQ(credentials.musicUserToken, "user-token");
  EXPECT_TRUE(credentials.isComplete());
}

TEST(AppleMusicAPICredentials, IsIncompleteWhenEitherTokenIsOnlyWhiteSpace) {
  EXPECT_FALSE(AppleMusicAPICredentials(" \n ", "user-token").isComplete());
  EXPECT_FALSE(AppleMusicAPICredentials("dev.token", "\t").isComplete());
  EXPECT_FALSE(AppleMusicAPICredentials().isComplete());
}

// Decoding must not go through the trimming constructor: the blanks around "dev" and the line
// break after "user" have to survive, and encoding must give back the same text.
TEST(AppleMusicAPICredentials, JsonKeepsStoredValuesUntrimmed) {
  const AppleMusicAPICredentials decoded =
      JSON::decode<AppleMusicAPICredentials>(R"({"developerToken":" dev ","musicUserToken":"user\n"})");
  EXPECT_EQ(decoded.developerToken, " dev ");
  EXPECT_EQ(decoded.musicUserToken, "user\n");
  EXPECT_EQ(JSON::encode(decoded, false), R"({"developerToken":" dev ","musicUserToken":"user\n"})");
  // A missing key is a decode error, not an empty token.
  EXPECT_THROW(JSON::decode<AppleMusicAPICredentials>(R"({"developerToken":"dev"})"), JsonDecodeError);
}

}  // namespace
