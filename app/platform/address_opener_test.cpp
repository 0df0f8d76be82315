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

namespace MERVANE_TEST_FILE_ID {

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

TEST_F(AddressOpenerTest, HandsEachAddressToItsSchemesHandlerWithItsEscapesKept) {
  const struct {
    std::string address;
    std::string arrives;
  } cases[] = {
      {"https://open.spotify.com/search/AC%2FDC%20T.N.T.%20&%20more",
       "https://open.spotify.com/search/AC%2FDC%20T.N.T.%20&%20more"},
      {"https://music.apple.com/search?term=Nina%20Blue", "https://music.apple.com/search?term=Nina%20Blue"},
      {"https://play.qobuz.com/search?q=Sigur%20R%C3%B3s",
       "https://play.qobuz.com/search?q=Sigur%20R%C3%B3s"},
      {"spotify:track:6rqhFgbbKwnb9MLmUQDhG6", "spotify:track:6rqhFgbbKwnb9MLmUQDhG6"},
      {"music://song/77", "music://song/77"},
      {"https://tidal.example/track/a b", "https://tidal.example/track/a%20b"},
      {"https://tidal.example/track/Sigur R\xC3\xB3s", "https://tidal.example/track/Sigur%20R%C3%B3s"},
  };
  const AddressOpener opener;
  for (const auto& c : cases) {
    handler_.received.clear();
    opener.open(c.address);
    EXPECT_THAT(handler_.received, ElementsAre(c.arrives)) << c.address;
  }
}

TEST_F(AddressOpenerTest, DropsWhatIsNoAddress) {
  const AddressOpener opener;
  for (const char* text : {"", "no scheme here", "https://exa mple.com/", "%zz"})
    opener.open(text);
  EXPECT_THAT(handler_.received, IsEmpty());
}

}  // namespace MERVANE_TEST_FILE_ID

#include "address_opener_test.moc"
