// The pages a new user meets first, on a computer without the Music app: the connections page, the Apple
// Music sheet and the setup guide say what is true here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/navigation/navigator/navigator.h"
#include "app/sheets/connections/connections_view.h"
#include "app/sheets/setup/setup_view.h"
#include "app/sheets/sign_in/platform_auth_sheet.h"
#include "app/views/page_form.h"
#include "app/views/status_mark.h"
#include "core/connectors/keychain_accounts.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kNoMusicApp = "The Music app is not available on this computer";

// Every text a user can see in the widget: labels, buttons, fields and their placeholders, picker options.
std::vector<std::string> visibleTexts(const QWidget& root) {
  std::vector<std::string> texts;
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(root.window())) continue;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) texts.push_back(label->text().toStdString());
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
      texts.push_back(test::shownText(button->text()));
    if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
      texts.push_back(field->text().toStdString());
      texts.push_back(field->placeholderText().toStdString());
    }
    if (const auto* picker = qobject_cast<const QComboBox*>(widget)) {
      for (int i = 0; i < picker->count(); ++i)
        texts.push_back(picker->itemText(i).toStdString());
    }
    if (!widget->toolTip().isEmpty()) texts.push_back(widget->toolTip().toStdString());
  }
  return texts;
}

// Words that are false on this computer: another system's Music app, its settings, or a setup it needs none
// of.
void expectTrueHere(const std::vector<std::string>& texts) {
  for (const char* word : {"macOS", "Mac ", "Mac)", "System Settings", "zero setup"})
    EXPECT_THAT(texts, Not(Contains(HasSubstr(word)))) << word;
}

class WithoutMusicAppTest : public test::AppModelTest {
 protected:
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::AppModelTest::TearDown();
  }

  // A model on a new workspace whose Apple Music connector is the program's own on a computer without the
  // Music app; the other services answer through scripted connectors.
  AppModel& openNew() {
    AppModel& model = makeModel(withoutMusicApp(options()));
    model.bootstrap();
    waitForIdle(model);
    return model;
  }

  Navigator ui_;
};

TEST_F(WithoutMusicAppTest, TheFirstPagesSayWhatIsTrueOnThisComputer) {
  AppModel& model = openNew();
  ASSERT_FALSE(model.musicAppAvailable());
  ASSERT_EQ(model.state().masterPlatform, std::nullopt);

  ConnectionsView connections(model, ui_);
  connections.resize(900, 760);
  connections.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&connections));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  const std::vector<std::string> page = visibleTexts(connections);
  expectTrueHere(page);
  EXPECT_EQ(connections.section(MusicPlatform::appleMusic).status->text().toStdString(), kNoMusicApp);
  EXPECT_THAT(connections.section(MusicPlatform::appleMusic).box->footerLabel()->text().toStdString(),
              AllOf(HasSubstr(kNoMusicApp), HasSubstr("catalog search")));
  EXPECT_EQ(connections.masterPicker()->currentText().toStdString(), "None (Manual Conflicts)");

  PlatformAuthSheet sheet(MusicPlatform::appleMusic, model);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  const std::vector<std::string> sheetTexts = visibleTexts(sheet);
  expectTrueHere(sheetTexts);
  EXPECT_THAT(sheetTexts, Contains(HasSubstr(kNoMusicApp)));

  SetupView setup(model, ui_);
  setup.resize(900, 760);
  setup.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
  expectTrueHere(visibleTexts(setup));
  EXPECT_THAT(setup.step(1).detail->text().toStdString(), HasSubstr(kNoMusicApp));

  // Apple Music cannot be the Master: its library cannot be read. The refusal says why, and both pickers
  // spring back.
  const std::string refused =
      "Apple Music cannot be the Master here: the Music app is not available on this computer, so its "
      "library "
      "cannot be read. Choose another service as the Master.";
  ASSERT_TRUE(connections.section(MusicPlatform::appleMusic).makeMaster->isVisible());
  connections.section(MusicPlatform::appleMusic).makeMaster->click();
  EXPECT_EQ(model.state().masterPlatform, std::nullopt);
  EXPECT_EQ(model.error(), refused);
  EXPECT_EQ(connections.masterPicker()->currentText().toStdString(), "None (Manual Conflicts)");
  model.setError(std::nullopt);
  QComboBox& picker = *connections.masterPicker();
  picker.setCurrentIndex(picker.findText(QStringLiteral("Apple Music")));
  Q_EMIT picker.activated(picker.currentIndex());
  EXPECT_EQ(model.state().masterPlatform, std::nullopt);
  EXPECT_EQ(model.error(), refused);
  EXPECT_EQ(picker.currentText().toStdString(), "None (Manual Conflicts)");
  model.setError(std::nullopt);
  // Another service is taken.
  connections.section(MusicPlatform::spotify).makeMaster->click();
  EXPECT_EQ(model.state().masterPlatform, MusicPlatform::spotify);

  // Saved Cloud API tokens serve the catalogue alone: Apple Music still does not read as connected.
  keychain().set(R"({"developerToken":"dev","musicUserToken":"user"})", kAppleMusicAPIKeychainAccount);
  model.updateAppleMusicWebAPI(true, "us");
  model.refreshConnectionStates();
  waitForIdle(model);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  EXPECT_FALSE(model.connectionStates().at(MusicPlatform::appleMusic).isConnected());
  EXPECT_EQ(connections.section(MusicPlatform::appleMusic).status->text().toStdString(),
            "Cloud API tokens saved; the Music app is not available on this computer");
  expectTrueHere(visibleTexts(connections));
}

TEST_F(WithoutMusicAppTest, WhereTheMusicAppExistsTheTextsStayAsTheyWere) {
  // The fixture's scripted connectors stand for a computer with the Music app.
  AppModel& model = makeModel();
  model.bootstrap();
  waitForIdle(model);
  ASSERT_TRUE(model.musicAppAvailable());
  EXPECT_EQ(model.state().masterPlatform, MusicPlatform::appleMusic);
  EXPECT_THAT(ConnectionsView::footer(MusicPlatform::appleMusic).toStdString(),
              HasSubstr("Reads your Mac Music library directly with zero setup"));
  PlatformAuthSheet sheet(MusicPlatform::appleMusic, model);
  EXPECT_THAT(visibleTexts(sheet), Contains(HasSubstr("Local macOS Music.app reading")));
  SetupView setup(model, ui_);
  EXPECT_THAT(setup.step(1).detail->text().toStdString(),
              HasSubstr("Apple Music reads directly from Music.app on this computer with no setup."));
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
