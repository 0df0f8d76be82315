/*
 * Drives the service sign-in sheet as a user would, with key presses and mouse clicks, and checks
 * what the sheet shows, what the model reports, and what reaches the in-memory keychain and the
 * saved settings. The fixture builds one model on first use, over connectors that talk to fakes on
 * loopback ports, and the tests open their sheets over it. A browser sign-in advances through the
 * fixture's desktop, which records the opened addresses; a FakeBrowser given such an address
 * carries the sign-in on. Sign-ins run as tasks, so the tests poll with waitUntil and let the
 * model become idle before they read its final state.
 */
#include "app/sheets/sign_in/platform_auth_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/views/inline_error.h"
#include "app/views/sheet_header.h"
#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/deezer/deezer_connector.h"
#include "core/connectors/http_client.h"
#include "core/connectors/keychain_backend.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/qobuz/qobuz_connector.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/connectors/youtubemusic/youtube_web_session_credentials.h"
#include "core/model/atomic_file.h"
#include "core/model/vault.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_deezer_service.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/free_loopback_port.h"
#include "tests/support/shown_text.h"
#include "tests/support/sign_in_connectors.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::shownText;
using test::waitUntil;

std::string str(const QString& text) {
  return text.toStdString();
}

// The message the sheet shows under its form, "" while none is shown.
std::string shownError(const PlatformAuthSheet& sheet) {
  // A missing widget and a hidden one both read as no message. isVisible() is also false once the
  // sheet itself is closed, so a test that needs the message has to ask while the sheet is open.
  InlineError* error = sheet.inlineError();
  return error && error->isVisible() ? str(error->messageLabel()->text()) : std::string();
}

// The texts shown in `part`, in order: labels, text boxes and buttons as they read.
std::vector<std::string> shownTexts(const QWidget& part) {
  std::vector<std::string> texts;
  // findChildren walks the whole subtree in object-tree order, not by screen position. The exact
  // comparisons on the page notice therefore rely on its words, its address box and its button
  // standing in that order in the tree.
  for (QWidget* widget : part.findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) texts.push_back(str(label->text()));
    if (auto* box = qobject_cast<QTextEdit*>(widget)) texts.push_back(str(box->toPlainText()));
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts.push_back(shownText(button->text()));
  }
  return texts;
}

// The expected texts are compared as whole strings, so a change of wording or punctuation in the
// sheet has to be made here too.
constexpr const char* kBrowserShouldOpen =
    "Your browser should open this page. If it does not, open it yourself:";
constexpr const char* kNoBrowser =
    "No web browser could be started. Open this address in a browser to sign in:";

// The words of the sign-in page notice, shown or not; empty while there is no notice.
std::string noticeWords(const PlatformAuthSheet& sheet) {
  if (sheet.pageNotice() == nullptr) return {};
  // The address sits in a text box and not in a label, so the first label found is the one with
  // the words. The marker "(no words)" keeps a notice without a label apart from the empty string
  // that means no notice.
  const QLabel* words = sheet.pageNotice()->findChild<QLabel*>();
  return words != nullptr ? str(words->text()) : "(no words)";
}

// Where the widget's top and bottom edges lie in the sheet.
int topIn(const PlatformAuthSheet& sheet, const QWidget& widget) {
  // Mapping into the sheet's own coordinates makes widgets under different parents comparable. y
  // grows downward, so the smaller value is the higher one.
  return widget.mapTo(&sheet, QPoint(0, 0)).y();
}
int bottomIn(const PlatformAuthSheet& sheet, const QWidget& widget) {
  // height() gives the row just past the widget's last one. A widget placed directly below has a
  // top equal to this value, which is why the callers compare with >= and <=.
  return widget.mapTo(&sheet, QPoint(0, widget.height())).y();
}

// Replaces what the field holds by typing, as a user would.
void retype(QLineEdit* field, const QString& text) {
  // A failed ASSERT in a helper leaves the helper alone; the calling test goes on after it.
  ASSERT_NE(field, nullptr);
  field->selectAll();
  // The selection is deleted by a key of its own because typing an empty text sends no keys at
  // all: retype(field, "") must still leave the field empty.
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

// The sheet over a model whose six connectors are the real ones over the fixture's in-memory keychain:
// Spotify and Google sign in against fake services on loopback ports of the test's own (the real ones may
// be busy on a shared machine), Deezer looks its account up on a fake service, and Tidal's sign-in waits
// for a browser that never comes. The desktop's browser does nothing unless a test gives it one.
class PlatformAuthSheetTest : public test::AppModelTest {
 protected:
  // The sheets hold a plain reference to the model, so they have to be gone before the base
  // fixture takes its own parts down.
  void TearDown() override {
    // Closing the sheets stops the sign-ins they started, so the model can become idle.
    sheets_.clear();
    AppModelTest::TearDown();
  }

  // Saves a default workspace, builds the model over it with the test connectors, bootstraps it
  // and waits until it settles. The result is remembered in model_, so later open() and model()
  // calls use the same one. A test that needs the model before its first sheet calls this once; a
  // second call would overwrite the saved state and build another model.
  AppModel& openModel() {
    Vault(root_).save(AppState{});
    AppModelOptions withServices = options();
    // The factory captures the fixture and reads the fakes' addresses and the ports when it runs,
    // so it must not be called after the fixture is gone.
    withServices.connectorFactory = [this](const KeychainStore& keychain) {
      StoredConnectors stored;
      stored.emplace(MusicPlatform::spotify,
                     test::spotifySigningInAt(keychain, spotify_.baseURL(), spotifyPort_));
      stored.emplace(MusicPlatform::youtubeMusic,
                     test::youtubeSigningInAt(keychain, google_.baseURL(), googlePort_));
      stored.emplace(MusicPlatform::tidal, test::tidalAnsweringNowhere(keychain, tidalPort_));
      stored.emplace(MusicPlatform::deezer, test::deezerAt(keychain, deezer_.baseURL()));
      stored.emplace(MusicPlatform::qobuz, std::make_shared<QobuzConnector>(keychain));
      // The runner's path lies in the test's temporary directory, so the connector is not pointed
      // at a program installed on the machine.
      stored.emplace(MusicPlatform::appleMusic, std::make_shared<AppleMusicConnector>(
                                                    keychain, (temporary_.path() / "no-runner").string()));
      return stored;
    };
    AppModel& model = makeModel(std::move(withServices));
    model.bootstrap();
    // Work begun by bootstrap() has to end here, or a status or error read later could come from
    // the start-up and not from what the test did.
    waitForIdle(model);
    model_ = &model;
    return model;
  }

  // Builds the model on first use, so a test that needs nothing stored beforehand can begin with
  // open().
  AppModel& model() { return model_ ? *model_ : openModel(); }

  // A new sheet for the platform, opened offscreen.
  PlatformAuthSheet& open(MusicPlatform platform) {
    // The vector may move its pointers as it grows, but each sheet stays where it is on the heap,
    // so a reference returned earlier stays valid when the test opens another sheet. Closed sheets
    // are kept as well, which lets tests read result() and the fields after a close.
    sheets_.push_back(std::make_unique<PlatformAuthSheet>(platform, model()));
    PlatformAuthSheet& sheet = *sheets_.back();
    sheet.open();
    return sheet;
  }

  // Clicks the primary button, which must be enabled.
  static void confirm(PlatformAuthSheet& sheet) {
    // A click on a disabled button does nothing, and the test would then fail at some later wait.
    // Checking first names the button's label right where the cause is.
    ASSERT_TRUE(sheet.primaryButton()->isEnabled()) << str(sheet.primaryButton()->text());
    QTest::mouseClick(sheet.primaryButton(), Qt::LeftButton);
  }

  // Waits until the sign-in the sheet started has opened its page: its listener then waits for a browser.
  void waitForSignInPage(std::size_t opened) {
    // `opened` is the number of recorded addresses taken before the sign-in starts, so pages
    // opened by earlier cases don't count: with opened = 2 the wait ends at the third address.
    ASSERT_TRUE(waitUntil([&] { return desktop_->openedURLs.size() > opened; })) << "no sign-in page opened";
  }

  // Every byte the workspace holds, file by file.
  void expectNowhereInWorkspace(const std::string& secret) {
    // Searching for an empty string succeeds at position 0 of any file, so an empty secret would
    // blame every file in the workspace. This stops with the real cause instead.
    ASSERT_FALSE(secret.empty());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos) << entry.path();
      }
    }
  }

  // Walks every widget of the sheet and names each place whose text holds `secret`, but for the text of
  // `own`, the masked field it was typed into.
  static std::vector<std::string> placesHolding(const PlatformAuthSheet& sheet, const QString& secret,
                                                const QLineEdit* own) {
    std::vector<std::string> places;
    QList<QWidget*> widgets = sheet.findChildren<QWidget*>();
    // findChildren leaves out the widget it is called on, so the sheet is added by hand to have
    // its own title and tips checked. The cast serves the list's element type; the walk uses the
    // widgets for reading alone.
    widgets.prepend(const_cast<PlatformAuthSheet*>(&sheet));
    for (QWidget* widget : widgets) {
      const std::string name =
          widget->metaObject()->className() + std::string(" ") + str(widget->objectName());
      const auto check = [&](const QString& text, const char* what) {
        if (text.contains(secret)) places.push_back(name + ": " + what);
      };
      check(widget->windowTitle(), "window title");
      check(widget->toolTip(), "tool tip");
      check(widget->statusTip(), "status tip");
      check(widget->whatsThis(), "what's this");
      check(widget->accessibleName(), "accessible name");
      check(widget->accessibleDescription(), "accessible description");
      // Assistive tools read a widget through this interface and not through its properties, so it
      // is a separate way for a text to get out. `own` gets no exemption here: a masked field that
      // gave its plain text as its accessible value would be reported.
      if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget)) {
        for (const QAccessible::Text kind :
             {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
          check(accessible->text(kind), "accessible text");
      }
      if (auto* label = qobject_cast<QLabel*>(widget)) check(label->text(), "label");
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) check(button->text(), "button");
      if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        check(field->placeholderText(), "placeholder");
        // displayText() is what the field paints, mask characters for a password field, so it is
        // checked on `own` too. text() returns the real characters whatever the echo mode, which
        // is why `own` is exempt from that check alone.
        check(field->displayText(), "shown text");
        if (field != own) check(field->text(), "text");
      }
    }
    return places;
  }

  // Members are initialized in the order they are declared, so the ports have to stay above the
  // fakes that take them as their redirect ports.
  const std::uint16_t spotifyPort_ = test::freeLoopbackPort();
  const std::uint16_t googlePort_ = test::freeLoopbackPort();
  const std::uint16_t tidalPort_ = test::freeLoopbackPort();
  FakeSpotifyService spotify_{"spotify-client", &now, spotifyPort_};
  FakeYouTubeDataAPI google_{FakeYouTubeDataAPI::Options{
      .clientID = "google-client", .clientSecret = std::nullopt, .clock = &now, .redirectPort = googlePort_}};
  FakeDeezerService deezer_{"deezer-token"};
  // Not owned; null until openModel() has run, which is what model() goes by.
  AppModel* model_ = nullptr;
  std::vector<std::unique_ptr<PlatformAuthSheet>> sheets_;
};

