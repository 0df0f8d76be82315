#include "core/connectors/keychain_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/connectors/applemusic/apple_music_api_credentials.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/in_memory_keychain_backend.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

class KeychainStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore store_{std::string(kAppKeychainService), backend_};
};

TEST_F(KeychainStoreTest, SetCreatesTheItemThenReplacesItsData) {
  store_.set("first", "acct");
  EXPECT_EQ(store_.get("acct"), "first");
  store_.set("second", "acct");
  EXPECT_EQ(store_.get("acct"), "second");
  EXPECT_EQ(backend_->itemCount(), 1u);
}

TEST_F(KeychainStoreTest, ItemsAreSeparateByServiceAndAccount) {
  const KeychainStore demo(std::string(kDemoKeychainService), backend_);
  store_.set("real", kSpotifyOAuthKeychainAccount);
  demo.set("demo", kSpotifyOAuthKeychainAccount);
  store_.set("other", kTidalOAuthKeychainAccount);
  EXPECT_EQ(store_.get(kSpotifyOAuthKeychainAccount), "real");
  EXPECT_EQ(demo.get(kSpotifyOAuthKeychainAccount), "demo");
  EXPECT_EQ(demo.get(kTidalOAuthKeychainAccount), std::nullopt);
  EXPECT_TRUE(demo.remove(kSpotifyOAuthKeychainAccount));
  EXPECT_EQ(store_.get(kSpotifyOAuthKeychainAccount), "real");
}

TEST_F(KeychainStoreTest, RefusedUpdateThrowsAndCreatesNoSecondItem) {
  store_.set("kept", "acct");
  backend_->failUpdatesWith(-25308);
  try {
    store_.set("new", "acct");
    FAIL() << "set succeeded";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "Could not update credentials in the system keyring (OSStatus -25308).");
  }
  EXPECT_THROW(store_.set("new", "missing-before"), MervaneError);
  EXPECT_EQ(store_.get("acct"), "kept");
  EXPECT_EQ(store_.get("missing-before"), std::nullopt);
  EXPECT_EQ(backend_->itemCount(), 1u);
}

TEST_F(KeychainStoreTest, FailedAddThrowsStoreMessage) {
  backend_->failAddsWith(-61);
  try {
    store_.setString("secret", "acct");
    FAIL() << "setString succeeded";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "Could not store credentials in the system keyring (OSStatus -61).");
  }
  EXPECT_EQ(store_.get("acct"), std::nullopt);
}

TEST_F(KeychainStoreTest, RemoveIsTrueWhenGoneOrNeverThereAndFalseWhenRefused) {
  store_.set("x", "acct");
  EXPECT_TRUE(store_.remove("acct"));
  EXPECT_EQ(store_.get("acct"), std::nullopt);
  EXPECT_TRUE(store_.remove("acct"));

  store_.set("y", "acct");
  backend_->failRemovesWith(-25293);
  EXPECT_FALSE(store_.remove("acct"));
  EXPECT_EQ(store_.get("acct"), "y");
}

TEST_F(KeychainStoreTest, RefusedRemovalOfCredentialsNamesTheServiceAndTheReasonAndKeepsTheItem) {
  const struct {
    KeychainStatus status;
    std::string reason;
  } cases[] = {
      {kKeychainLocked, "the keyring is locked"},
      {kKeychainNotAvailable, "the keyring is not available"},
      {kKeychainUserCanceled, "access was cancelled"},
      {-25293, "OSStatus -25293"},
  };
  store_.set("token", kTidalOAuthKeychainAccount);
  for (const auto& c : cases) {
    backend_->failRemovesWith(c.status);
    try {
      store_.removeCredentials(kTidalOAuthKeychainAccount, "Tidal");
      ADD_FAILURE() << "removed despite status " << c.status;
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(),
                "Could not remove Tidal credentials from the system keyring (" + c.reason + ").");
    }
    EXPECT_EQ(store_.get(kTidalOAuthKeychainAccount), "token");
  }
  backend_->failRemovesWith(kKeychainSuccess);
  store_.removeCredentials(kTidalOAuthKeychainAccount, "Tidal");
  EXPECT_EQ(store_.get(kTidalOAuthKeychainAccount), std::nullopt);
  EXPECT_NO_THROW(store_.removeCredentials(kTidalOAuthKeychainAccount, "Tidal")) << "nothing left to remove";
}

