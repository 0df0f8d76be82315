/*
 * Checks KeychainStore against an in-memory backend that can be locked or told to fail its
 * updates, adds or removals. Most tests follow one pattern: store an item, switch a failure on,
 * call the store, compare the exact message, then read the item back to show it was left alone.
 * The rest cover what reads make of odd contents, where a missing or undecodable item is absent
 * but a locked keyring throws. A forced failure stays on until the test replaces it, so tests that
 * go through several failures set them anew each time.
 */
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

// A refusal in the keyring's own words, as the Secret Service gives one.
const std::string kRefusal = "No such secret collection at path: /org/freedesktop/secrets/collection/gone";

// Every test gets a new, empty backend. The store shares it, so the test can change the backend's
// behaviour and count its items while the store is in use.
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
  // One item after two writes shows that the second set() went through the update and did not add
  // another.
  EXPECT_EQ(backend_->itemCount(), 1u);
}

TEST_F(KeychainStoreTest, ItemsAreSeparateByServiceAndAccount) {
  // A second store on the same backend, differing only in its service name, so any mixing of the
  // two workspaces would show.
  const KeychainStore demo(std::string(kDemoKeychainService), backend_);
  store_.set("real", kSpotifyOAuthKeychainAccount);
  demo.set("demo", kSpotifyOAuthKeychainAccount);
  store_.set("other", kTidalOAuthKeychainAccount);
  EXPECT_EQ(store_.get(kSpotifyOAuthKeychainAccount), "real");
  EXPECT_EQ(demo.get(kSpotifyOAuthKeychainAccount), "demo");
  EXPECT_EQ(demo.get(kTidalOAuthKeychainAccount), std::nullopt);
  EXPECT_TRUE(demo.remove(kSpotifyOAuthKeychainAccount));
  // Removing the demo item must leave the item with the same account name in the other service.
  EXPECT_EQ(store_.get(kSpotifyOAuthKeychainAccount), "real");
}

TEST_F(KeychainStoreTest, RefusedUpdateThrowsAndCreatesNoSecondItem) {
  store_.set("kept", "acct");
  backend_->failUpdatesWith({kKeychainFailed, kRefusal});
  try {
    store_.set("new", "acct");
    FAIL() << "set succeeded";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "Could not update credentials in the system keyring (" + kRefusal + ").");
  }
  // The item does not exist, yet nothing is added: the backend answers with the forced failure
  // instead of kKeychainItemNotFound, and only that status lets set() go on to the add.
  EXPECT_THROW(store_.set("new", "missing-before"), MervaneError);
  EXPECT_EQ(store_.get("acct"), "kept");
  EXPECT_EQ(store_.get("missing-before"), std::nullopt);
  EXPECT_EQ(backend_->itemCount(), 1u);
}

// With no item stored and updates working, set() gets past the update and fails at the add, which
// gives the store wording instead of the update one.
TEST_F(KeychainStoreTest, FailedAddThrowsStoreMessage) {
  backend_->failAddsWith({kKeychainFailed, kRefusal});
  try {
    store_.setString("secret", "acct");
    FAIL() << "setString succeeded";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "Could not store credentials in the system keyring (" + kRefusal + ").");
  }
  EXPECT_EQ(store_.get("acct"), std::nullopt);
}

TEST_F(KeychainStoreTest, RemoveIsTrueWhenGoneOrNeverThereAndFalseWhenRefused) {
  store_.set("x", "acct");
  EXPECT_TRUE(store_.remove("acct"));
  EXPECT_EQ(store_.get("acct"), std::nullopt);
  // The second removal finds nothing, which counts as success because the item is gone either way.
  EXPECT_TRUE(store_.remove("acct"));

  store_.set("y", "acct");
  // A bare status without a message. remove() turns every status other than success and not found
  // into false, so the caller learns nothing of the reason.
  backend_->failRemovesWith(-25293);
  EXPECT_FALSE(store_.remove("acct"));
  EXPECT_EQ(store_.get("acct"), "y");
}