// All cases run on one sheet without reopening it, so each also tests the change from the case
// before. A token with text left after trimming decides the label: " t " gives "Save Token", while
// " " counts as none. The button is on when there is such a token or a client id that isn't blank,
// so "tidal-client" with the token " " reads "Sign In with Tidal" and is enabled.
TEST_F(PlatformAuthSheetTest, TidalsButtonFollowsTheAccessTokenAndTheTrimmedClientId) {
  PlatformAuthSheet& sheet = open(MusicPlatform::tidal);
  struct Case {
    QString clientID;
    QString token;
    std::string label;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"", "", "Sign In with Tidal", false},
      {"  ", "  ", "Sign In with Tidal", false},
      {"tidal-client", " ", "Sign In with Tidal", true},
      {"", "t", "Save Token", true},
      {"  ", " t ", "Save Token", true},
      {"tidal-client", "", "Sign In with Tidal", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str("client id '" + c.clientID + "', token '" + c.token + "'"));
    retype(sheet.tidalClientID(), c.clientID);
    retype(sheet.tidalAccessToken(), c.token);
    EXPECT_EQ(shownText(sheet.primaryButton()->text()), c.label);
    EXPECT_EQ(sheet.primaryButton()->isEnabled(), c.enabled);
  }
}

TEST_F(PlatformAuthSheetTest, EveryFormLoadsTheStoredConfigurationAndNeverAToken) {
  AppModel& model = openModel();
  // Every kind of secret stored first (each save sets some settings of its own), then the configuration.
  model.saveYouTubeWebSession("SID=stored-cookie; SAPISID=stored-sapisid", "4");
  model.saveAppleMusicWebAPI("stored-dev-token", "stored-user-token", "us");
  model.saveTidalToken("old", "stored-tidal-token");
  model.saveQobuzCredentials("old", "stored-qobuz-token");
  // This is the last of the YouTube Music saves, so the stored mode is OAuth when the form opens,
  // although a browser session was saved before it.
  model.updateYouTubeConfig(YouTubeAuthMode::oauth, "google-id", "stored-google-secret");
  // Reads the settings as they stand, changes one value and writes the whole set back. Starting
  // from a fresh PlatformSettings would drop what the saves above have put there.
  const auto configure = [&](MusicPlatform platform, const std::function<void(PlatformSettings&)>& change) {
    PlatformSettings settings = model.state().settings(platform);
    change(settings);
    model.setPlatformSettings(platform, std::move(settings));
  };
  configure(MusicPlatform::spotify, [](PlatformSettings& s) { s.spotifyClientID = "spotify-id"; });
  configure(MusicPlatform::appleMusic, [](PlatformSettings& s) { s.appleMusicStorefront = "gb"; });
  configure(MusicPlatform::tidal, [](PlatformSettings& s) { s.tidalClientID = "tidal-id"; });
  configure(MusicPlatform::qobuz, [](PlatformSettings& s) { s.qobuzAppID = "qobuz-id"; });
  waitForIdle(model);

  struct Field {
    // A pointer to the getter lets the table name a field before any sheet exists; the loop
    // applies it to the sheet it has just opened.
    QLineEdit* (PlatformAuthSheet::*field)() const;
    QString text;
  };
  struct Case {
    MusicPlatform platform;
    std::vector<Field> fields;
    std::string primary;
    bool enabled;
  };
  // Token fields are expected empty although a token is stored for most of these services. So the
  // buttons that need a token are off on the Apple Music, Qobuz and Deezer forms, while the stored
  // client id alone turns on those of Spotify, Google and Tidal. The auth user saved with the
  // session was "4", yet the field shows its default "0".
  const std::vector<Case> cases = {
      {MusicPlatform::spotify,
       {{&PlatformAuthSheet::spotifyClientID, "spotify-id"}},
       "Sign In with Spotify",
       true},
      {MusicPlatform::youtubeMusic,
       {{&PlatformAuthSheet::ytClientID, "google-id"},
        {&PlatformAuthSheet::ytClientSecret, "stored-google-secret"},
        {&PlatformAuthSheet::ytCookie, ""},
        {&PlatformAuthSheet::ytAuthUser, "0"}},
       "Sign In with Google",
       true},
      {MusicPlatform::appleMusic,
       {{&PlatformAuthSheet::appleDevToken, ""},
        {&PlatformAuthSheet::appleUserToken, ""},
        {&PlatformAuthSheet::appleStorefront, "gb"}},
       "Save Cloud API Tokens",
       false},
      {MusicPlatform::tidal,
       {{&PlatformAuthSheet::tidalClientID, "tidal-id"}, {&PlatformAuthSheet::tidalAccessToken, ""}},
       "Sign In with Tidal",
       true},
      {MusicPlatform::qobuz,
       {{&PlatformAuthSheet::qobuzAppID, "qobuz-id"}, {&PlatformAuthSheet::qobuzAuthToken, ""}},
       "Save Credentials",
       false},
      {MusicPlatform::deezer, {{&PlatformAuthSheet::deezerAccessToken, ""}}, "Connect Deezer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(displayName(c.platform));
    PlatformAuthSheet& sheet = open(c.platform);
    // The width is written out as a number, so a changed kWidth fails here.
    EXPECT_EQ(sheet.width(), 540);
    for (const Field& f : c.fields) {
      QLineEdit* field = (sheet.*f.field)();
      ASSERT_NE(field, nullptr);
      SCOPED_TRACE(str(field->accessibleName()));
      EXPECT_EQ(field->text(), f.text);
    }
    EXPECT_EQ(shownText(sheet.primaryButton()->text()), c.primary);
    EXPECT_EQ(sheet.primaryButton()->isEnabled(), c.enabled);
    EXPECT_EQ(sheet.inlineError(), nullptr);
    EXPECT_FALSE(sheet.spinner()->isVisible());
    // Whatever the form, no stored token or cookie shows anywhere in it, and every secure field is masked.
    for (const QString stored : {"stored-cookie", "stored-sapisid", "stored-dev-token", "stored-user-token",
                                 "stored-tidal-token", "stored-qobuz-token"})
      EXPECT_THAT(placesHolding(sheet, stored, nullptr), ::testing::IsEmpty()) << str(stored);
    for (QLineEdit* field : sheet.findChildren<QLineEdit*>()) {
      // Secure fields are recognized by the word "token" in their placeholder, with the two
      // YouTube Music fields named outright. A new secret field comes under this check when its
      // placeholder has that word or when it is added to the condition.
      if (field->placeholderText().contains("Token") || field->placeholderText().contains("token") ||
          field == sheet.ytClientSecret() || field == sheet.ytCookie()) {
        EXPECT_EQ(field->echoMode(), QLineEdit::Password) << str(field->accessibleName());
      }
    }
  }
  // The stored Google secret is filled in, but only masked.
  PlatformAuthSheet& youtube = open(MusicPlatform::youtubeMusic);
  EXPECT_THAT(placesHolding(youtube, "stored-google-secret", youtube.ytClientSecret()), ::testing::IsEmpty());
}

// Every form opens with the keyboard in its topmost field, the YouTube Music form in that of the stored mode.
TEST_F(PlatformAuthSheetTest, EachFormOpensWithTheKeyboardInItsFirstField) {
  // Finds the visible field with the smallest y. isVisibleTo() leaves out fields in a hidden part,
  // such as those of the YouTube Music mode not chosen. The strict comparison keeps the field
  // found first when two share a row.
  const auto topmostField = [](PlatformAuthSheet& sheet) {
    QLineEdit* top = nullptr;
    for (QLineEdit* field : sheet.findChildren<QLineEdit*>()) {
      if (!field->isVisibleTo(&sheet)) continue;
      const auto y = [&sheet](const QWidget* widget) { return widget->mapTo(&sheet, QPoint(0, 0)).y(); };
      if (top == nullptr || y(field) < y(top)) top = field;
    }
    return top;
  };
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    SCOPED_TRACE(displayName(platform));
    PlatformAuthSheet& sheet = open(platform);
    ASSERT_NE(topmostField(sheet), nullptr);
    // focusWidget() names the child that holds the window's focus even when the window isn't the
    // active one, so the check doesn't depend on the platform activating the sheet.
    EXPECT_EQ(sheet.focusWidget(), topmostField(sheet)) << str(topmostField(sheet)->accessibleName());
    EXPECT_EQ(sheet.firstField(), topmostField(sheet));
  }
  // In the loop the YouTube Music form opened in its default browser-session mode. Storing OAuth
  // and opening a new sheet covers the other half, where the first field is the client id.
  model().updateYouTubeConfig(YouTubeAuthMode::oauth, "google-id", "");
  waitForIdle(model());
  PlatformAuthSheet& youtube = open(MusicPlatform::youtubeMusic);
  EXPECT_EQ(youtube.focusWidget(), youtube.ytClientID());
  EXPECT_EQ(topmostField(youtube), youtube.ytClientID());
}

