// What the pages promise about backups and credentials is what the workspace does: a Demo workspace backs
// nothing up before it changes its simulated services and keeps no credentials, a workspace whose keyring is
// locked or not running cannot keep any, and a normal workspace with a keyring says what it always said.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "app/navigation/navigator/navigator.h"
#include "app/sheets/connections/connections_view.h"
#include "app/sheets/settings/settings_view.h"
#include "app/sheets/setup/setup_view.h"
#include "app/shell/presentations/confirmation_dialog.h"
#include "app/shell/presentations/presentations.h"
#include "app/views/library/duplicates_header.h"
#include "app/views/line_clamped_label.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Delivers the slot calls queued for the objects of this thread, so that updates following from a
// model or navigator change have run before a test reads the widgets. Events of other types, such
// as paints and deferred deletes, stay in the queue.
void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Every label and button text of the widget.
std::vector<std::string> texts(const QWidget& root) {
  // The search reaches descendants at any depth but leaves out the root itself.
  std::vector<std::string> found;
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) found.push_back(label->text().toStdString());
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
      found.push_back(test::shownText(button->text()));
  }
  return found;
}

// What one workspace's pages say about backups and credentials.
struct Shown {
  std::string credentials;
  std::string duplicatesHelp;
  // Stays empty, like removalButtons, when no confirmation dialog comes up.
  std::string removalMessage;
  std::vector<std::string> removalButtons;
  std::string backupStep;
  std::string backupButton;
  std::string settingsFooter;
  // Every text of them all, for words that must not appear.
  std::vector<std::string> all;
};

// Opens workspaces and reads their texts from the real widgets, so a test compares what a user
// would see rather than the constants behind it.
class DemoAndKeyringTexts : public test::AppModelTest {
 protected:
  void TearDown() override {
    // Deferred deletes run only when asked for by type here, as no event loop is running. Doing it
    // first lets widgets waiting for deletion go before the base fixture tears down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::AppModelTest::TearDown();
  }

  AppModel& open(bool demo) {
    AppModelOptions made = options(demo);
    // Demo gets a subdirectory of its own, so that a test can hold a normal and a Demo workspace
    // open side by side.
    if (demo) made.root = temporary_.path() / "Demo";
    AppModel& model = makeModel(std::move(made));
    model.bootstrap();
    waitForIdle(model);
    // An EXPECT rather than an ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
    settle();
    return model;
  }

  // Builds the pages anew for each call, so the texts come from the model's state at that moment.
  // The navigator is declared first and therefore outlives the pages and presentations that are
  // given it.
  Shown shown(AppModel& model) {
    Navigator ui;
    Shown seen;
    ConnectionsView connections(model, ui);
    seen.credentials = connections.credentialsLabel()->text().toStdString();
    DuplicatesHeader header(model, ui);
    // A line-clamped label may display a shortened text, so the full one is read.
    seen.duplicatesHelp = header.helpLabel()->fullText().toStdString();
    SetupView setup(model, ui);
    seen.backupStep = setup.step(3).detail->text().toStdString();
    seen.backupButton = test::shownText(setup.createBackupButton()->text());
    SettingsView settings(model);
    seen.settingsFooter = settings.privacyFooter()->text().toStdString();

    QWidget window;
    Presentations presentations(model, ui, window);
    // The flag asks for the dialog, and settle runs the calls this queued before the current
    // presentation is read.
    ui.setConfirmAppleMusicDeduplicate(true);
    settle();
    auto* dialog = qobject_cast<ConfirmationDialog*>(presentations.current());
    EXPECT_NE(dialog, nullptr);
    // Without a dialog the message and buttons stay empty, so the caller's comparisons fail too
    // instead of the test crashing on a null pointer.
    if (dialog != nullptr) {
      seen.removalMessage = dialog->message().toStdString();
      for (const QPushButton* button : dialog->buttons())
        seen.removalButtons.push_back(test::shownText(button->text()));
      for (const std::string& text : texts(*dialog))
        seen.all.push_back(text);
    }
    // The casts give the list one element type, which the compiler could not deduce from four
    // different page classes.
    for (const QWidget* page : {static_cast<QWidget*>(&connections), static_cast<QWidget*>(&header),
                                static_cast<QWidget*>(&setup), static_cast<QWidget*>(&settings)})
      for (const std::string& text : texts(*page))
        seen.all.push_back(text);
    // Added by hand because the search through the labels could miss words that the clamped label
    // cuts off.
    seen.all.push_back(seen.duplicatesHelp);
    seen.all.push_back(seen.removalMessage);
    // Withdraws the request and lets the dialog go while the window and presentations still exist;
    // the dialog pointer is not used after this.
    ui.setConfirmAppleMusicDeduplicate(false);
    settle();
    return seen;
  }
};

