/*
 * Drives the conflict sheet through the Demo window: each test puts conflicts into the model, lets
 * the posted updates run and then works the sheet by menu actions, mouse clicks and keys. Results
 * are read from both sides, the sheet's marks, choices and buttons as well as the model's error,
 * status and conflicts. The helpers look the sheet up anew on each call, so they follow whatever
 * is presented at that moment. After a change of the conflicts `settle` has to run before the
 * sheet is inspected.
 */
#include "app/sheets/conflicts/conflict_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/inline_error.h"
#include "app/views/named_colors.h"
#include "app/views/sheet_header.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/demo_window_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Choices = std::map<std::string, std::string>;

// The sheet as the Demo window presents it for the conflicts the test puts into the model.
class ConflictSheetTest : public test::DemoWindowTest {
 protected:
  // Lets the presentations catch up with the values set so far.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
  // Throws instead of asserting, because gtest's fatal assertions work only in functions that
  // return void and this one returns a reference. The exception fails the test that called it.
  ConflictSheet& sheet() {
    auto* shown = qobject_cast<ConflictSheet*>(presentations().current());
    if (shown == nullptr || !shown->isVisible()) throw std::runtime_error("the conflict sheet is not shown");
    return *shown;
  }
  // The order counts: the presentations act on new conflicts through posted events, so without
  // `settle` the lookup would find no sheet yet.
  ConflictSheet& show(std::vector<MergeConflict> conflicts) {
    model().setConflicts(std::move(conflicts));
    settle();
    return sheet();
  }
  std::vector<std::string> menuItems() {
    std::vector<std::string> items;
    for (QAction* action : sheet().chooseForAllMenu().actions())
      items.push_back(action->text().toStdString());
    return items;
  }
  // Triggers the action itself, which runs the same handler as a pick by the user. A missing label
  // fails the test but returns only from this helper.
  void chooseForAll(const std::string& label) {
    for (QAction* action : sheet().chooseForAllMenu().actions()) {
      if (action->text().toStdString() == label) {
        action->trigger();
        return;
      }
    }
    FAIL() << "no menu item " << label;
  }
  void clickRow(const std::string& conflictID, const std::string& optionID) {
    ConflictOptionRow* row = sheet().optionRow(conflictID, optionID);
    ASSERT_NE(row, nullptr) << conflictID << " / " << optionID;
    QTest::mouseClick(row, Qt::LeftButton);
  }
  // The option each conflict shows as chosen ("" for none), by conflict id.
  Choices marked() {
    // Built from the model's conflicts and dereferences each row, so every listed option must have
    // one: call `settle` after changing the conflicts. An entry that stays "" means that no row of
    // that conflict is marked.
    Choices shown;
    for (const MergeConflict& conflict : model().conflicts()) {
      shown[conflict.id] = "";
      for (const ConflictOption& option : conflict.options) {
        if (sheet().optionRow(conflict.id, option.id)->chosen()) shown[conflict.id] = option.id;
      }
    }
    return shown;
  }

  // The summary follows from the label, so "Spotify" gives "Spotify keeps it". The `platform`
  // field stays unset, which is enough for the sheet because it goes by the id.
  static ConflictOption option(const std::string& id, const std::string& label, bool deletion = false) {
    return ConflictOption{
        .id = id, .sourceLabel = label, .summary = label + " keeps it", .isDeletion = deletion};
  }
  static MergeConflict conflict(const std::string& id, std::vector<ConflictOption> options) {
    return MergeConflict{.id = id,
                         .trackID = std::nullopt,
                         .playlistID = std::nullopt,
                         .title = "Song " + id,
                         .reason = "Favorite differs",
                         .options = std::move(options)};
  }
  // Three conflicts: Deezer and Spotify offered by two, the working library and Tidal by one each.
  static std::vector<MergeConflict> threeConflicts() {
    return {conflict("fav::a", {option("deezer", "Deezer"), option("spotify", "Spotify")}),
            conflict("fav::b", {option("local", "Mervane Library"), option("spotify", "Spotify")}),
            conflict("del::c", {option("tidal", "Tidal"), option("deezer", "Deezer", true)})};
  }
};