TEST_F(KeychainStoreTest, ALockedKeyringIsUnreadableRatherThanEmpty) {
  const OAuthTokenBundle bundle{"access", std::nullopt, sys_days{year{2026} / 1 / 31}, "Bearer",
                                std::nullopt};
  store_.setCodable(bundle, kSpotifyOAuthKeychainAccount);
  backend_->setLocked(true);
  const std::function<void()> reads[] = {
      [&] { store_.get(kSpotifyOAuthKeychainAccount); },
      [&] { store_.getString(kSpotifyOAuthKeychainAccount); },
      [&] { store_.getCodable<OAuthTokenBundle>(kSpotifyOAuthKeychainAccount); },
      [&] { store_.getCodable<OAuthTokenBundle>(kTidalOAuthKeychainAccount); },
      [&] { store_.checkCanStore(); },
  };
  for (const std::function<void()>& read : reads) {
    try {
      read();
      ADD_FAILURE() << "the locked keyring was read";
    } catch (const KeychainUnavailableError& error) {
      EXPECT_EQ(error.message(), "The system keyring is locked or unavailable.");
    }
  }
  backend_->setLocked(false);
  EXPECT_EQ(store_.getCodable<OAuthTokenBundle>(kSpotifyOAuthKeychainAccount), bundle);
  EXPECT_EQ(store_.get(kTidalOAuthKeychainAccount), std::nullopt);
  EXPECT_NO_THROW(store_.checkCanStore());
  EXPECT_EQ(backend_->itemCount(), 1u) << "the check stores nothing";
}

TEST_F(KeychainStoreTest, GetStringKeepsTextUntrimmedAndReadsIllFormedUtf8AsAbsent) {
  store_.setString(" client secret \n", kYouTubeOAuthClientSecretKeychainAccount);
  EXPECT_EQ(store_.getString(kYouTubeOAuthClientSecretKeychainAccount), " client secret \n");
  store_.setString(
      "Gr\xC3\xBC\xC3\x9F"
      "e",
      "utf8");
  EXPECT_EQ(store_.getString("utf8"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");

  store_.set(std::string("\xFF\xFE\x00\x80", 4), "binary");
  EXPECT_EQ(store_.get("binary"), std::string("\xFF\xFE\x00\x80", 4));
  EXPECT_EQ(store_.getString("binary"), std::nullopt);
  EXPECT_EQ(store_.getString("missing"), std::nullopt);
}

TEST_F(KeychainStoreTest, CodableItemsAreCompactSortedJsonWithWholeSeconds) {
  const OAuthTokenBundle bundle{"access", std::nullopt, sys_days{year{2026} / 1 / 31} + hours{12}, "Bearer",
                                std::nullopt};
  store_.setCodable(bundle, kSpotifyOAuthKeychainAccount);
  EXPECT_EQ(store_.get(kSpotifyOAuthKeychainAccount),
            R"({"accessToken":"access","expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer"})");
  EXPECT_EQ(store_.getCodable<OAuthTokenBundle>(kSpotifyOAuthKeychainAccount), bundle);
}

TEST_F(KeychainStoreTest, UndecodableItemsReadAsAbsent) {
  const std::string items[] = {
      "plain text token",
      std::string("\x00\xFF\x10", 3),
      "",
      R"({"accessToken":"a","tokenType":"Bearer"})",
      R"({"accessToken":"a","expiresAt":"2026-01-31T12:00:00.250Z","tokenType":"Bearer"})",
      R"(["accessToken","a"])",
      R"({"accessToken":"a","expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer")",
      R"({"accessToken":"a","expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer"} trailing)",
      "{\"accessToken\":\"\xC3\x28\",\"expiresAt\":\"2026-01-31T12:00:00Z\",\"tokenType\":\"Bearer\"}",
      R"({"accessToken":"a\q","expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer"})",
      std::string(64, '[') + std::string(64, ']'),
      "null",
      R"("token")",
  };
  for (const std::string& item : items) {
    store_.set(item, kSpotifyOAuthKeychainAccount);
    EXPECT_EQ(store_.getCodable<OAuthTokenBundle>(kSpotifyOAuthKeychainAccount), std::nullopt) << item;
  }
  EXPECT_EQ(store_.getCodable<AppleMusicAPICredentials>(kAppleMusicAPIKeychainAccount), std::nullopt);
}

TEST_F(KeychainStoreTest, EncodingErrorPassesThroughAndStoresNothing) {
  const OAuthTokenBundle unwritable{"a", std::nullopt, sys_days{year{10000} / 1 / 1}, "Bearer", std::nullopt};
  EXPECT_THROW(store_.setCodable(unwritable, kSpotifyOAuthKeychainAccount), JsonEncodeError);
  EXPECT_EQ(backend_->itemCount(), 0u);
}

}  // namespace MERVANE_TEST_FILE_ID