TEST_F(DemoAndKeyringTexts, EachPageSaysWhatTheWorkspaceDoesWithBackupsAndCredentials) {
  const std::string normalBackupStep =
      "Mervane snapshots every connected music library, playlist, and favorite list with SHA-256 checksums. "
      "You "
      "can roll back any platform to a backup at any time.";
  const std::string normalRemoval =
      "Mervane saves a SHA-256 verified backup first, transfers any favorite mark and playlist membership "
      "onto "
      "the kept copy in Music.app, then deletes the copies marked Remove from your Apple Music library.";
  const std::vector<std::string> normalButtons = {"Cancel", "Back Up & Remove from Apple Music"};
  const std::string stays =
      "Libraries, version history, match cache, and verified backups stay on this computer. ";
  // Shared by both Demo cases, since the state of the keyring must make no difference to what Demo
  // says.
  const Shown demoTexts{
      .credentials = "None needed: Demo services are simulated",
      .duplicatesHelp = DuplicatesHeader::kDemoHelp,
      .removalMessage =
          "Demo mode takes no backup first. The copies marked Remove leave the simulated Apple "
          "Music library and Mervane's working library, where any favorite mark and playlist "
          "membership moves onto the kept copy.",
      .removalButtons = {"Cancel", "Remove from Apple Music"},
      .backupStep =
          "Demo mode needs no backup before a sync, as its services are simulated, so this step "
          "starts done with no backup taken. Create Backup snapshots the simulated libraries with "
          "SHA-256 checksums all the same.",
      .backupButton = "Create Backup",
      .settingsFooter = stays + "Demo services are simulated and keep no credentials.",
      .all = {}};
  // Matching is by exact case and spelling, so these can stand beside Demo's true texts: "Back Up"
  // does not match "Create Backup", and "verified backup first" does not match "verified backups
  // stay on this computer".
  const std::vector<std::string> demoUntrue = {
      "system keyring", "verified backup first", "Back Up",
      "Music.app",      "Create Another Backup", "You can roll back any platform"};
  const struct {
    const char* workspace;
    bool demo;
    bool keyringLocked;
    // Its `all` list is left empty and is not compared; that list is used for the search for
    // untrue words.
    Shown expected;
    // Words that would promise what this workspace does not do.
    std::vector<std::string> untrue;
  } cases[] = {
      {"normal, keyring unlocked",
       false,
       false,
       {.credentials = "Stored in the system keyring",
        .duplicatesHelp = DuplicatesHeader::kHelp,
        .removalMessage = normalRemoval,
        .removalButtons = normalButtons,
        .backupStep = normalBackupStep,
        .backupButton = "Create Backup",
        .settingsFooter = stays + "OAuth tokens and session cookies are stored in the system keyring.",
        .all = {}},
       {"Demo", "Unavailable", "unavailable"}},
      {"normal, keyring locked or not running",
       false,
       true,
       {.credentials = "Unavailable: start or unlock a Secret Service keyring",
        .duplicatesHelp = DuplicatesHeader::kHelp,
        .removalMessage = normalRemoval,
        .removalButtons = normalButtons,
        .backupStep = normalBackupStep,
        .backupButton = "Create Backup",
        .settingsFooter = stays +
                          "OAuth tokens and session cookies are stored only in the system keyring, which is "
                          "unavailable: start or unlock a Secret Service keyring to sign in.",
        .all = {}},
       {"Stored in the system keyring", "are stored in the system keyring"}},
      {"Demo", true, false, demoTexts, demoUntrue},
      {"Demo, keyring locked or not running", true, true, demoTexts, demoUntrue},
  };
  // Both models are opened once and reused, so a case that follows another on the same model also
  // shows that the texts change with the keyring.
  AppModel& normal = open(false);
  AppModel& demo = open(true);
  // The Demo cases expect "Create Backup", which holds only while no backup has been taken, so the
  // starting state is settled before the loop.
  ASSERT_EQ(demo.backupState(), BackupState::demo);
  ASSERT_TRUE(demo.backups().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace);
    keychain_->setLocked(c.keyringLocked);
    AppModel& model = c.demo ? demo : normal;
    // The keyring is asked again with every pass of probes.
    model.refreshConnectionStates();
    // The probes must have finished, or the pages would be built from the previous case's keyring
    // state.
    waitForIdle(model);
    // Demo's services keep no credentials: its keyring is never asked.
    EXPECT_EQ(model.keyringUnavailable(), c.keyringLocked && !c.demo);
    const Shown seen = shown(model);
    EXPECT_EQ(seen.credentials, c.expected.credentials);
    EXPECT_EQ(seen.duplicatesHelp, c.expected.duplicatesHelp);
    EXPECT_EQ(seen.removalMessage, c.expected.removalMessage);
    EXPECT_EQ(seen.removalButtons, c.expected.removalButtons);
    EXPECT_EQ(seen.backupStep, c.expected.backupStep);
    EXPECT_EQ(seen.backupButton, c.expected.backupButton);
    EXPECT_EQ(seen.settingsFooter, c.expected.settingsFooter);
    // In the locked case the footer says "are stored only in the system keyring"; the word "only"
    // keeps it from matching the untrue "are stored in the system keyring".
    for (const std::string& word : c.untrue)
      EXPECT_THAT(seen.all, Not(Contains(HasSubstr(word)))) << word;
  }
  keychain_->setLocked(false);

  // A Demo model says "another" only once it has taken a backup; its step was done all along.
  demo.createBackup("Manual verified backup");
  waitForIdle(demo);
  // Fatal, because the button text checked next depends on this one backup.
  ASSERT_EQ(demo.backups().size(), 1u) << demo.error().value_or("");
  EXPECT_EQ(shown(demo).backupButton, "Create Another Backup");
}

