#include "app/platform/address_opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QUrl>
#include <string>
#include <vector>

using namespace mervane;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Stands in for the desktop's handlers: records every address that reaches it, as encoded text.
class RecordingHandler : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> received;

 public Q_SLOTS:
  void handle(const QUrl& url) { received.push_back(url.toEncoded().toStdString()); }
};

class AddressOpenerTest : public ::testing::Test {
 protected:
  AddressOpenerTest() {
    for (const char* scheme : {"https", "spotify", "music"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &handler_, "handle");
  }
  ~AddressOpenerTest() override {
    for (const char* scheme : {"https", "spotify", "music"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  RecordingHandler handler_;
};

TEST_F(AddressOpenerTest, HandsEachAddressToItsSchemesHandlerUnchanged) {
  const std::vector<std::string> addresses = {
      "https://open.spotify.com/search/AC%2FDC%20T.N.T.%20&%20more",
      "https://music.apple.com/search?term=Nina%20Blue",
      "https://play.qobuz.com/search?q=Sigur%20R%C3%B3s",
      "spotify:track:6rqhFgbbKwnb9MLmUQDhG6",
      "music://song/77",
  };
  const AddressOpener opener;
  for (const std::string& address : addresses)
    opener.open(address);
  EXPECT_EQ(handler_.received, addresses);
}

TEST_F(AddressOpenerTest, DropsWhatIsNoAddress) {
  const AddressOpener opener;
  for (const char* text : {"", "no scheme here", "https://exa mple.com/", "%zz"})
    opener.open(text);
  EXPECT_THAT(handler_.received, IsEmpty());
}

}  // namespace

#include "address_opener_test.moc"