TEST_F(PlatformAuthSheetTest, WithoutSettingsTheFormsOpenWithTheDefaults) {
  PlatformAuthSheet& youtube = open(MusicPlatform::youtubeMusic);
  EXPECT_EQ(youtube.ytMode(), YouTubeAuthMode::webSession);
  EXPECT_TRUE(youtube.modeButton(YouTubeAuthMode::webSession)->isChecked());
  EXPECT_FALSE(youtube.modeButton(YouTubeAuthMode::oauth)->isChecked());
  EXPECT_TRUE(youtube.ytCookie()->isVisible());
  EXPECT_FALSE(youtube.ytClientID()->isVisible());
  EXPECT_EQ(youtube.ytCookie()->text(), "");
  EXPECT_EQ(youtube.ytAuthUser()->text(), "0");
  EXPECT_EQ(youtube.ytClientSecret()->text(), "");
  EXPECT_EQ(youtube.ytClientSecret()->placeholderText(), "Optional for Desktop clients");
  EXPECT_EQ(shownText(youtube.primaryButton()->text()), "Save Session");
  EXPECT_FALSE(youtube.primaryButton()->isEnabled());
  QTest::keyClicks(youtube.ytCookie(), " ");
  EXPECT_FALSE(youtube.primaryButton()->isEnabled()) << "a blank cookie";
  // The field now holds " x": the blank typed before is still there, but some text is left after
  // trimming, so the button turns on.
  QTest::keyClicks(youtube.ytCookie(), "x");
  EXPECT_TRUE(youtube.primaryButton()->isEnabled());

  EXPECT_EQ(open(MusicPlatform::appleMusic).appleStorefront()->text(), "us");
  PlatformAuthSheet& spotify = open(MusicPlatform::spotify);
  EXPECT_EQ(spotify.spotifyClientID()->text(), "");
  EXPECT_FALSE(spotify.primaryButton()->isEnabled());
  QTest::keyClicks(spotify.spotifyClientID(), "   ");
  EXPECT_FALSE(spotify.primaryButton()->isEnabled()) << "an id of blanks";
}

TEST_F(PlatformAuthSheetTest, ASheetShownAgainAfterACloseStartsFromTheStoredValuesAlone) {
  AppModel& model = openModel();
  PlatformSettings tidal = model.state().settings(MusicPlatform::tidal);
  tidal.tidalClientID = "tidal-id";
  model.setPlatformSettings(MusicPlatform::tidal, tidal);
  // A keychain save may add an entry or update one that exists. Both are made to fail, so the save
  // is refused whichever way it goes.
  keychain_->failAddsWith(kKeychainNotAvailable);
  keychain_->failUpdatesWith(kKeychainNotAvailable);

  PlatformAuthSheet& sheet = open(MusicPlatform::tidal);
  retype(sheet.tidalClientID(), "typed-id");
  QTest::keyClicks(sheet.tidalAccessToken(), "typed-tidal-token");
  // With a token typed the button saves it at once, inside the click, so the message can be read
  // on the next line without waiting.
  confirm(sheet);
  ASSERT_NE(shownError(sheet), "") << "the failed save shows its message";
  QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
  ASSERT_FALSE(sheet.isVisible());

  // The same object is opened again, so the values must be loaded at each showing and not just at
  // construction. The stored "tidal-id" has to replace "typed-id", and the typed token and the old
  // message have to go.
  sheet.open();
  EXPECT_EQ(sheet.tidalClientID()->text(), "tidal-id");
  EXPECT_EQ(sheet.tidalAccessToken()->text(), "");
  EXPECT_EQ(shownError(sheet), "");
  EXPECT_EQ(shownText(sheet.primaryButton()->text()), "Sign In with Tidal");

  // A new sheet, as each request presents, starts so too.
  PlatformAuthSheet& next = open(MusicPlatform::tidal);
  EXPECT_EQ(next.tidalClientID()->text(), "tidal-id");
  EXPECT_EQ(next.tidalAccessToken()->text(), "");
}