// The Credentials row follows the keyring as the probes find it, on the page already shown.
TEST_F(DemoAndKeyringTexts, TheCredentialsRowFollowsTheKeyringFromProbeToProbe) {
  // Locked before the workspace opens, so that the first probes already find it so.
  keychain_->setLocked(true);
  AppModel& model = open(false);
  ASSERT_TRUE(model.keyringUnavailable());
  Navigator ui;
  ConnectionsView connections(model, ui);
  connections.resize(920, 760);
  // Shown at a real size so that the layout gives the row the geometry measured below.
  connections.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&connections));
  // Held across the unlocking, so the last check reads the same label and not one from a rebuilt
  // page.
  QLabel& row = *connections.credentialsLabel();
  EXPECT_EQ(row.text().toStdString(), "Unavailable: start or unlock a Secret Service keyring");
  // The whole text on one line inside the page.
  EXPECT_GE(row.width(), row.fontMetrics().horizontalAdvance(row.text()));
  // The row's right edge, in the page's coordinates, must not pass the page's own width.
  EXPECT_LE(row.mapTo(&connections, QPoint(row.width(), 0)).x(), connections.width());

  keychain_->setLocked(false);
  // Unlocking changes the keychain alone; the model learns of it from a new pass of probes, and
  // settle then delivers any queued update to the page.
  model.refreshConnectionStates();
  waitForIdle(model);
  settle();
  EXPECT_FALSE(model.keyringUnavailable());
  EXPECT_EQ(row.text().toStdString(), "Stored in the system keyring");
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