// Checks the fixed texts and sizes with a single conflict, then replaces the list twice to see the
// title follow the count from 1 to 3 to 2.
TEST_F(ConflictSheetTest, TitleCountsTheConflictsAndEachSectionListsItsOptions) {
  ConflictSheet& one =
      show({conflict("fav::a", {option("spotify", "Spotify"), option("deezer", "Deezer", true)})});
  EXPECT_EQ(one.width(), 580);
  EXPECT_EQ(one.header().titleLabel()->text(), QStringLiteral("Resolve 1 Conflict"));
  EXPECT_EQ(
      one.header().subtitleLabel()->text(),
      QStringLiteral("Multiple music services disagree on these items. Choose which version to keep, or set "
                     "a Master library in Connections."));
  EXPECT_EQ(one.conflictList().height(), 320);
  auto* header = one.conflictList().widget()->findChild<QLabel*>(QStringLiteral("sectionHeader"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), QStringLiteral("Song fav::a · Favorite differs"));
  ConflictOptionRow* kept = one.optionRow("fav::a", "spotify");
  ConflictOptionRow* deleted = one.optionRow("fav::a", "deezer");
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(kept->sourceLabel().text(), QStringLiteral("Spotify"));
  EXPECT_EQ(kept->summaryLabel().text(), QStringLiteral("Spotify keeps it"));
  // The colour each summary is drawn in.
  const auto drawn = [](const QLabel& label) { return label.palette().color(label.foregroundRole()); };
  EXPECT_EQ(drawn(deleted->summaryLabel()), NamedColors::red());
  EXPECT_EQ(drawn(kept->summaryLabel()), kept->summaryLabel().palette().color(QPalette::PlaceholderText));
  EXPECT_NE(drawn(kept->summaryLabel()), NamedColors::red());
  EXPECT_FALSE(kept->chosen());
  EXPECT_FALSE(one.importButton().isEnabled());

  model().setConflicts(threeConflicts());
  settle();
  EXPECT_EQ(sheet().header().titleLabel()->text(), QStringLiteral("Resolve 3 Conflicts"));
  model().setConflicts({threeConflicts()[0], threeConflicts()[1]});
  settle();
  EXPECT_EQ(sheet().header().titleLabel()->text(), QStringLiteral("Resolve 2 Conflicts"));
}

// The first list names Deezer and Spotify twice each and in mixed order, yet the menu has each
// once and Spotify ahead of Tidal and Deezer.
TEST_F(ConflictSheetTest, ChooseForAllOffersTheLibraryThenEachOfferedPlatformOnceInPlatformOrder) {
  show(threeConflicts());
  EXPECT_THAT(menuItems(), ElementsAre("Mervane Library", "Spotify", "Tidal", "Deezer"));

  // No conflict offers the working library or Tidal here; an option's platform field plays no part.
  ConflictOption labelled = option("spotify", "Spotify");
  // The id says Spotify and the field says Qobuz; the menu expected below has Spotify and no
  // Qobuz.
  labelled.platform = MusicPlatform::qobuz;
  model().setConflicts(
      {conflict("fav::x", {option("youtubeMusic", "YouTube Music"), labelled}),
       conflict("fav::y", {option("appleMusic", "Apple Music"), option("spotify", "Spotify")})});
  settle();
  EXPECT_THAT(menuItems(), ElementsAre("Mervane Library", "Apple Music", "Spotify", "YouTube Music"));
  // The library entry is in the menu even when no conflict offers it. Picking it then must store
  // nothing, or Import would count conflicts as answered with an option they do not have.
  chooseForAll("Mervane Library");
  EXPECT_THAT(sheet().choices(), IsEmpty());
  EXPECT_FALSE(sheet().importButton().isEnabled());
}

// Starts from three open conflicts and follows the marks step by step: Spotify answers two, Deezer
// changes the first and answers the last, and single rows then override. Import must open exactly
// when the third answer is in.
TEST_F(ConflictSheetTest, ChoicesByMenuAndByRowGateImport) {
  show(threeConflicts());
  chooseForAll("Spotify");
  EXPECT_EQ(marked(), (Choices{{"fav::a", "spotify"}, {"fav::b", "spotify"}, {"del::c", ""}}));
  EXPECT_FALSE(sheet().importButton().isEnabled()) << "one conflict is still open";

  // A source only one conflict offers changes that one; a row then overrides its own conflict only.
  chooseForAll("Deezer");
  EXPECT_EQ(marked(), (Choices{{"fav::a", "deezer"}, {"fav::b", "spotify"}, {"del::c", "deezer"}}));
  EXPECT_TRUE(sheet().importButton().isEnabled());
  clickRow("fav::a", "spotify");
  clickRow("del::c", "tidal");
  EXPECT_EQ(marked(), (Choices{{"fav::a", "spotify"}, {"fav::b", "spotify"}, {"del::c", "tidal"}}));
  // `marked` reads the rows and `choices` the stored answers; comparing both with the same map
  // shows that they have not drifted apart.
  EXPECT_EQ(sheet().choices(), (Choices{{"fav::a", "spotify"}, {"fav::b", "spotify"}, {"del::c", "tidal"}}));

  // Clicking the chosen row keeps it chosen.
  clickRow("del::c", "tidal");
  EXPECT_TRUE(sheet().optionRow("del::c", "tidal")->chosen());

  struct Blocker {
    const char* name;
    std::function<void(bool)> set;
  };
  // Each blocker is switched on alone with all conflicts answered, so it is the only thing that
  // can hold Import back, and it is switched off again before the next one.
  const std::vector<Blocker> blockers = {
      {"busy", [this](bool on) { test::AppModelTestPeer::setBusyDepth(model(), on ? 1 : 0); }},
      {"syncing", [this](bool on) { model().setIsSyncing(on); }},
  };
  for (const Blocker& blocker : blockers) {
    SCOPED_TRACE(blocker.name);
    blocker.set(true);
    EXPECT_FALSE(sheet().importButton().isEnabled());
    // Return normally runs Import. While it is blocked the key must do nothing, which shows in the
    // three conflicts still being there, and choosing stays possible meanwhile.
    QTest::keyClick(&sheet(), Qt::Key_Return);
    EXPECT_EQ(model().conflicts().size(), 3u);
    EXPECT_TRUE(sheet().chooseForAllButton().isEnabled());
    blocker.set(false);
    EXPECT_TRUE(sheet().importButton().isEnabled());
  }
}