// Runs a sign-in per service up to its wait for the browser, closes the sheet by button or by
// Escape, and checks what stays behind. The client id and secret are stored when the sign-in
// starts and survive; the account, the connection and the chosen YouTube Music mode don't change.
TEST_F(PlatformAuthSheetTest, ClosingAWaitingBrowserSignInLeavesTheAccountUnconnectedAndTheClientIdStored) {
  AppModel& model = openModel();
  struct Case {
    MusicPlatform platform;
    bool oauthMode;
    QLineEdit* (PlatformAuthSheet::*clientID)() const;
    std::string typed;
    std::function<std::string(const PlatformSettings&)> storedID;
    bool withEscape;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {MusicPlatform::spotify, false, &PlatformAuthSheet::spotifyClientID, "spotify-client",
       [](const PlatformSettings& s) { return s.spotifyClientID; }, false, spotifyPort_},
      {MusicPlatform::youtubeMusic, true, &PlatformAuthSheet::ytClientID, "google-client",
       [](const PlatformSettings& s) { return s.youtubeClientID; }, true, googlePort_},
      {MusicPlatform::tidal, false, &PlatformAuthSheet::tidalClientID, "tidal-client",
       [](const PlatformSettings& s) { return s.tidalClientID; }, false, tidalPort_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(displayName(c.platform));
    // Taken before the sheet opens, so the check at the end can tell that an abandoned sign-in
    // left the model's status line as it was.
    const std::string status = model.status();
    const std::size_t opened = desktop_->openedURLs.size();
    PlatformAuthSheet& sheet = open(c.platform);
    if (c.oauthMode) {
      QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::oauth), Qt::LeftButton);
      QTest::keyClicks(sheet.ytClientSecret(), "typed-secret");
    }
    QLineEdit* clientID = (sheet.*c.clientID)();
    QTest::keyClicks(clientID, QString::fromStdString(c.typed));
    confirm(sheet);
    waitForSignInPage(opened);

    EXPECT_TRUE(sheet.working());
    EXPECT_TRUE(sheet.spinner()->isVisible());
    EXPECT_FALSE(sheet.primaryButton()->isEnabled());
    EXPECT_TRUE(sheet.closeButton()->isEnabled());
    // The fields stay live while the sign-in waits; the task button stays off whatever is typed.
    EXPECT_TRUE(clientID->isEnabled());
    // Extra text typed during the wait must reach the field and nothing else: the id found in the
    // settings at the end is still the one typed before the click, without "-more".
    QTest::keyClicks(clientID, "-more");
    EXPECT_EQ(clientID->text().toStdString(), c.typed + "-more");
    EXPECT_FALSE(sheet.primaryButton()->isEnabled());
    // Return normally presses the primary button, so it is tried apart from the click. A second
    // recorded address would mean that two sign-ins are running.
    QTest::keyClick(clientID, Qt::Key_Return);
    EXPECT_EQ(desktop_->openedURLs.size(), opened + 1) << "Return started no second sign-in";

    if (c.withEscape)
      QTest::keyClick(&sheet, Qt::Key_Escape);
    else
      QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
    ASSERT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    // The wait ends: the listener lets its port go and the sign-in ends, with no message.
    EXPECT_TRUE(waitUntil([&] { return test::HeldLoopbackPort(c.port).held(); })) << "the wait went on";
    // Hiding the sheet asks the task to stop, but working() drops when the task has really ended,
    // which can be some events later.
    ASSERT_TRUE(waitUntil([&] { return !sheet.working(); }));
    waitForIdle(model);
    EXPECT_EQ(sheet.inlineError(), nullptr);
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_EQ(model.status(), status);
    const PlatformSettings settings = saved(c.platform);
    EXPECT_EQ(c.storedID(settings), c.typed) << "stored before the wait";
    EXPECT_EQ(settings.accountID, std::nullopt);
    EXPECT_FALSE(model.connectionStates().at(c.platform).isConnected());
    // The OAuth case picked its mode in the sheet, yet the stored mode stays at the browser
    // session: the choice isn't stored by a sign-in that was given up.
    EXPECT_EQ(settings.youtubeAuthMode, YouTubeAuthMode::webSession);
  }
  EXPECT_EQ(model.storedYouTubeClientSecret(), "typed-secret");
}

TEST_F(PlatformAuthSheetTest, AFailedSignInShowsItsMessageUntilTheNextAttempt) {
  AppModel& model = openModel();
  // The refusal applies to the next authorization, so the first attempt ends with an error that
  // comes from the service and not from a missing browser.
  spotify_.accounts().denyNextAuthorization("access_denied", "The user said no");
  auto browser = std::make_unique<FakeBrowser>();
  desktop_->browser = browser->opener();
  PlatformAuthSheet& sheet = open(MusicPlatform::spotify);
  QTest::keyClicks(sheet.spotifyClientID(), "spotify-client");
  confirm(sheet);
  ASSERT_TRUE(waitUntil([&] { return !sheet.working(); }));
  EXPECT_TRUE(sheet.isVisible());
  const std::string message = shownError(sheet);
  EXPECT_NE(message, "");
  EXPECT_FALSE(sheet.spinner()->isVisible());
  EXPECT_TRUE(sheet.primaryButton()->isEnabled());
  EXPECT_FALSE(model.connectionStates().at(MusicPlatform::spotify).isConnected());
  // The desktop still has the opener this browser gave it, so it is cleared just below, before
  // another sign-in can call it.
  browser.reset();

  // The next attempt (one whose browser never returns) clears the message as it starts.
  desktop_->browser = nullptr;
  const std::size_t opened = desktop_->openedURLs.size();
  confirm(sheet);
  // Read straight after the click, so it is the start of the attempt that clears the message. It
  // is read again once the page has opened, to see that it doesn't come back.
  EXPECT_EQ(shownError(sheet), "");
  EXPECT_TRUE(sheet.working());
  waitForSignInPage(opened);
  EXPECT_EQ(shownError(sheet), "");
  QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
  waitForIdle(model);
}

TEST_F(PlatformAuthSheetTest, ASpotifySignInThroughTheSheetClosesItAndKeepsTheTokensInTheKeyringAlone) {
  AppModel& model = openModel();
  FakeBrowser browser;
  desktop_->browser = browser.opener();
  PlatformAuthSheet& sheet = open(MusicPlatform::spotify);
  // The blanks around the id are part of the test: the settings must hold "spotify-client" without
  // them.
  QTest::keyClicks(sheet.spotifyClientID(), " spotify-client ");
  confirm(sheet);
  EXPECT_TRUE(sheet.working());
  EXPECT_TRUE(sheet.spinner()->isVisible());
  // The sheet closing by itself is the sign of success; after a failure it would stay open and
  // this wait would run out.
  ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_FALSE(sheet.working());
  EXPECT_EQ(sheet.inlineError(), nullptr);
  waitForIdle(model);
  EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());

  EXPECT_EQ(model.status(), "Connected Spotify (Test User)");
  EXPECT_TRUE(model.connectionStates().at(MusicPlatform::spotify).isConnected());
  EXPECT_EQ(saved(MusicPlatform::spotify).spotifyClientID, "spotify-client");
  const std::optional<OAuthTokenBundle> bundle =
      keychain().getCodable<OAuthTokenBundle>(SpotifyConnector::kKeychainAccount);
  ASSERT_TRUE(bundle);
  expectNowhereInWorkspace(bundle->accessToken);
  // A bundle without a refresh token makes this look for the word "missing", since the helper
  // refuses an empty secret.
  expectNowhereInWorkspace(bundle->refreshToken.value_or("missing"));
}

