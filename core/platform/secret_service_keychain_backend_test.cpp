/*
 * Checks the Secret Service backend both directly and through KeychainStore, against a live
 * service. The first fixture works in the default collection under service names made unique by a
 * UUID, and clears its accounts after each test. The second keeps its items in a collection it can
 * lock and unlock, with a backend and a store aimed at the same path. Two further tests cover a
 * collection that is gone and a process that cannot reach a bus. Refusals are checked as result
 * codes at the backend and as exception types or messages at the store.
 */
#include "core/platform/secret_service_keychain_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/connectors/keychain_store.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/model/mervane_error.h"
#include "core/model/uuid.h"
#include "tests/support/printers.h"
#include "tests/support/private_keyring_collection.h"

using namespace mervane;

// These tests talk to the Secret Service of the session bus; scripts/test provides one with a throw-away
// keyring. Without it they fail, except the one that cuts itself off from the bus.

namespace MERVANE_TEST_FILE_ID {

class SecretServiceKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so a missing service shows up
    // once per test with this hint instead of as a string of unrelated mismatches.
    ASSERT_EQ(backend_.add(service_, "probe", "probe"), kKeychainSuccess)
        << "No Secret Service on the session bus; run the tests through scripts/test.";
  }

  void TearDown() override {
    // Runs even when a test stopped halfway. Results are ignored because most of these accounts
    // were never created; a test that uses a new account name must add it to the list, or its item
    // stays in the keyring.
    for (const std::string& service : {service_, otherService_}) {
      for (const char* account : {"probe", "acct", "other", "bytes", "t0", "t1", "t2", "t3"}) {
        backend_.remove(service, account);
      }
    }
  }

  SecretServiceKeychainBackend backend_;
  // The random part keeps items left by an interrupted run from being found by the next one.
  const std::string service_ = "com.mervane.test." + randomUUID();
  const std::string otherService_ = "com.mervane.test." + randomUUID();
};

// Every value goes to the same account without a removal in between, so from the second pass on
// this also shows that add succeeds over an existing item and that the newer bytes are the ones
// read.
TEST_F(SecretServiceKeychain, ReadsBackExactBytes) {
  std::string allBytes;
  // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
  // not end.
  for (int b = 0; b < 256; ++b)
    allBytes.push_back(static_cast<char>(b));
  // The second value passes its length, 24 characters of text plus the two nuls, because
  // construction from a bare literal would stop at the leading nul and give an empty string. In
  // the third, \xC3 opens a two-byte UTF-8 sequence that \x28 cannot continue.
  const std::string values[] = {
      "plain token",
      std::string("\0leading and trailing nul\0", 26),
      "\xFF\xFE not UTF-8 \xC3\x28 \x80",
      allBytes,
      std::string(70000, '\xA5'),
      "",
  };
  for (const std::string& value : values) {
    ASSERT_EQ(backend_.add(service_, "bytes", value), kKeychainSuccess);
    const std::optional<std::string> read = backend_.read(service_, "bytes");
    // The empty value makes this check matter: a stored empty string must come back as a present
    // value of size 0, not as nullopt.
    ASSERT_TRUE(read.has_value()) << value.size() << " bytes";
    EXPECT_EQ(*read, value) << value.size() << " bytes";
  }
}

TEST_F(SecretServiceKeychain, UpdateReplacesOnlyAnExistingItem) {
  // An update must not create the item it fails to find, which the read that follows confirms.
  EXPECT_EQ(backend_.update(service_, "acct", "never"), kKeychainItemNotFound);
  EXPECT_EQ(backend_.read(service_, "acct"), std::nullopt);

  ASSERT_EQ(backend_.add(service_, "acct", "v0"), kKeychainSuccess);
  for (const char* value : {"v1", "v2", "v3"}) {
    ASSERT_EQ(backend_.update(service_, "acct", value), kKeychainSuccess);
    EXPECT_EQ(backend_.read(service_, "acct"), value);
  }
  EXPECT_EQ(backend_.remove(service_, "acct"), kKeychainSuccess);
  EXPECT_EQ(backend_.read(service_, "acct"), std::nullopt);
}

