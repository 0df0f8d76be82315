/*
 * Checks the renewal margin of a token bundle and its JSON form: the exact encoded text, the round
 * trip, absent optional members, texts kept byte for byte, and the documents that must be refused.
 * Most expected values share one fixed expiry, while the margin test works from the real clock.
 */
#include "core/connectors/oauth_token_bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/model/json.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

const Date kExpiry = sys_days{year{2026} / 1 / 31} + hours{12};

OAuthTokenBundle fullBundle() {
  return OAuthTokenBundle{"access-1", "refresh-1", kExpiry, "Bearer", "user-library-read playlist-modify"};
}

TEST(OAuthTokenBundle, ExpiresSoonWhenNinetySecondsOrLessRemain) {
  // The real clock moves on between setting the expiry and asking, so slightly less than the
  // stated time remains. That cannot upset the 90 s case, which only gets closer to expiry, and
  // the 120 s case has 30 s to spare.
  const struct {
    seconds untilExpiry;
    bool expected;
  } cases[] = {{seconds{-3600}, true}, {seconds{60}, true}, {seconds{90}, true}, {seconds{120}, false}};
  for (const auto& c : cases) {
    OAuthTokenBundle bundle = fullBundle();
    bundle.expiresAt = now() + c.untilExpiry;
    EXPECT_EQ(bundle.isExpiredOrExpiringSoon(), c.expected) << c.untilExpiry.count() << " s";
  }
}

TEST(OAuthTokenBundle, EncodesCompactWithSortedKeysAndLeavesOutAbsentFields) {
  EXPECT_EQ(JSON::encode(fullBundle(), false),
            R"({"accessToken":"access-1","expiresAt":"2026-01-31T12:00:00Z","refreshToken":"refresh-1",)"
            R"("scope":"user-library-read playlist-modify","tokenType":"Bearer"})");

  const OAuthTokenBundle bare{"access-2", std::nullopt, kExpiry, "Bearer", std::nullopt};
  const std::string json = JSON::encode(bare, false);
  EXPECT_EQ(json, R"({"accessToken":"access-2","expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer"})");
  EXPECT_EQ(JSON::decode<OAuthTokenBundle>(json), bare);
  EXPECT_EQ(JSON::decode<OAuthTokenBundle>(JSON::encode(fullBundle(), false)), fullBundle());
}

TEST(OAuthTokenBundle, ReadsNullOptionalFieldsAsAbsent) {
  // The extra "unknown" member shows that decoding ignores names it does not know.
  const OAuthTokenBundle bundle = JSON::decode<OAuthTokenBundle>(
      R"({"accessToken":"a","expiresAt":"2026-01-31T12:00:00Z","refreshToken":null,"scope":null,)"
      R"("tokenType":"Bearer","unknown":1})");
  EXPECT_EQ(bundle, (OAuthTokenBundle{"a", std::nullopt, kExpiry, "Bearer", std::nullopt}));
}

TEST(OAuthTokenBundle, ReadsEveryTextByteForByteWithoutComposingIt) {
  // "e" followed by a combining acute accent would compose to a single "\u00e9".
  const std::string decomposed = "e\xCC\x81";
  const OAuthTokenBundle bundle{"access-" + decomposed, "refresh-" + decomposed, kExpiry,
                                "Bearer" + decomposed, "scope-" + decomposed};
  EXPECT_EQ(JSON::decode<OAuthTokenBundle>(JSON::encode(bundle, false)), bundle);
  const OAuthTokenBundle escaped = JSON::decode<OAuthTokenBundle>(
      R"({"accessToken":"a\u0065\u0301\"\\","expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer"})");
  EXPECT_EQ(escaped.accessToken, "ae\xCC\x81\"\\");
}

TEST(OAuthTokenBundle, RejectsMissingOrMalformedRequiredFields) {
  // The first three each lack one required member. The fifth gives the right instant, but as Unix
  // seconds, and the last shows that an optional member may be null but not of another type.
  const char* const documents[] = {
      R"({"expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer"})",
      R"({"accessToken":"a","tokenType":"Bearer"})",
      R"({"accessToken":"a","expiresAt":"2026-01-31T12:00:00Z"})",
      R"({"accessToken":7,"expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer"})",
      R"({"accessToken":"a","expiresAt":1769860800,"tokenType":"Bearer"})",
      R"({"accessToken":"a","expiresAt":"31 Jan 2026","tokenType":"Bearer"})",
      R"({"accessToken":"a","expiresAt":"2026-01-31T12:00:00Z","tokenType":null})",
      R"({"accessToken":"a","expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer","scope":["x"]})",
  };
  for (const char* document : documents) {
    EXPECT_THROW(JSON::decode<OAuthTokenBundle>(document), JsonDecodeError) << document;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