TEST_F(KeychainStoreTest, RefusedRemovalOfCredentialsNamesTheServiceAndTheReasonAndKeepsTheItem) {
  // The first three statuses have fixed wording in reasonOf(). The fourth brings its own message,
  // and the last has neither, so it falls back to the sentence about no reason given.
  const struct {
    KeychainResult failure;
    std::string reason;
  } cases[] = {
      {kKeychainLocked, "the keyring is locked"},
      {kKeychainNotAvailable, "the keyring is not available"},
      {kKeychainUserCanceled, "access was cancelled"},
      {{kKeychainFailed, kRefusal}, kRefusal},
      {-25293, "the keyring gave no reason"},
  };
  store_.set("token", kTidalOAuthKeychainAccount);
  for (const auto& c : cases) {
    backend_->failRemovesWith(c.failure);
    try {
      store_.removeCredentials(kTidalOAuthKeychainAccount, "Tidal");
      ADD_FAILURE() << "removed despite " << c.reason;
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(),
                "Could not remove Tidal credentials from the system keyring (" + c.reason + ").");
    }
    // The item has to survive each refusal, also because the next case needs something to remove.
    EXPECT_EQ(store_.get(kTidalOAuthKeychainAccount), "token");
  }
  // Success here means no forced failure, so the removal really takes place.
  backend_->failRemovesWith(kKeychainSuccess);
  store_.removeCredentials(kTidalOAuthKeychainAccount, "Tidal");
  EXPECT_EQ(store_.get(kTidalOAuthKeychainAccount), std::nullopt);
  EXPECT_NO_THROW(store_.removeCredentials(kTidalOAuthKeychainAccount, "Tidal")) << "nothing left to remove";
}

// Goes through the writes with each kind of refusal. A locked or unreachable keyring becomes
// KeychainUnavailableError for update, add and check, but stays a reason in parentheses for a
// removal.
TEST_F(KeychainStoreTest, EveryRefusedWriteReadsInTheKeyringsWordsAndNeverAsAStatusNumber) {
  // The values index the array of calls below, so both must keep the same order.
  enum class Write { update, add, remove, check };
  // The account picks the path through set(): "stored" exists and is updated, while "missing" is
  // not found by the update and is added.
  const std::function<void()> write[] = {
      [&] { store_.set("new", "stored"); },
      [&] { store_.setString("new", "missing"); },
      [&] { store_.removeCredentials("stored", "Qobuz"); },
      [&] { store_.checkCanStore(); },
  };
  const std::string unavailable =
      "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, such as GNOME "
      "Keyring or KWallet, then try again.";
  // Messages are trimmed before use: "Cannot create an item in this collection.\n" loses its line
  // break and then its full stop, so the sentence closes only once, after the parenthesis. An
  // empty message is replaced by the fallback reason.
  const struct {
    KeychainResult failure;
    Write write;
    std::string message;
  } cases[] = {
      {{kKeychainFailed, kRefusal},
       Write::update,
       "Could not update credentials in the system keyring (" + kRefusal + ")."},
      {{kKeychainFailed, kRefusal},
       Write::add,
       "Could not store credentials in the system keyring (" + kRefusal + ")."},
      {{kKeychainFailed, kRefusal},
       Write::remove,
       "Could not remove Qobuz credentials from the system keyring (" + kRefusal + ")."},
      {{kKeychainFailed, kRefusal},
       Write::check,
       "Could not store credentials in the system keyring (" + kRefusal + ")."},
      {{kKeychainFailed, "Cannot create an item in this collection.\n"},
       Write::add,
       "Could not store credentials in the system keyring (Cannot create an item in this collection)."},
      {{kKeychainFailed, ""},
       Write::update,
       "Could not update credentials in the system keyring (the keyring gave no reason)."},
      {-25293, Write::add, "Could not store credentials in the system keyring (the keyring gave no reason)."},
      {kKeychainLocked, Write::update, unavailable},
      {kKeychainLocked, Write::add, unavailable},
      {kKeychainLocked, Write::check, unavailable},
      {kKeychainNotAvailable, Write::update, unavailable},
      {kKeychainNotAvailable, Write::add, unavailable},
      {kKeychainNotAvailable, Write::check, unavailable},
      {kKeychainNotAvailable, Write::remove,
       "Could not remove Qobuz credentials from the system keyring (the keyring is not available)."},
      {kKeychainUserCanceled, Write::update,
       "Could not update credentials in the system keyring (access was cancelled)."},
      {kKeychainUserCanceled, Write::add,
       "Could not store credentials in the system keyring (access was cancelled)."},
  };
  store_.set("kept", "stored");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // All three failures are set for every case, so that nothing carries over from the case
    // before. A check takes its failure from the adds, as it asks whether a new item could be
    // stored.
    backend_->failUpdatesWith(c.write == Write::update ? c.failure : kKeychainSuccess);
    backend_->failAddsWith(c.write == Write::add || c.write == Write::check ? c.failure : kKeychainSuccess);
    backend_->failRemovesWith(c.write == Write::remove ? c.failure : kKeychainSuccess);
    try {
      write[static_cast<int>(c.write)]();
      ADD_FAILURE() << "the write was not refused";
    } catch (const KeychainUnavailableError&) {
      EXPECT_EQ(c.message, unavailable) << "refused as the keyring being unavailable";
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(), c.message);
      EXPECT_NE(error.message(), unavailable) << "not thrown as the keyring being unavailable";
    }
    // Holds after every case: the existing item keeps its data and the missing one was never
    // created.
    EXPECT_EQ(store_.get("stored"), "kept");
    EXPECT_EQ(store_.get("missing"), std::nullopt);
  }
}

