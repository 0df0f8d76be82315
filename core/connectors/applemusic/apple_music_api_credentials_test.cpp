/*
 * Checks the trimming on construction, the completeness rule for the two tokens, and a JSON round
 * trip that must leave stored text exactly as it was.
 */
#include "core/connectors/applemusic/apple_music_api_credentials.h"

#include <gtest/gtest.h>

#include "core/model/json.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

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

// The bytes CC 81 are a combining acute accent after a plain "e". Unicode composition would merge
// the two into one character and change the token, so both decoding and encoding have to keep them
// apart.
TEST(AppleMusicAPICredentials, JsonKeepsStoredValuesUntrimmedAndUncomposed) {
  const AppleMusicAPICredentials decoded = JSON::decode<AppleMusicAPICredentials>(
      "{\"developerToken\":\" dev \",\"musicUserToken\":\"user\\ne\xCC\x81\"}");
  EXPECT_EQ(decoded.developerToken, " dev ");
  EXPECT_EQ(decoded.musicUserToken, "user\ne\xCC\x81");
  EXPECT_EQ(JSON::encode(decoded, false),
            "{\"developerToken\":\" dev \",\"musicUserToken\":\"user\\ne\xCC\x81\"}");
  // Leaving out one key has to throw; it must not yield a half-filled pair.
  EXPECT_THROW(JSON::decode<AppleMusicAPICredentials>(R"({"developerToken":"dev"})"), JsonDecodeError);
}

}  // namespace MERVANE_TEST_FILE_ID