// A waiting sign-in holds off the button that starts a sign-in, but not one that saves at once.
// Each case starts a browser sign-in, changes the form so that the primary button becomes such a
// save, and presses it. The save must close the sheet as accepted, and the closing must stop the
// wait.
TEST_F(PlatformAuthSheetTest, AnImmediateSaveDuringAWaitingSignInClosesTheSheetAndStopsTheWait) {
  AppModel& model = openModel();
  struct Case {
    MusicPlatform platform;
    std::uint16_t port;
    std::function<void(PlatformAuthSheet&)> start;
    std::function<void(PlatformAuthSheet&)> save;
    std::string status;
  };
  const std::vector<Case> cases = {
      {MusicPlatform::youtubeMusic, googlePort_,
       [](PlatformAuthSheet& sheet) {
         QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::oauth), Qt::LeftButton);
         QTest::keyClicks(sheet.ytClientID(), "google-client");
       },
       [](PlatformAuthSheet& sheet) {
         QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::webSession), Qt::LeftButton);
         QTest::keyClicks(sheet.ytCookie(), "SID=1; SAPISID=abc");
       },
       "Saved YouTube Music browser session in the system keyring"},
      {MusicPlatform::tidal, tidalPort_,
       [](PlatformAuthSheet& sheet) { QTest::keyClicks(sheet.tidalClientID(), "tidal-client"); },
       [](PlatformAuthSheet& sheet) { QTest::keyClicks(sheet.tidalAccessToken(), "tidal-token"); },
       "Saved Tidal access token in the system keyring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(displayName(c.platform));
    const std::size_t opened = desktop_->openedURLs.size();
    PlatformAuthSheet& sheet = open(c.platform);
    c.start(sheet);
    confirm(sheet);
    waitForSignInPage(opened);
    EXPECT_FALSE(test::HeldLoopbackPort(c.port).held()) << "the sign-in listens";

    c.save(sheet);
    // Neither choosing the other mode nor typing a token ends the running sign-in; it goes on
    // until the save below closes the sheet.
    EXPECT_TRUE(sheet.working());
    confirm(sheet);
    ASSERT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    waitForIdle(model);
    EXPECT_TRUE(waitUntil([&] { return test::HeldLoopbackPort(c.port).held(); })) << "the wait went on";
    EXPECT_EQ(model.status(), c.status);
    EXPECT_EQ(model.error(), std::nullopt);
  }
  // What stays stored is the session's: its mode and an account id. The stopped OAuth sign-in must
  // not have written its own mode over them afterwards.
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).youtubeAuthMode, YouTubeAuthMode::webSession);
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).accountID, "ytm-session-0");
}

TEST_F(PlatformAuthSheetTest, ThePastedCookieLosesItsLineBreaksAndARefusedOneKeepsTheFields) {
  AppModel& model = openModel();
  PlatformAuthSheet& sheet = open(MusicPlatform::youtubeMusic);
  // A well-formed cookie header without the entry that the session needs, so the save is refused
  // for its content, before anything reaches the keychain.
  QTest::keyClicks(sheet.ytCookie(), "a=1; b=2");
  retype(sheet.ytAuthUser(), "3");
  confirm(sheet);
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(shownError(sheet),
            "Cookie header must include SAPISID or __Secure-3PAPISID from music.youtube.com.");
  EXPECT_EQ(sheet.ytCookie()->text(), "a=1; b=2");
  EXPECT_EQ(sheet.ytAuthUser()->text(), "3");
  EXPECT_FALSE(keychain().get("youtube.websession"));

  // Pasted as a browser's developer tools copy it, line breaks included.
  QGuiApplication::clipboard()->setText("a=1;\n SAPISID=x\r\n");
  sheet.ytCookie()->selectAll();
  QTest::keyClick(sheet.ytCookie(), Qt::Key_V, Qt::ControlModifier);
  // A paste may drop the line breaks on its way into the field. In that case the raw text is set
  // directly, so that the save gets the breaks to deal with.
  if (!sheet.ytCookie()->text().contains('\n')) sheet.ytCookie()->setText("a=1;\n SAPISID=x\r\n");
  confirm(sheet);
  EXPECT_FALSE(sheet.isVisible()) << shownError(sheet);
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  const std::optional<YouTubeWebSessionCredentials> session =
      keychain().getCodable<YouTubeWebSessionCredentials>("youtube.websession");
  ASSERT_TRUE(session);
  // From "a=1;\n SAPISID=x\r\n" the line breaks go and the blank after the first one stays, which
  // leaves "a=1; SAPISID=x".
  EXPECT_EQ(session->cookieHeader, "a=1; SAPISID=x");
  // The "3" was typed before the refused attempt, so it also shows that the refusal left the form
  // as it was.
  EXPECT_EQ(session->authUser, "3");
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(PlatformAuthSheetTest, TheStorefrontGoesAsTypedAndTheTokensTrimmed) {
  AppModel& model = openModel();
  PlatformAuthSheet& sheet = open(MusicPlatform::appleMusic);
  QTest::keyClicks(sheet.appleDevToken(), "   ");
  QTest::keyClicks(sheet.appleUserToken(), "user-token");
  EXPECT_FALSE(sheet.primaryButton()->isEnabled()) << "a blank developer token";
  // An emptied storefront stays empty: "us" then shows as the placeholder and isn't put back as a
  // value.
  retype(sheet.appleStorefront(), "");
  EXPECT_EQ(sheet.appleStorefront()->text(), "");
  EXPECT_EQ(sheet.appleStorefront()->placeholderText(), "us");
  retype(sheet.appleStorefront(), " GB ");
  retype(sheet.appleDevToken(), " dev-token ");
  // Appended to what is there, this makes "user-token " with a trailing blank, which has to be
  // gone from the stored tokens.
  QTest::keyClicks(sheet.appleUserToken(), " ");
  confirm(sheet);
  EXPECT_FALSE(sheet.isVisible()) << shownError(sheet);
  // The field held " GB ". The saved value is trimmed and in lower case.
  EXPECT_EQ(saved(MusicPlatform::appleMusic).appleMusicStorefront, "gb");
  EXPECT_TRUE(saved(MusicPlatform::appleMusic).appleMusicUseWebAPI);
  const std::optional<std::string> tokens = keychain().getString("applemusic.api");
  ASSERT_TRUE(tokens);
  // The quotes are part of the search: a token stored with its blanks, as " dev-token ", would not
  // match.
  EXPECT_NE(tokens->find("\"dev-token\""), std::string::npos);
  EXPECT_NE(tokens->find("\"user-token\""), std::string::npos);
  EXPECT_TRUE(model.hasAppleMusicWebAPICredentials());
}

TEST_F(PlatformAuthSheetTest, OnlyTheBrowserSignInsShowARedirectAddressAndCopyPutsExactlyItOnTheClipboard) {
  struct Case {
    MusicPlatform platform;
    std::optional<YouTubeAuthMode> mode;
    std::optional<QString> address;
  };
  // These are fixed addresses, unlike the free ports on which the fixture's connectors listen. The
  // forms show them whatever port a test sign-in uses.
  const std::vector<Case> cases = {
      {MusicPlatform::spotify, std::nullopt, "http://127.0.0.1:43821/callback"},
      {MusicPlatform::youtubeMusic, YouTubeAuthMode::oauth, "http://127.0.0.1:43822/callback"},
      {MusicPlatform::youtubeMusic, YouTubeAuthMode::webSession, std::nullopt},
      {MusicPlatform::tidal, std::nullopt, "http://127.0.0.1:43823/callback"},
      {MusicPlatform::appleMusic, std::nullopt, std::nullopt},
      {MusicPlatform::qobuz, std::nullopt, std::nullopt},
      {MusicPlatform::deezer, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(displayName(c.platform)) +
                 (c.mode ? " " + std::string(displayName(*c.mode)) : ""));
    PlatformAuthSheet& sheet = open(c.platform);
    if (c.mode) QTest::mouseClick(sheet.modeButton(*c.mode), Qt::LeftButton);
    std::vector<QString> shown;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
      if (label->isVisible() && label->text().contains("127.0.0.1")) shown.push_back(label->text());
    }
    if (!c.address) {
      EXPECT_THAT(shown, ::testing::IsEmpty());
      // The button must be null here and not merely hidden. On the YouTube Music form this means
      // that copyButton() goes by the chosen mode, because the same form does have such a button
      // in OAuth mode.
      EXPECT_EQ(sheet.copyButton(), nullptr);
      continue;
    }
    EXPECT_THAT(shown, ::testing::ElementsAre(*c.address));
    ASSERT_NE(sheet.copyButton(), nullptr);
    ASSERT_TRUE(sheet.copyButton()->isVisible());
    // Known text goes in first, so an address left on the clipboard by an earlier case can't pass
    // for the result of this click.
    QGuiApplication::clipboard()->setText("held before");
    QTest::mouseClick(sheet.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *c.address);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.inlineError(), nullptr);
  }
}