TEST_F(SecretServiceKeychain, RemoveReportsWhetherThereWasAnItem) {
  ASSERT_EQ(backend_.add(service_, "acct", "x"), kKeychainSuccess);
  EXPECT_EQ(backend_.remove(service_, "acct"), kKeychainSuccess);
  EXPECT_EQ(backend_.read(service_, "acct"), std::nullopt);
  EXPECT_EQ(backend_.remove(service_, "acct"), kKeychainItemNotFound);
}

// Each pair of items shares a service or an account but not both, so a lookup that ignored one of
// the two attributes would return or change the wrong item.
TEST_F(SecretServiceKeychain, ItemsAreSeparateByServiceAndAccount) {
  ASSERT_EQ(backend_.add(service_, "acct", "service one, acct"), kKeychainSuccess);
  ASSERT_EQ(backend_.add(service_, "other", "service one, other"), kKeychainSuccess);
  ASSERT_EQ(backend_.add(otherService_, "acct", "service two, acct"), kKeychainSuccess);

  ASSERT_EQ(backend_.update(service_, "acct", "changed"), kKeychainSuccess);
  EXPECT_EQ(backend_.read(service_, "acct"), "changed");
  EXPECT_EQ(backend_.read(service_, "other"), "service one, other");
  EXPECT_EQ(backend_.read(otherService_, "acct"), "service two, acct");
  // This combination was never added, though both its service and its account exist on other
  // items.
  EXPECT_EQ(backend_.read(otherService_, "other"), std::nullopt);

  EXPECT_EQ(backend_.remove(service_, "acct"), kKeychainSuccess);
  EXPECT_EQ(backend_.read(service_, "other"), "service one, other");
  EXPECT_EQ(backend_.read(otherService_, "acct"), "service two, acct");
}

TEST_F(SecretServiceKeychain, CallsFromSeveralThreadsKeepTheirItems) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector is never
  // resized under them; no lock is needed.
  std::vector<KeychainResult> statuses(4, -1);
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, i, &statuses] {
      const std::string account = "t" + std::to_string(i);
      statuses[i] = backend_.add(service_, account, "value " + std::to_string(i));
    });
  }
  // Joining comes before the statuses are read, and a thread object destroyed while still joinable
  // would end the process.
  for (std::thread& thread : threads)
    thread.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(statuses[i], kKeychainSuccess);
    EXPECT_EQ(backend_.read(service_, "t" + std::to_string(i)), "value " + std::to_string(i));
  }
}

// The store is given no backend of its own, yet backend_ reads what it wrote: both reach the same
// items, and the stored bytes are the JSON encoding with nothing wrapped around it.
TEST_F(SecretServiceKeychain, StoreByServiceNameUsesTheSecretService) {
  const KeychainStore store(service_);
  const OAuthTokenBundle bundle{"access", "refresh", now(), "Bearer", std::nullopt};
  store.setCodable(bundle, "acct");
  // The second write meets the item left by the first and must replace it without an error.
  store.setCodable(bundle, "acct");
  EXPECT_EQ(store.getCodable<OAuthTokenBundle>("acct"), bundle);
  EXPECT_EQ(backend_.read(service_, "acct"), JSON::encode(bundle, false));
  EXPECT_TRUE(store.remove("acct"));
  EXPECT_EQ(store.get("acct"), std::nullopt);
}

// Items kept in a collection of the test's own, which it locks as the desktop would.
class SecretServiceLockedKeychain : public ::testing::Test {
 protected:
  // Must stay the first member: the backend and the store below take its path while they are being
  // constructed.
  test::PrivateKeyringCollection collection_;
  SecretServiceKeychainBackend backend_{collection_.path()};
  const std::string service_ = "com.mervane.test." + randomUUID();
  const KeychainStore store_{service_, std::make_shared<SecretServiceKeychainBackend>(collection_.path())};
};

