/*
 * Checks the base64url encoder against fixed texts, then the PKCE pair built on it. Injected
 * random sources make the verifier predictable or force a failure, while the default constructor
 * is tested for shape and variety, since its output cannot be known beforehand.
 */
#include "core/connectors/pkce_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/model/mervane_error.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// True for an empty text as well, so callers check the length separately.
bool isBase64URL(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Takes ints so that values above 127 can be listed without a narrowing error where char is
// signed.
std::string bytesOf(std::initializer_list<int> values) {
  std::string out;
  for (int value : values)
    out += static_cast<char>(value);
  return out;
}

TEST(Base64URL, UsesTheURLSafeAlphabetWithoutFill) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // The ASCII rows cover zero, one and two bytes left over after the full groups. The last two
  // rows reach the characters that differ from standard base64: 0xfb 0xff splits into 62, 63 and
  // 60, which is "-_8".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"foobar", "Zm9vYmFy"},
      {bytesOf({0xfb, 0xff}), "-_8"},
      {bytesOf({0xfb, 0xff, 0xfe}), "-__-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(base64URLEncodedString(c.bytes), c.expected);
  }
}

// The published example ties the encoder and the digest to the standard rather than to each other.
// Its 32 octets give a 43-character verifier, shorter than the 64 characters a generated pair has.
TEST(PKCEPair, ChallengeOfTheRFC7636AppendixBVerifier) {
  const std::string octets =
      bytesOf({116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
               22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121});
  const std::string verifier = base64URLEncodedString(octets);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(PKCEPair::s256Challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The source writes 200 to 247, which all fit in a byte, so the verifier and challenge can be
// compared with constants.
TEST(PKCEPair, VerifierEncodesFortyEightRandomBytesAndChallengeIsItsDigest) {
  std::size_t requested = 0;
  const PKCEPair pair([&](std::span<std::uint8_t> out) -> std::optional<std::string> {
    requested = out.size();
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<std::uint8_t>(200 + i);
    return std::nullopt;
  });
  EXPECT_EQ(requested, 48u);
  EXPECT_EQ(pair.verifier(), "yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3");
  EXPECT_EQ(pair.challenge(), "nnNnBLce-Y5Uhuf1H0OUJgv-RtkqIS4m4M0va9mXEpU");
}

// A repeat among 20 draws of 48 random bytes is practically impossible, so a smaller set means
// that the generator repeats itself.
TEST(PKCEPair, SecureRandomPairsHaveTheRightShapeAndDiffer) {
  std::set<std::string> verifiers;
  for (int i = 0; i < 20; ++i) {
    const PKCEPair pair;
    EXPECT_EQ(pair.verifier().size(), 64u);
    EXPECT_EQ(pair.challenge().size(), 43u);
    EXPECT_TRUE(isBase64URL(pair.verifier())) << pair.verifier();
    EXPECT_TRUE(isBase64URL(pair.challenge())) << pair.challenge();
    EXPECT_EQ(pair.challenge(), PKCEPair::s256Challenge(pair.verifier()));
    verifiers.insert(pair.verifier());
  }
  EXPECT_EQ(verifiers.size(), 20u);
}

TEST(PKCEPair, RandomSourceFailureReportsItsReasonInWords) {
  try {
    const PKCEPair pair([](std::span<std::uint8_t>) -> std::optional<std::string> {
      return "error:12000090:random number generator::unable to fetch drbg";
    });
    // Reached only when the constructor does not throw.
    FAIL() << "expected an error, got " << pair.verifier();
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(),
              "Could not generate secure random bytes for OAuth PKCE "
              "(error:12000090:random number generator::unable to fetch drbg).");
  }
}

}  // namespace MERVANE_TEST_FILE_ID