TEST_F(PlatformAuthSheetTest, WithoutABrowserTheSheetShowsTheAddressToCopyAndTheRedirectStillSignsIn) {
  google_.setChannel("UC-ann", "Ann's Channel");
  AppModel& model = openModel();
  struct Case {
    MusicPlatform platform;
    std::function<void(PlatformAuthSheet&)> fill;
    QLineEdit* (PlatformAuthSheet::*lastField)() const;
    std::string status;
  };
  const std::vector<Case> cases = {
      {MusicPlatform::spotify,
       [](PlatformAuthSheet& sheet) { retype(sheet.spotifyClientID(), "spotify-client"); },
       &PlatformAuthSheet::spotifyClientID, "Connected Spotify (Test User)"},
      {MusicPlatform::youtubeMusic,
       [](PlatformAuthSheet& sheet) {
         QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::oauth), Qt::LeftButton);
         retype(sheet.ytClientID(), "google-client");
       },
       &PlatformAuthSheet::ytClientSecret, "Connected YouTube Music (Ann's Channel)"},
  };
  for (const Case& c : cases) {
    for (const bool browserStarts : {false, true}) {
      SCOPED_TRACE(std::string(displayName(c.platform)) + (browserStarts ? " with a browser" : " without"));
      FakeBrowser browser;
      // Giving useBrowser() a null makes the desktop report that no browser could be started, as
      // the words expected below show. Setting desktop_->browser to null, as other tests do, lets
      // a sign-in wait without such a report.
      desktop_->useBrowser(browserStarts ? browser.opener() : nullptr);
      const std::size_t opened = desktop_->openedURLs.size();
      PlatformAuthSheet& sheet = open(c.platform);
      // Each service is signed in twice over one model, so the second sheet opens with the client
      // id already filled in. That is why the cases retype the field: plain typing would give
      // "spotify-clientspotify-client".
      c.fill(sheet);
      confirm(sheet);

      if (!browserStarts) {
        ASSERT_TRUE(waitUntil([&] { return sheet.pageNotice() != nullptr; })) << "no notice shown";
        ASSERT_EQ(desktop_->openedURLs.size(), opened + 1);
        const std::string address = desktop_->openedURLs.back();
        QWidget& notice = *sheet.pageNotice();
        EXPECT_TRUE(notice.isVisible());
        EXPECT_THAT(shownTexts(notice), ::testing::ElementsAre(kNoBrowser, address, "Copy"));
        EXPECT_TRUE(sheet.working());
        EXPECT_TRUE(sheet.spinner()->isVisible());
        EXPECT_EQ(shownError(sheet), "");
        EXPECT_GE(topIn(sheet, notice), bottomIn(sheet, *(sheet.*c.lastField)())) << "under the form";
        // The whole address can be read: monospaced, wrapped to the box's width and as tall as its lines.
        auto* box = notice.findChild<QTextEdit*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(QFontInfo(box->font()).fixedPitch());
        // The layout settles over later events, so this is polled. The document must fit the box
        // in width and height, so that nothing of the address is scrolled out of sight, and the
        // notice must end above the lower edge of the sheet's scroll area.
        EXPECT_TRUE(waitUntil([&] {
          const QSizeF laidOut = box->document()->size();
          return laidOut.width() <= box->viewport()->width() &&
                 laidOut.height() <= box->viewport()->height() &&
                 bottomIn(sheet, notice) <= bottomIn(sheet, sheet.contentScroller());
        })) << "the address is cut";

        QGuiApplication::clipboard()->setText("held before");
        QTest::mouseClick(sheet.pageCopyButton(), Qt::LeftButton);
        EXPECT_EQ(str(QGuiApplication::clipboard()->text()), address);
        // The address must arrive as plain text; a rich-text copy could carry formatting into the
        // browser's address bar or a terminal.
        EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasHtml());
        EXPECT_TRUE(sheet.isVisible());
        // The user opens the address by hand; the sign-in waited for its redirect.
        browser.opener()(address);
      }
      ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
      EXPECT_EQ(sheet.result(), QDialog::Accepted);
      if (browserStarts) {
        // With a working browser the sheet may close before the notice can be seen, so its words
        // are read afterwards. Closing hides the notice but doesn't remove it; that happens when
        // the sheet is shown again.
        EXPECT_EQ(noticeWords(sheet), kBrowserShouldOpen);
      }
      waitForIdle(model);
      EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
      EXPECT_EQ(model.status(), c.status);
    }
  }
}

TEST_F(PlatformAuthSheetTest, EveryBrowserSignInShowsItsAddressWhileItWaitsAndTellsAFailureAtOnce) {
  google_.setChannel("UC-ann", "Ann's Channel");
  AppModel& model = openModel();
  struct Case {
    MusicPlatform platform;
    std::function<void(PlatformAuthSheet&)> fill;
    std::string status;
  };
  const std::vector<Case> cases = {
      {MusicPlatform::spotify,
       [](PlatformAuthSheet& sheet) { retype(sheet.spotifyClientID(), "spotify-client"); },
       "Connected Spotify (Test User)"},
      {MusicPlatform::youtubeMusic,
       [](PlatformAuthSheet& sheet) {
         QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::oauth), Qt::LeftButton);
         retype(sheet.ytClientID(), "google-client");
       },
       "Connected YouTube Music (Ann's Channel)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(displayName(c.platform)));
    // The desktop takes the address and says nothing more, as one whose opener started but shows no
    // browser; its failure, when there is one, comes later.
    desktop_->browser = nullptr;
    desktop_->openFailure = "no web browser could be started";
    desktop_->holdFailures = true;
    // Reports kept from the case before are dropped, so that index 0 below is the report of this
    // case's sign-in.
    desktop_->heldFailures.clear();
    const std::size_t opened = desktop_->openedURLs.size();
    PlatformAuthSheet& sheet = open(c.platform);
    c.fill(sheet);
    confirm(sheet);
    waitForSignInPage(opened);
    // The desktop's record of the address and the sheet's notice are separate events, so having
    // seen the first doesn't mean that the second is already there.
    ASSERT_TRUE(waitUntil([&] { return sheet.pageNotice() != nullptr; })) << "no address shown";
    const std::string address = desktop_->openedURLs.back();
    EXPECT_THAT(shownTexts(*sheet.pageNotice()), ::testing::ElementsAre(kBrowserShouldOpen, address, "Copy"));
    EXPECT_TRUE(sheet.working());
    QGuiApplication::clipboard()->setText("held before");
    QTest::mouseClick(sheet.pageCopyButton(), Qt::LeftButton);
    EXPECT_EQ(str(QGuiApplication::clipboard()->text()), address);

    // The desktop's failure changes the words at once and keeps the address.
    ASSERT_EQ(desktop_->heldFailures.size(), 1U);
    // Calls the report directly. The words are compared on the next line without waiting, so the
    // sheet has to change them within this call.
    desktop_->heldFailures.at(0)();
    EXPECT_THAT(shownTexts(*sheet.pageNotice()), ::testing::ElementsAre(kNoBrowser, address, "Copy"));

    FakeBrowser browser;
    // The failed start of a browser doesn't end the sign-in: its listener still waits, and opening
    // the same address by hand completes it.
    browser.opener()(address);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    waitForIdle(model);
    EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
    EXPECT_EQ(model.status(), c.status);
  }
  desktop_->holdFailures = false;
}

