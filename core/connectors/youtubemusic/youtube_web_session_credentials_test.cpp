/*
 * Checks how a pasted browser cookie session is cleaned, searched for its session cookie and
 * stored as JSON. The constructor tests cover trimming and the default account index, while the
 * lookup tests feed headers through a small helper or set the field directly. Direct assignment
 * skips the constructor's trimming, which the line-break and JSON tests rely on to hold values the
 * constructor would have changed.
 */
#include "core/connectors/youtubemusic/youtube_web_session_credentials.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/model/json.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

YouTubeWebSessionCredentials withCookies(const std::string& header) {
  return YouTubeWebSessionCredentials(header, "1", std::nullopt);
}

TEST(YouTubeWebSessionCredentials, TrimsCookieHeaderAndAccountIndexButNotVisitorData) {
  const YouTubeWebSessionCredentials credentials(" \nSID=a; SAPISID=b\r\n", "\t2 ", " visitor ");
  EXPECT_EQ(credentials.cookieHeader, "SID=a; SAPISID=b");
  EXPECT_EQ(credentials.authUser, "2");
  EXPECT_EQ(credentials.visitorData, " visitor ");
}

TEST(YouTubeWebSessionCredentials, EmptyAccountIndexBecomesZero) {
  EXPECT_EQ(YouTubeWebSessionCredentials("SAPISID=b", "  ", std::nullopt).authUser, "0");
  EXPECT_EQ(YouTubeWebSessionCredentials("SAPISID=b", "", std::nullopt).authUser, "0");
}

// The preference between names outweighs their place in the header: in the first case "three" wins
// although "plain" comes earlier. Position decides only between cookies of the same name. The "="
// is part of each matched prefix, so "SAPISIDX=longer" fails, and a present but empty cookie gives
// "" rather than nullopt.
TEST(YouTubeWebSessionCredentials, SapisidPrefersSecure3PThenPlainThenSecure1P) {
  const struct {
    const char* header;
    std::optional<std::string> expected;
  } cases[] = {
      {"PREF=f6=8; SAPISID=plain; __Secure-3PAPISID=three", "three"},
      {"SAPISID=plain; __Secure-1PAPISID=one", "plain"},
      {"__Secure-1PAPISID=one", "one"},
      {"SAPISID=first; SAPISID=second", "first"},
      {"SID=x;\t SAPISID=tabbed \t;HSID=y", "tabbed"},
      {"X=1;;SAPISID=after-empty-piece", "after-empty-piece"},
      {"sapisid=lower; __secure-3papisid=lower", std::nullopt},
      {"XSAPISID=inner; SAPISIDX=longer", std::nullopt},
      {"SID=a; HSID=b", std::nullopt},
      {"", std::nullopt},
      {"SAPISID=", ""},
      {"SAPISID=a=b", "a=b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withCookies(c.header).sapisid(), c.expected) << c.header;
  }
}

// Pieces lose spaces and tabs only, so the second one still starts with the line break and matches
// no prefix.
TEST(YouTubeWebSessionCredentials, LineBreaksInsideThePieceAreNotTrimmed) {
  YouTubeWebSessionCredentials credentials;
  credentials.cookieHeader = "SID=a;\nSAPISID=b";
  EXPECT_EQ(credentials.sapisid(), std::nullopt);
}

TEST(YouTubeWebSessionCredentials, IsCompleteWithCookieHeaderAndSessionCookie) {
  // An empty cookie value still counts as present, since completeness asks whether a value exists,
  // not whether it has text.
  EXPECT_TRUE(withCookies("SAPISID=").isComplete());
  EXPECT_TRUE(withCookies("SID=a; __Secure-1PAPISID=b").isComplete());
  EXPECT_FALSE(withCookies("SID=a; HSID=b").isComplete());
  EXPECT_FALSE(withCookies("  ").isComplete());
}

// Decoding fills a default-constructed object field by field, so the outer spaces and the empty
// account index survive instead of becoming trimmed text and "0".
TEST(YouTubeWebSessionCredentials, JsonRoundTripsAsStoredWithoutConstructorRules) {
  YouTubeWebSessionCredentials credentials;
  credentials.cookieHeader = " SAPISID=b ";
  credentials.authUser = "";
  const std::string json = JSON::encode(credentials, false);
  EXPECT_EQ(json, R"({"authUser":"","cookieHeader":" SAPISID=b "})");
  EXPECT_EQ(JSON::decode<YouTubeWebSessionCredentials>(json), credentials);

  credentials.visitorData = "CgtWaXNpdG9y";
  EXPECT_EQ(JSON::encode(credentials, false),
            R"({"authUser":"","cookieHeader":" SAPISID=b ","visitorData":"CgtWaXNpdG9y"})");
  EXPECT_EQ(JSON::decode<YouTubeWebSessionCredentials>(JSON::encode(credentials, false)), credentials);

  // A decomposed "e" with its combining accent stays decomposed.
  credentials.cookieHeader = "NAME=Rene\xCC\x81; SAPISID=e\xCC\x81";
  // Equality compares bytes, so composing these three bytes into the two-byte "é" while decoding
  // would fail the comparison below.
  credentials.authUser = "e\xCC\x81";
  credentials.visitorData = "e\xCC\x81";
  EXPECT_EQ(JSON::decode<YouTubeWebSessionCredentials>(JSON::encode(credentials, false)), credentials);
  EXPECT_THROW(JSON::decode<YouTubeWebSessionCredentials>(R"({"cookieHeader":"SAPISID=b"})"),
               JsonDecodeError);
}

}  // namespace MERVANE_TEST_FILE_ID