TEST_F(SecretServiceLockedKeychain, LockedItemsAreUnreadableNotAbsentAndStayUntilUnlocked) {
  // The item has to exist before the lock, since the test turns on telling an unreadable item from
  // an absent one.
  ASSERT_EQ(backend_.add(service_, "acct", "token"), kKeychainSuccess);
  ASSERT_EQ(backend_.checkCanStore(), kKeychainSuccess);
  collection_.lock();

  // Returning nullopt here would let a caller take a locked token for a missing one, so the read
  // has to throw, and the store has to pass that on from each of its getters.
  EXPECT_THROW(backend_.read(service_, "acct"), KeychainUnavailableError);
  EXPECT_THROW(store_.getString("acct"), KeychainUnavailableError);
  EXPECT_THROW(store_.getCodable<OAuthTokenBundle>("acct"), KeychainUnavailableError);
  EXPECT_EQ(backend_.update(service_, "acct", "changed"), kKeychainLocked);
  EXPECT_EQ(backend_.remove(service_, "acct"), kKeychainLocked);
  EXPECT_EQ(backend_.add(service_, "new", "token"), kKeychainLocked);
  EXPECT_EQ(backend_.checkCanStore(), kKeychainLocked);
  // Covers an account that has an item and one that has none; both must give the same message.
  // ADD_FAILURE records the problem without throwing, so the loop still reaches the second
  // account.
  for (const char* account : {"acct", "new"}) {
    try {
      store_.setString("changed", account);
      ADD_FAILURE() << "the locked keyring took " << account;
    } catch (const KeychainUnavailableError& error) {
      EXPECT_EQ(error.message(),
                "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, such "
                "as GNOME Keyring or KWallet, then try again.");
    }
  }
  try {
    // Removal has its own wording, which names the given service and the reason, instead of the
    // general message used for writes.
    store_.removeCredentials("acct", "Spotify");
    ADD_FAILURE() << "the removal was not refused";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(),
              "Could not remove Spotify credentials from the system keyring (the keyring is locked).");
  }
  try {
    store_.checkCanStore();
    ADD_FAILURE() << "the locked keyring was said to be able to store";
  } catch (const KeychainUnavailableError& error) {
    EXPECT_EQ(error.message(),
              "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, such "
              "as GNOME Keyring or KWallet, then try again.");
  }

  // After unlocking, "acct" still holds "token" and "new" does not exist, so none of the refused
  // calls took effect late or in part.
  collection_.unlock();
  EXPECT_EQ(backend_.read(service_, "acct"), "token");
  EXPECT_EQ(backend_.read(service_, "new"), std::nullopt);
  EXPECT_EQ(backend_.checkCanStore(), kKeychainSuccess);
  EXPECT_NO_THROW(store_.removeCredentials("acct", "Spotify"));
  EXPECT_EQ(backend_.read(service_, "acct"), std::nullopt);
}

TEST_F(SecretServiceLockedKeychain, ACollectionOfItsOwnIsTheOnlyPlaceItsBackendLooks) {
  // A default-constructed backend searches every collection, while backend_ is bound to one. Both
  // use the same service and account, so only the collection tells the two items apart.
  SecretServiceKeychainBackend everywhere;
  ASSERT_EQ(everywhere.add(service_, "acct", "in the default collection"), kKeychainSuccess);
  EXPECT_EQ(backend_.read(service_, "acct"), std::nullopt);
  EXPECT_EQ(backend_.remove(service_, "acct"), kKeychainItemNotFound);
  ASSERT_EQ(backend_.add(service_, "acct", "in its own"), kKeychainSuccess);
  EXPECT_EQ(backend_.read(service_, "acct"), "in its own");
  // One call removes both items, the one in the default collection and the one in the test's own,
  // which also leaves nothing behind.
  EXPECT_EQ(everywhere.remove(service_, "acct"), kKeychainSuccess);
  EXPECT_EQ(backend_.read(service_, "acct"), std::nullopt) << "a removal everywhere reaches every collection";
}