TEST_F(PlatformAuthSheetTest, TheNoBrowserNoticeStaysAboveAFailuresMessageAndGoesWhenTheNextSignInStarts) {
  AppModel& model = openModel();
  desktop_->openFailure = "no web browser could be started";
  spotify_.accounts().denyNextAuthorization("access_denied", "The user said no");
  PlatformAuthSheet& sheet = open(MusicPlatform::spotify);
  QTest::keyClicks(sheet.spotifyClientID(), "spotify-client");
  confirm(sheet);
  ASSERT_TRUE(waitUntil([&] { return sheet.pageNotice() != nullptr; })) << "no notice shown";
  FakeBrowser browser;
  // Stands for the user opening the address by hand. The service refuses this authorization, so
  // the sheet ends up with both the notice and an error.
  browser.opener()(desktop_->openedURLs.back());
  ASSERT_TRUE(waitUntil([&] { return !sheet.working(); }));
  EXPECT_NE(shownError(sheet), "");
  ASSERT_NE(sheet.pageNotice(), nullptr);
  EXPECT_TRUE(sheet.pageNotice()->isVisible());
  // The message is added after the notice, and positions are settled by a later layout pass, so
  // the comparison is polled.
  EXPECT_TRUE(waitUntil([&] {
    return bottomIn(sheet, *sheet.pageNotice()) <= topIn(sheet, *sheet.inlineError());
  })) << "the notice is not above the message";

  // The next attempt, whose browser starts but never returns, clears both as it starts, then shows its own
  // address as one the browser should open.
  desktop_->openFailure.reset();
  const std::size_t opened = desktop_->openedURLs.size();
  confirm(sheet);
  // Checked right after the click, before the new sign-in has opened its page; later there is a
  // notice again, this time its own.
  EXPECT_EQ(sheet.pageNotice(), nullptr);
  EXPECT_EQ(shownError(sheet), "");
  waitForSignInPage(opened);
  ASSERT_TRUE(waitUntil([&] { return sheet.pageNotice() != nullptr; }));
  EXPECT_EQ(noticeWords(sheet), kBrowserShouldOpen);
  EXPECT_THAT(shownTexts(*sheet.pageNotice()), ::testing::Contains(desktop_->openedURLs.back()));
  QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
  waitForIdle(model);
}

// Runs two sign-ins from one sheet and holds back the desktop's report for each. The first one's
// report is let out while the second is waiting, and must change nothing; the second one's own
// report must then change the words.
TEST_F(PlatformAuthSheetTest, OnlyTheRunningSignInsReportShowsTheNoBrowserNotice) {
  AppModel& model = openModel();
  desktop_->openFailure = "no web browser could be started";
  // The desktop tells its failures when the test says, as a desktop may tell them late.
  desktop_->holdFailures = true;
  PlatformAuthSheet& sheet = open(MusicPlatform::spotify);
  QTest::keyClicks(sheet.spotifyClientID(), "spotify-client");
  confirm(sheet);
  ASSERT_TRUE(waitUntil([&] { return desktop_->heldFailures.size() == 1; }));
  QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
  // Both sign-ins listen on the same port, so the first has to end before the second starts.
  ASSERT_TRUE(waitUntil([&] { return !sheet.working(); }));

  sheet.open();
  // Nothing is typed this time: the first sign-in stored the client id before it began to wait, so
  // the reopened form has it and the button is on.
  confirm(sheet);
  ASSERT_TRUE(waitUntil([&] { return desktop_->heldFailures.size() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return sheet.pageNotice() != nullptr; }));
  // This report belongs to the sign-in that was closed. The notice now shown is the second one's,
  // so its words must stay as they are.
  desktop_->heldFailures.at(0)();
  EXPECT_EQ(noticeWords(sheet), kBrowserShouldOpen) << "the closed sign-in's late report showed";
  desktop_->heldFailures.at(1)();
  EXPECT_EQ(noticeWords(sheet), kNoBrowser);
  ASSERT_NE(sheet.pageNotice(), nullptr);
  EXPECT_THAT(shownTexts(*sheet.pageNotice()), ::testing::Contains(desktop_->openedURLs.back()));
  // The two addresses differ, so finding the last one in the notice can't be explained by a
  // leftover from the first sign-in.
  EXPECT_NE(desktop_->openedURLs.front(), desktop_->openedURLs.back());

  // The notice goes with the sheet: shown again, the sheet starts afresh.
  QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !sheet.working(); }));
  sheet.open();
  EXPECT_EQ(sheet.pageNotice(), nullptr);
  QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
  waitForIdle(model);
}

TEST_F(PlatformAuthSheetTest, SwitchingTheYouTubeMusicModeKeepsWhatWasTypedForEither) {
  PlatformAuthSheet& sheet = open(MusicPlatform::youtubeMusic);
  QTest::keyClicks(sheet.ytCookie(), "SAPISID=typed");
  retype(sheet.ytAuthUser(), "2");
  QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::oauth), Qt::LeftButton);
  EXPECT_EQ(sheet.ytMode(), YouTubeAuthMode::oauth);
  EXPECT_FALSE(sheet.ytCookie()->isVisible());
  EXPECT_EQ(shownText(sheet.primaryButton()->text()), "Sign In with Google");
  // The button goes by the fields of the chosen mode: the typed cookie doesn't count here, and the
  // client id is still empty.
  EXPECT_FALSE(sheet.primaryButton()->isEnabled());
  QTest::keyClicks(sheet.ytClientID(), "google-id");
  QTest::keyClicks(sheet.ytClientSecret(), "google-secret");
  EXPECT_TRUE(sheet.primaryButton()->isEnabled());

  QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::webSession), Qt::LeftButton);
  EXPECT_EQ(shownText(sheet.primaryButton()->text()), "Save Session");
  EXPECT_TRUE(sheet.primaryButton()->isEnabled());
  QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::oauth), Qt::LeftButton);
  EXPECT_EQ(sheet.ytCookie()->text(), "SAPISID=typed");
  EXPECT_EQ(sheet.ytAuthUser()->text(), "2");
  EXPECT_EQ(sheet.ytClientID()->text(), "google-id");
  EXPECT_EQ(sheet.ytClientSecret()->text(), "google-secret");
  // Nothing is stored before the primary button.
  EXPECT_EQ(model().storedYouTubeClientSecret(), "");
  EXPECT_FALSE(keychain().get("youtube.websession"));
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).youtubeClientID, "");
}

// An error belongs to the way of signing in that gave it: choosing the other one clears it.
TEST_F(PlatformAuthSheetTest, AYouTubeMusicErrorGoesWhenTheOtherModeIsChosen) {
  PlatformAuthSheet& sheet = open(MusicPlatform::youtubeMusic);
  QTest::keyClicks(sheet.ytCookie(), "not a cookie");
  confirm(sheet);
  ASSERT_TRUE(waitUntil([&] { return !sheet.working(); }));
  ASSERT_NE(shownError(sheet), "") << "the session that cannot be saved says why";
  QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::oauth), Qt::LeftButton);
  EXPECT_EQ(shownError(sheet), "");
  // Going back must not bring the old message up again, although the text that caused it is still
  // in the field.
  QTest::mouseClick(sheet.modeButton(YouTubeAuthMode::webSession), Qt::LeftButton);
  EXPECT_EQ(shownError(sheet), "");
  EXPECT_EQ(sheet.ytCookie()->text(), "not a cookie");
}