// Absent would mean signed out, so a locked keyring has to throw from each kind of read.
// getCodable() turns only JsonDecodeError into absent and lets the keyring's error through.
TEST_F(KeychainStoreTest, ALockedKeyringIsUnreadableRatherThanEmpty) {
  const OAuthTokenBundle bundle{"access", std::nullopt, sys_days{year{2026} / 1 / 31}, "Bearer",
                                std::nullopt};
  store_.setCodable(bundle, kSpotifyOAuthKeychainAccount);
  backend_->setLocked(true);
  // The Tidal account was never written, yet reading it must throw as well, since a locked keyring
  // cannot tell whether the item exists.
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
      EXPECT_EQ(error.message(),
                "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, such "
                "as GNOME Keyring or KWallet, then try again.");
    }
  }
  backend_->setLocked(false);
  // Once unlocked, the same accounts give the bundle and absent, so the lock neither lost nor
  // invented an item.
  EXPECT_EQ(store_.getCodable<OAuthTokenBundle>(kSpotifyOAuthKeychainAccount), bundle);
  EXPECT_EQ(store_.get(kTidalOAuthKeychainAccount), std::nullopt);
  EXPECT_NO_THROW(store_.checkCanStore());
  EXPECT_EQ(backend_->itemCount(), 1u) << "the check stores nothing";
}

TEST_F(KeychainStoreTest, GetStringKeepsTextUntrimmedAndReadsIllFormedUtf8AsAbsent) {
  store_.setString(" client secret \n", kYouTubeOAuthClientSecretKeychainAccount);
  EXPECT_EQ(store_.getString(kYouTubeOAuthClientSecretKeychainAccount), " client secret \n");
  // The literal is split before the last letter because a hex escape takes in every hex digit that
  // follows, and "e" is one.
  store_.setString(
      "Gr\xC3\xBC\xC3\x9F"
      "e",
      "utf8");
  EXPECT_EQ(store_.getString("utf8"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");

  // The length is given because the third byte is zero and would end the string early. The byte FF
  // never occurs in UTF-8, so get() returns the four bytes while getString() reads the item as
  // absent.
  store_.set(std::string("\xFF\xFE\x00\x80", 4), "binary");
  EXPECT_EQ(store_.get("binary"), std::string("\xFF\xFE\x00\x80", 4));
  EXPECT_EQ(store_.getString("binary"), std::nullopt);
  EXPECT_EQ(store_.getString("missing"), std::nullopt);
}

TEST_F(KeychainStoreTest, CodableItemsAreCompactSortedJsonWithWholeSeconds) {
  const OAuthTokenBundle bundle{"access", std::nullopt, sys_days{year{2026} / 1 / 31} + hours{12}, "Bearer",
                                std::nullopt};
  store_.setCodable(bundle, kSpotifyOAuthKeychainAccount);
  // The stored form is fixed to the byte: keys in order, no spaces, unset optional fields left
  // out, and the time in UTC without fractions, so noon on 31 January becomes
  // 2026-01-31T12:00:00Z.
  EXPECT_EQ(store_.get(kSpotifyOAuthKeychainAccount),
            R"({"accessToken":"access","expiresAt":"2026-01-31T12:00:00Z","tokenType":"Bearer"})");
  EXPECT_EQ(store_.getCodable<OAuthTokenBundle>(kSpotifyOAuthKeychainAccount), bundle);
}

TEST_F(KeychainStoreTest, UndecodableItemsReadAsAbsent) {
  // Each item fails in its own way, among them a missing expiry, fractional seconds, an array in
  // place of an object, an unclosed brace, text after the end, ill-formed UTF-8, an unknown
  // escape, 64 nested arrays and a bare null.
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
  // This account was never written, so the plain missing item is covered beside the undecodable
  // ones.
  EXPECT_EQ(store_.getCodable<AppleMusicAPICredentials>(kAppleMusicAPIKeychainAccount), std::nullopt);
}

// The year 10000 does not fit a four-digit year. setCodable() encodes the value before it calls
// set(), so the error comes before the backend is touched.
TEST_F(KeychainStoreTest, EncodingErrorPassesThroughAndStoresNothing) {
  const OAuthTokenBundle unwritable{"a", std::nullopt, sys_days{year{10000} / 1 / 1}, "Bearer", std::nullopt};
  EXPECT_THROW(store_.setCodable(unwritable, kSpotifyOAuthKeychainAccount), JsonEncodeError);
  EXPECT_EQ(backend_->itemCount(), 0u);
}

}  // namespace MERVANE_TEST_FILE_ID