// A collection deleted under its backend: the service is there and unlocked, but refuses every write to the
// collection for a reason of its own, which the messages give in its words.
TEST(SecretServiceKeychainRefusal, WritesToADeletedCollectionFailInTheServicesWords) {
  std::string path;
  {
    // The path is copied out inside the block because the collection goes away with this object at
    // the closing brace.
    const test::PrivateKeyringCollection gone;
    path = gone.path();
  }
  const auto backend = std::make_shared<SecretServiceKeychainBackend>(path);
  const std::string service = "com.mervane.test." + randomUUID();

  // The daemon itself answers the new item, naming the object it does not have.
  const KeychainResult added = backend->add(service, "acct", "token");
  EXPECT_EQ(added, kKeychainFailed);
  EXPECT_NE(added.message.find(path), std::string::npos) << added.message;

  const KeychainStore store(service, backend);
  // Pairs each store operation with the start of the message it must produce. The lambdas hold the
  // store by reference, so it has to outlive the loop below.
  const struct {
    std::string opening;
    std::function<void()> write;
  } cases[] = {
      {"Could not update credentials in the system keyring (", [&] { store.setString("token", "acct"); }},
      {"Could not store credentials in the system keyring (", [&] { store.checkCanStore(); }},
      {"Could not remove Tidal credentials from the system keyring (",
       [&] { store.removeCredentials("acct", "Tidal"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opening);
    try {
      c.write();
      ADD_FAILURE() << "the write was not refused";
    } catch (const KeychainUnavailableError&) {
      ADD_FAILURE() << "a refusal of the service's own was reported as the keyring being unavailable";
    } catch (const MervaneError& error) {
      EXPECT_TRUE(error.message().starts_with(c.opening)) << error.message();
      // The service's own text ends with the object path, and the store closes it with a bracket
      // and a full stop.
      EXPECT_TRUE(error.message().ends_with(path + ").")) << error.message();
      EXPECT_EQ(error.message().find("OSStatus"), std::string::npos) << error.message();
    }
  }
}

// Runs in a process of its own that cannot reach any session bus and whose environment asks libsecret to
// keep its items in a password-protected file instead. Reports every expectation that fails on standard
// error; the exit status is 0 when all hold.
int checkStoreWithoutSecretService() {
  // A writable array, since mkdtemp replaces the X characters in place.
  char folderTemplate[] = "/tmp/mervane-keychain-XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) return 2;
  const std::filesystem::path folder(folderTemplate);
  // The environment has to be complete before the store is first used, since a connection already
  // made would not be affected by it.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mervane-test-bus", 1);
  unsetenv("DISPLAY");
  // Home and data folders both point into the new empty folder, so a stray file written there is
  // caught by the emptiness check near the end.
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  setenv("SECRET_BACKEND", "file", 1);
  setenv("SECRET_FILE_TEST_PATH", (folder / "keyring").c_str(), 1);
  setenv("SECRET_FILE_TEST_PASSWORD", "password", 1);

  // Failures are counted and printed because expectations recorded in this child process would not
  // reach the parent's results; only the exit status does.
  int failures = 0;
  const auto fail = [&failures](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    ++failures;
  };
  const KeychainStore store("com.mervane.test.unreachable");
  try {
    store.setString("token", "acct");
    fail("the write succeeded");
  } catch (const KeychainUnavailableError&) {
  } catch (const MervaneError& error) {
    fail("the write failed with: " + error.message());
  }
  try {
    // Any other exception type escapes from here and ends the process abnormally, which the parent
    // also counts as a failure.
    store.get("acct");
    fail("the read did not report the keyring unavailable");
  } catch (const KeychainUnavailableError&) {
  }
  try {
    store.checkCanStore();
    fail("the keyring was said to be able to store");
  } catch (const KeychainUnavailableError&) {
  }
  // Unlike the calls above, this one is expected to report failure through its return value.
  if (store.remove("acct")) fail("the removal reported success");
  // Has to come before the folder is deleted, and after every store call has had its chance to
  // write.
  if (!std::filesystem::is_empty(folder)) fail("something was written into the home folder");
  std::filesystem::remove_all(folder);
  return failures == 0 ? 0 : 1;
}

TEST(SecretServiceKeychainUnreachable,
     ReadsReportTheKeyringUnavailableAndWritesFailWithoutFallingBackToAFile) {
  // This style starts the test program afresh for the child instead of continuing from a fork, so
  // no threads or bus connection from earlier tests are carried into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The changed environment stays in the child. The empty pattern accepts any error output, so the
  // exit code alone decides.
  EXPECT_EXIT(std::exit(checkStoreWithoutSecretService()), ::testing::ExitedWithCode(0), "");
}

}  // namespace MERVANE_TEST_FILE_ID