TEST_F(PlatformAuthSheetTest, ClearSavedCloudAPITokensShowsOnlyWhileTokensAreStoredAndClearsThem) {
  AppModel& model = openModel();
  PlatformAuthSheet& none = open(MusicPlatform::appleMusic);
  // On this form the button exists even with no tokens stored, so the test asks whether it is
  // visible and not whether it is null.
  EXPECT_FALSE(none.clearTokensButton()->isVisible());
  QTest::mouseClick(none.closeButton(), Qt::LeftButton);

  model.saveAppleMusicWebAPI("stored-dev", "stored-user", "fr");
  waitForIdle(model);
  PlatformAuthSheet& sheet = open(MusicPlatform::appleMusic);
  ASSERT_TRUE(sheet.clearTokensButton()->isVisible());
  // The typed tokens play no part.
  QTest::keyClicks(sheet.appleDevToken(), "typed-dev");
  QTest::keyClicks(sheet.appleUserToken(), "typed-user");
  QTest::mouseClick(sheet.clearTokensButton(), Qt::LeftButton);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_FALSE(model.hasAppleMusicWebAPICredentials());
  EXPECT_FALSE(keychain().get("applemusic.api"));
  EXPECT_FALSE(saved(MusicPlatform::appleMusic).appleMusicUseWebAPI);
  // Clearing takes away the tokens and the use of the web API, but keeps the storefront that was
  // saved with them.
  EXPECT_EQ(saved(MusicPlatform::appleMusic).appleMusicStorefront, "fr");
  EXPECT_EQ(model.status(), "Cleared Apple Music Web API tokens");

  EXPECT_FALSE(open(MusicPlatform::appleMusic).clearTokensButton()->isVisible());
}

TEST_F(PlatformAuthSheetTest, ConnectDeezerIsATaskThatShowsItsFailureAndClosesOnSuccess) {
  AppModel& model = openModel();
  PlatformAuthSheet& sheet = open(MusicPlatform::deezer);
  QTest::keyClicks(sheet.deezerAccessToken(), "deezer-token");
  // The token is one the fake service knows, so the failure comes from the keychain and not from
  // the account lookup.
  keychain_->failAddsWith(kKeychainNotAvailable);
  keychain_->failUpdatesWith(kKeychainNotAvailable);
  confirm(sheet);
  ASSERT_TRUE(waitUntil([&] { return !sheet.working(); }));
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_NE(shownError(sheet), "");
  EXPECT_FALSE(sheet.spinner()->isVisible());
  EXPECT_TRUE(sheet.primaryButton()->isEnabled());
  EXPECT_EQ(sheet.deezerAccessToken()->text(), "deezer-token");

  // Setting the success status turns the failures off. The token is still in the field, so the
  // second attempt needs no typing.
  keychain_->failAddsWith(kKeychainSuccess);
  keychain_->failUpdatesWith(kKeychainSuccess);
  confirm(sheet);
  EXPECT_EQ(shownError(sheet), "");
  EXPECT_TRUE(sheet.working());
  EXPECT_TRUE(sheet.spinner()->isVisible());
  EXPECT_FALSE(sheet.primaryButton()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  waitForIdle(model);
  EXPECT_EQ(model.status(), "Connected Deezer (Test User)");
  expectNowhereInWorkspace("deezer-token");
}

TEST_F(PlatformAuthSheetTest, AfterAFailedSaveTheTypedSecretShowsOnlyInItsOwnMaskedField) {
  AppModel& model = openModel();
  struct Case {
    MusicPlatform platform;
    QLineEdit* (PlatformAuthSheet::*secretField)() const;
    QString secret;
    std::function<void(PlatformAuthSheet&)> fillTheRest;
    // True where the keychain has to refuse the save. The YouTube Music case needs no refusal: its
    // cookie has no SAPISID, so the save fails with the keychain working.
    bool keyringRefuses;
  };
  const std::vector<Case> cases = {
      {MusicPlatform::tidal, &PlatformAuthSheet::tidalAccessToken, "tidal-typed-secret",
       [](PlatformAuthSheet& s) { QTest::keyClicks(s.tidalClientID(), "tidal-client"); }, true},
      {MusicPlatform::qobuz, &PlatformAuthSheet::qobuzAuthToken, "qobuz-typed-secret",
       [](PlatformAuthSheet& s) { QTest::keyClicks(s.qobuzAppID(), "qobuz-app"); }, true},
      {MusicPlatform::appleMusic, &PlatformAuthSheet::appleUserToken, "apple-typed-secret",
       [](PlatformAuthSheet& s) { QTest::keyClicks(s.appleDevToken(), "dev"); }, true},
      {MusicPlatform::youtubeMusic, &PlatformAuthSheet::ytCookie, "SID=cookie-typed-secret", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(displayName(c.platform));
    // Set anew for each case, so the refusal from the cases before is lifted for the one that must
    // fail without it.
    const KeychainStatus refusal = c.keyringRefuses ? kKeychainNotAvailable : kKeychainSuccess;
    keychain_->failAddsWith(refusal);
    keychain_->failUpdatesWith(refusal);
    PlatformAuthSheet& sheet = open(c.platform);
    QLineEdit* own = (sheet.*c.secretField)();
    QTest::keyClicks(own, c.secret);
    // Empty for YouTube Music, where the cookie alone turns the button on, and calling an empty
    // std::function would throw. The other cases fill a second field; Apple Music and Qobuz can't
    // save without it.
    if (c.fillTheRest) c.fillTheRest(sheet);
    QTest::keyClick(own, Qt::Key_Return);
    ASSERT_TRUE(sheet.isVisible());
    EXPECT_NE(shownError(sheet), "");
    EXPECT_EQ(own->text(), c.secret);
    EXPECT_EQ(own->echoMode(), QLineEdit::Password);
    EXPECT_THAT(placesHolding(sheet, c.secret, own), ::testing::IsEmpty());
    EXPECT_EQ(QString::fromStdString(model.status()).indexOf(c.secret), -1);
    // The secret must stay out of the model's texts as well as the sheet's, because they can be
    // shown outside this form. With no error set, an empty string is searched and nothing is
    // found.
    EXPECT_EQ(QString::fromStdString(model.error().value_or("")).indexOf(c.secret), -1);
  }
  keychain_->failAddsWith(kKeychainSuccess);
  keychain_->failUpdatesWith(kKeychainSuccess);
}

TEST_F(PlatformAuthSheetTest, ReturnFiresOnlyAnEnabledPrimaryButtonAndEscapeCloses) {
  AppModel& model = openModel();
  PlatformAuthSheet& sheet = open(MusicPlatform::qobuz);
  QTest::keyClicks(sheet.qobuzAppID(), "qobuz-app");
  // The token is still missing, so the button is off. Return must neither close the sheet nor show
  // an error, and the typed app id must not be saved.
  QTest::keyClick(sheet.qobuzAppID(), Qt::Key_Return);
  EXPECT_TRUE(sheet.isVisible()) << "no token yet";
  EXPECT_EQ(shownError(sheet), "");
  EXPECT_EQ(saved(MusicPlatform::qobuz).qobuzAppID, "");
  QTest::keyClicks(sheet.qobuzAuthToken(), "qobuz-token");
  QTest::keyClick(sheet.qobuzAuthToken(), Qt::Key_Return);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(saved(MusicPlatform::qobuz).qobuzAppID, "qobuz-app");
  EXPECT_EQ(model.status(), "Saved Qobuz credentials in the system keyring");

  // Escape is "Close": nothing typed is stored.
  PlatformAuthSheet& deezer = open(MusicPlatform::deezer);
  QTest::keyClicks(deezer.deezerAccessToken(), "deezer-token");
  // The key goes to the field and not to the sheet, so this also shows that a focused field lets
  // Escape through to the dialog.
  QTest::keyClick(deezer.deezerAccessToken(), Qt::Key_Escape);
  EXPECT_FALSE(deezer.isVisible());
  EXPECT_EQ(deezer.result(), QDialog::Rejected);
  waitForIdle(model);
  EXPECT_FALSE(keychain().get(DeezerConnector::kKeychainAccount));
  EXPECT_FALSE(model.connectionStates().at(MusicPlatform::deezer).isConnected());
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
