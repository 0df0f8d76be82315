#include "core/connectors/youtubemusic/youtube_music_connector.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/connectors/keychain_accounts.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/in_memory_keychain_backend.h"

using namespace mervane;

namespace {

class YouTubeMusicClientSecret : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  YouTubeMusicConnector connector_{KeychainStore(std::string(kAppKeychainService), backend_)};

  std::optional<std::string> stored() const {
    return backend_->read(kAppKeychainService, kYouTubeOAuthClientSecretKeychainAccount);
  }
};

TEST_F(YouTubeMusicClientSecret, StoresTheTrimmedSecretUnderItsOwnAccount) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"GOCSPX-abc", "GOCSPX-abc"},
      {" \t\nGOCSPX-abc\r\n ", "GOCSPX-abc"},
      {"  inner space kept  ", "inner space kept"},
      {"\xC3\xA9t\xC3\xA9\n", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    connector_.saveClientSecret(c.given);
    EXPECT_EQ(stored(), c.stored) << c.given;
  }
  EXPECT_EQ(backend_->itemCount(), 1u);
  EXPECT_EQ(backend_->read(kDemoKeychainService, kYouTubeOAuthClientSecretKeychainAccount), std::nullopt);
}

TEST_F(YouTubeMusicClientSecret, BlankSecretDeletesTheItemAndNeverFails) {
  connector_.saveClientSecret("secret");
  backend_->add(kAppKeychainService, kYouTubeOAuthKeychainAccount, "token");
  connector_.saveClientSecret(" \n\t ");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(backend_->read(kAppKeychainService, kYouTubeOAuthKeychainAccount), "token");

  connector_.saveClientSecret("");  // nothing stored
  connector_.saveClientSecret("secret");
  backend_->failRemovesWith(-25308);
  EXPECT_NO_THROW(connector_.saveClientSecret(""));
  EXPECT_EQ(stored(), "secret");
}

TEST_F(YouTubeMusicClientSecret, RefusedWriteIsThrownAndLeavesTheStoredSecret) {
  connector_.saveClientSecret("old");
  backend_->failUpdatesWith(-25308);
  try {
    connector_.saveClientSecret("new");
    FAIL() << "the refused write was not reported";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "Could not update credentials in Keychain (OSStatus -25308).");
  }
  EXPECT_EQ(stored(), "old");
}

}  // namespace
