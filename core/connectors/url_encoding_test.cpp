/*
 * Table-driven checks of the URL encoders and of the address builder. Each table pairs a raw text
 * with its exact encoded form, and the encoders differ only in which punctuation they leave
 * literal, so the same character is expected in different forms from one test to the next. The
 * last two tests cover the builder, which joins a base, a path and encoded items or refuses the
 * input with an empty optional.
 */
#include "core/connectors/url_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

struct EncodingCase {
  std::string text;
  std::string encoded;
};

TEST(FormEncoding, KeepsOnlyLettersDigitsAndTheFormPunctuationLiteral) {
  const EncodingCase cases[] = {
      {"http://127.0.0.1:43821/callback", "http:%2F%2F127.0.0.1:43821%2Fcallback"},
      {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
      {"~'!()*,;:@$-._", "~'!()*,;:@$-._"},
      {"AZaz09", "AZaz09"},
      {"?#%[]\"<>\\^`{|}", "%3F%23%25%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"\t\r\n", "%09%0D%0A"},
      {"Ä€😀", "%C3%84%E2%82%AC%F0%9F%98%80"},
      {"\xff", "%FF"},
      {"", ""},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The text serves as both name and value, so one case checks both sides. The empty text gives
    // just "=".
    EXPECT_EQ(formEncode({{c.text, c.text}}), c.encoded + "=" + c.encoded);
  }
}

TEST(FormEncoding, JoinsThePairsInTheirGivenOrder) {
  // The "=" and "&" inside the pairs come out as %3D and %26, so the literal ones left are only
  // the separators.
  EXPECT_EQ(formEncode({{"grant_type", "refresh_token"}, {"a b", "="}, {"client_id", "x&y"}}),
            "grant_type=refresh_token&a%20b=%3D&client_id=x%26y");
  EXPECT_EQ(formEncode({}), "");
}

TEST(QueryValueEncoding, EncodesEverythingButTheUnreservedCharacters) {
  const EncodingCase cases[] = {
      {"a b+c&d=e#f%g", "a%20b%2Bc%26d%3De%23f%25g"},
      {"-._~AZaz09", "-._~AZaz09"},
      {"!$'()*,;:@/?", "%21%24%27%28%29%2A%2C%3B%3A%40%2F%3F"},
      {"Mötley Crüe", "M%C3%B6tley%20Cr%C3%BCe"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentEncodeQueryValue(c.text), c.encoded);
  }
}

TEST(QueryItemEncoding, KeepsColonsAndSlashesButEncodesTheQueryDelimiters) {
  const EncodingCase cases[] = {
      {"http://127.0.0.1:43821/callback", "http://127.0.0.1:43821/callback"},
      {"user-library-read playlist-read-private", "user-library-read%20playlist-read-private"},
      {"a+b&c=d#e%f", "a%2Bb%26c%3Dd%23e%25f"},
      {"!$'()*,;:@/?-._~", "!$'()*,;:@/?-._~"},
      {"é", "%C3%A9"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentEncodeQueryItem(c.text), c.encoded);
  }
}

TEST(PathSegmentEncoding, KeepsSegmentCharactersAndEncodesWhatCouldLeaveTheSegment) {
  const EncodingCase cases[] = {
      {"37i9dQZF1DXcBWIGoYBM5M", "37i9dQZF1DXcBWIGoYBM5M"},
      {"a/../b", "a%2F..%2Fb"},
      {"a b?c#d%e", "a%20b%3Fc%23d%25e"},
      {"!$&'()*+,;=:@-._~", "!$&'()*+,;=:@-._~"},
      {"...", "..."},
      {"ñ", "%C3%B1"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentEncodePathSegment(c.text), c.encoded);
  }
  // Dots need no encoding, so "." and ".." would pass through unchanged and act as path steps;
  // they are refused instead, as is an empty segment. Three dots are an ordinary name and pass.
  for (const std::string refused : {"", ".", ".."}) {
    EXPECT_EQ(percentEncodePathSegment(refused), std::nullopt) << "\"" << refused << "\"";
  }
}

TEST(URLWithQueryItems, AppendsThePathAndTheEncodedItemsInOrder) {
  EXPECT_EQ(urlWithQueryItems(
                "https://accounts.example:8443", "/authorize",
                {{"redirect_uri", "http://127.0.0.1:43821/callback"}, {"scope", "a b"}, {"x", "1&2"}}),
            "https://accounts.example:8443/authorize?redirect_uri=http://127.0.0.1:43821/"
            "callback&scope=a%20b&x=1%262");
  // The slash that ends the base and the one that starts the path become one, and the base's own
  // path is kept.
  EXPECT_EQ(urlWithQueryItems("http://127.0.0.1:5000/prefix/", "/authorize", {{"a", "1"}}),
            "http://127.0.0.1:5000/prefix/authorize?a=1");
  // Without items no "?" is added, and the scheme is accepted in capitals and kept as written.
  EXPECT_EQ(urlWithQueryItems("HTTPS://host", "/path", {}), "HTTPS://host/path");
}

TEST(URLWithQueryItems, RefusesBasesThatAreNotHTTPAddressesAndPathsThatLeaveThePath) {
  // Besides wrong schemes, these cover a missing host, a base that already has a query or
  // fragment, and white space.
  for (const std::string base : {"", "not a url", "ftp://host", "https://", "https:///path",
                                 "https://host?x=1", "https://host#top", "https://ho st", "https://host\n"}) {
    EXPECT_EQ(urlWithQueryItems(base, "/authorize", {}), std::nullopt) << base;
  }
  for (const std::string path : {"authorize", "/a?b", "/a#b", "/a b"}) {
    EXPECT_EQ(urlWithQueryItems("https://host", path, {}), std::nullopt) << path;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