// Answers two of three conflicts, then swaps the list for one that keeps "fav::b" and adds
// "fav::d". The kept answer must show on the newly built row, and only the new conflict may hold
// Import back.
TEST_F(ConflictSheetTest, ChoicesOutliveAReplacedListAndTheRemainingOnesCount) {
  show(threeConflicts());
  clickRow("fav::a", "deezer");
  clickRow("fav::b", "local");
  // As after an import that left conflicts: one of the earlier ids is gone, one is new.
  model().setConflicts({threeConflicts()[1], conflict("fav::d", {option("qobuz", "Qobuz")})});
  settle();
  EXPECT_EQ(marked(), (Choices{{"fav::b", "local"}, {"fav::d", ""}}));
  EXPECT_FALSE(sheet().importButton().isEnabled());
  clickRow("fav::d", "qobuz");
  EXPECT_TRUE(sheet().importButton().isEnabled());
  EXPECT_EQ(sheet().choices(), (Choices{{"fav::a", "deezer"}, {"fav::b", "local"}, {"fav::d", "qobuz"}}))
      << "the answer for the conflict no longer listed still goes with the next import";
}

// The close request must leave everything as it was; Escape must then clear the error, the held
// import, the conflicts and the removal warning.
TEST_F(ConflictSheetTest, EscapeRunsTheCancelStepsAndTheCloseButtonIsIgnored) {
  // Taken before anything is held, so that the comparison at the end shows that cancelling wrote
  // no revision and left the library unchanged.
  const std::string head = model().state().revisionHead.value_or("");
  const MusicLibrary library = model().state().library;
  test::AppModelTestPeer::setPendingImport(model(), PendingImport{});
  model().setPendingRemovalWarning("This import removes 3 songs.");
  ConflictSheet& shown = show(threeConflicts());
  // Set while the sheet is already open, so the message has to arrive through the model's error
  // signal and not through the constructor.
  model().setError("2 conflict(s) still require a choice.");
  ASSERT_NE(shown.inlineError(), nullptr);
  EXPECT_EQ(shown.inlineError()->messageLabel()->text(),
            QStringLiteral("2 conflict(s) still require a choice."));

  // The pointer turns null if the sheet is deleted, so after the close request the test can tell a
  // surviving sheet from a destroyed one without touching freed memory.
  QPointer<ConflictSheet> open = &shown;
  shown.close();
  settle();
  ASSERT_FALSE(open.isNull());
  EXPECT_TRUE(open->isVisible());
  EXPECT_EQ(model().conflicts().size(), 3u);

  QTest::keyClick(open, Qt::Key_Escape);
  settle();
  EXPECT_EQ(model().error(), std::nullopt);
  EXPECT_FALSE(test::AppModelTestPeer::holdsImport(model()));
  EXPECT_THAT(model().conflicts(), IsEmpty());
  EXPECT_EQ(model().pendingRemovalWarning(), std::nullopt);
  EXPECT_EQ(model().status(), "Import cancelled");
  EXPECT_EQ(model().state().revisionHead.value_or(""), head);
  EXPECT_EQ(model().state().library, library);
  EXPECT_EQ(presentations().currentKind(), std::nullopt);
}

// Return imports only because the row click before it answered the sole conflict. The checks right
// after it see the model still busy, with the error already cleared from the sheet; the ones after
// the wait see the finished import.
TEST_F(ConflictSheetTest, ImportClearsTheErrorAndHandsEveryChoiceToTheModel) {
  test::AppModelTestPeer::setPendingImport(model(), PendingImport{});
  show({conflict("fav::a", {option("local", "Mervane Library"), option("spotify", "Spotify")})});
  model().setError("Earlier failure");
  clickRow("fav::a", "spotify");
  QTest::keyClick(&sheet(), Qt::Key_Return);
  EXPECT_EQ(model().error(), std::nullopt);
  EXPECT_EQ(model().status(), "Applying conflict resolutions…");
  EXPECT_FALSE(sheet().importButton().isEnabled()) << "the re-merge keeps the model busy";
  EXPECT_EQ(sheet().inlineError(), nullptr);
  // The sheet does not close itself; it goes once the model's conflicts are gone.
  ASSERT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
  // The model being idle does not mean that the presentations have caught up; their posted update
  // has to run before the sheet counts as gone.
  settle();
  EXPECT_THAT(model().conflicts(), IsEmpty());
  EXPECT_EQ(presentations().currentKind(), std::nullopt);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
