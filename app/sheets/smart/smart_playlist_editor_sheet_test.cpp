/*
 * Drives the smart playlist editor inside the Demo window: the tests open it through the
 * navigator, work its widgets with keys, clicks and pasted text, and check the rules, the count
 * line and the playlists the model holds. Counts are queued, so a test calls `settle` after its
 * changes before it reads the new count, while rows and buttons can be read at once. The songs
 * come from `librarySong`, whose values follow from the song's number, so each expected count can
 * be worked out by hand.
 */
#include "app/sheets/smart/smart_playlist_editor_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/plain_text.h"
#include "app/views/sheet_header.h"
#include "core/model/unicode_text.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/wheel_turns.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> itemsOf(const QComboBox& picker) {
  std::vector<std::string> items;
  for (int i = 0; i < picker.count(); ++i)
    items.push_back(picker.itemText(i).toStdString());
  return items;
}

// The values stay at the type's defaults; `textRule` and `numberRule` fill in the one their field
// reads.
SmartPlaylistRule rule(const std::string& id, SmartRuleField field) {
  SmartPlaylistRule made;
  made.id = id;
  made.field = field;
  return made;
}

SmartPlaylistRule textRule(const std::string& id, SmartRuleField field, const std::string& text) {
  SmartPlaylistRule made = rule(id, field);
  made.textValue = text;
  return made;
}

SmartPlaylistRule numberRule(const std::string& id, SmartRuleField field, std::int64_t value) {
  SmartPlaylistRule made = rule(id, field);
  made.intValue = value;
  return made;
}

SmartPlaylist smartPlaylist(const std::string& id, const std::string& name, bool matchAll,
                            std::vector<SmartPlaylistRule> rules) {
  SmartPlaylist made;
  made.id = id;
  made.name = name;
  made.matchAll = matchAll;
  made.rules = std::move(rules);
  return made;
}

// A library song: a year of 2000 + i % 20, a genre of "Jazz" for every tenth song ("Pop" otherwise) and
// a favourite mark on song 0 alone.
Track librarySong(int i) {
  Track song;
  song.id = "song-" + std::to_string(i);
  song.title = "Song " + std::to_string(i);
  song.artist = "Artist " + std::to_string(i % 7);
  song.album = "Album " + std::to_string(i / 10);
  song.durationMs = 180000;
  song.year = 2000 + i % 20;
  song.genre = i % 10 == 0 ? "Jazz" : "Pop";
  song.inLibrary = true;
  song.isFavorite = i == 0;
  return song;
}

// The editor as the Demo window presents it for the requests the test makes.
class SmartEditorTest : public test::DemoWindowTest {
 protected:
  // Lets the presentations and the sheet's count catch up with the changes made so far.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

  // Opens the sheet by way of a navigator request rather than building it directly, so the
  // presentation code is exercised too. The reference holds until the sheet is closed and deleted.
  SmartPlaylistEditorSheet& open(std::optional<SmartPlaylist> playlist) {
    ui().setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(std::move(playlist)));
    auto* shown = presented<SmartPlaylistEditorSheet>([] { return true; });
    // Throws because a fatal gtest assertion needs a function that returns void, and this one has
    // to return a sheet.
    if (shown == nullptr) throw std::runtime_error("the smart playlist editor did not show");
    return *shown;
  }
  // Null when nothing or another kind of sheet is presented, and also for an editor that is
  // already hidden but not yet replaced.
  SmartPlaylistEditorSheet* current() {
    auto* shown = qobject_cast<SmartPlaylistEditorSheet*>(presentations().current());
    return shown != nullptr && shown->isVisible() ? shown : nullptr;
  }

  // Replaces the working library by `count` songs (see librarySong).
  void useLibraryOf(int count) {
    MusicLibrary library;
    for (int i = 0; i < count; ++i)
      library.tracks.push_back(librarySong(i));
    commitLibrary(std::move(library));
  }
  // Stores the smart playlists as the workspace state.
  void store(std::vector<SmartPlaylist> playlists) {
    // Works on a copy of the whole state, so everything but the smart playlists is put back as it
    // was.
    AppState state = model().state();
    state.smartPlaylists = std::move(playlists);
    model().setState(std::move(state));
  }

  static std::string countText(const SmartPlaylistEditorSheet& sheet) {
    return sheet.countLabel().text().toStdString();
  }
  static std::vector<std::string> fields(const SmartPlaylistEditorSheet& sheet) {
    std::vector<std::string> shown;
    for (const SmartRuleRow* row : sheet.ruleRows())
      shown.push_back(row->fieldPicker().currentText().toStdString());
    return shown;
  }
  static void chooseField(SmartRuleRow& row, SmartRuleField field) {
    // On a picker that is not editable, a text that matches no item leaves the choice alone; the
    // assertion below catches that. As a fatal assertion in a helper it ends this function, not
    // the calling test.
    row.fieldPicker().setCurrentText(qText(displayName(field)));
    ASSERT_EQ(row.rule().field, field);
  }
  // Types the text over the field's text, key by key.
  static void retype(QLineEdit& field, const QString& text) {
    field.selectAll();
    // The field is empty for a moment here. A number field cannot read that as a number and keeps
    // its value until the first digit arrives.
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClicks(&field, text);
  }
  // Puts the text in place of the field's text in one edit, as pasting does.
  static void paste(QLineEdit& field, const QString& text) {
    field.selectAll();
    // `insert` replaces the selection, so the field goes from the old text to the new one without
    // standing empty or half typed in between.
    field.insert(text);
  }
};

TEST_F(SmartEditorTest, ANewPlaylistStartsWithAMissingFromSpotifyRuleAndNeedsANameToSave) {
  // Taken before the sheet opens, to show below that Return on a disabled save button stored
  // nothing.
  const std::vector<SmartPlaylist> before = model().state().smartPlaylists;
  SmartPlaylistEditorSheet& sheet = open(std::nullopt);
  EXPECT_EQ(sheet.width(), 580);
  EXPECT_EQ(sheet.header().titleLabel()->text(), QStringLiteral("New Smart Playlist"));
  EXPECT_EQ(
      sheet.header().subtitleLabel()->text(),
      QStringLiteral("Automatically filters your library by genre, year, service availability, duration, "
                     "favorites, or unmatched status."));
  EXPECT_EQ(sheet.ruleList().height(), 220);
  EXPECT_EQ(sheet.nameField().text(), QString());
  EXPECT_EQ(sheet.nameField().placeholderText(), QStringLiteral("Smart playlist name"));
  // `focusWidget` names the child that has the focus or would get it, so this holds whether or not
  // the window is active.
  EXPECT_EQ(sheet.focusWidget(), &sheet.nameField());
  EXPECT_THAT(itemsOf(sheet.matchPicker()), ElementsAre("Match All Rules", "Match Any Rule"));
  EXPECT_EQ(sheet.matchPicker().currentText(), QStringLiteral("Match All Rules"));

  ASSERT_EQ(sheet.ruleRows().size(), 1u);
  const SmartRuleRow& row = *sheet.ruleRows()[0];
  EXPECT_THAT(itemsOf(row.fieldPicker()),
              ElementsAre("Genre contains", "Artist contains", "Album contains", "Year is at least",
                          "Year is at most", "Duration at least (sec)", "Duration at most (sec)",
                          "Available on service", "Missing from service", "Favorite status",
                          "Unmatched in last sync"));
  EXPECT_EQ(row.fieldPicker().currentText(), QStringLiteral("Missing from service"));
  EXPECT_EQ(&row.valueEditor(), &row.servicePicker());
  EXPECT_TRUE(row.servicePicker().isVisible());
  EXPECT_FALSE(row.textField().isVisible() || row.numberField().isVisible() || row.statePicker().isVisible());
  EXPECT_THAT(itemsOf(row.servicePicker()),
              ElementsAre("Apple Music", "Spotify", "YouTube Music", "Tidal", "Qobuz", "Deezer"));
  EXPECT_EQ(row.servicePicker().currentText(), QStringLiteral("Spotify"));
  // A UUID in text form: 32 hexadecimal digits and 4 hyphens. The next check shows that its
  // letters are lower case.
  EXPECT_EQ(row.rule().id.size(), 36u);
  EXPECT_EQ(row.rule().id, lowercased(row.rule().id));
  EXPECT_EQ(row.rule().textValue, "");
  EXPECT_EQ(row.rule().intValue, 0);
  EXPECT_TRUE(row.rule().boolValue);
  EXPECT_FALSE(row.removeButton().isEnabled());

  // Return fires only an enabled save button: nothing is stored and the sheet stays.
  EXPECT_FALSE(sheet.saveButton().isEnabled());
  // Three spaces make a text that is not empty but trims to nothing, so the button has to stay
  // disabled; the "x" typed later makes the trimmed name "x".
  QTest::keyClicks(&sheet.nameField(), QStringLiteral("   "));
  EXPECT_FALSE(sheet.saveButton().isEnabled());
  QTest::keyClick(&sheet.nameField(), Qt::Key_Return);
  settle();
  EXPECT_EQ(current(), &sheet);
  EXPECT_EQ(model().state().smartPlaylists, before);
  QTest::keyClicks(&sheet.nameField(), QStringLiteral("x"));
  EXPECT_TRUE(sheet.saveButton().isEnabled());
}

TEST_F(SmartEditorTest, AStoredPlaylistOpensAsStoredAndOneWithoutRulesGetsAGenreRuleMatchingEverySong) {
  useLibraryOf(30);
  // The rule says "jazz" and the songs say "Jazz", so the count below also shows that case is
  // ignored. The spaces around the name have to appear in the field as stored.
  const SmartPlaylist stored = smartPlaylist(
      "s1", "  Late Jazz ", false,
      {textRule("r1", SmartRuleField::genre, "jazz"), numberRule("r2", SmartRuleField::yearMin, 2018)});
  SmartPlaylistEditorSheet& sheet = open(stored);
  EXPECT_EQ(sheet.header().titleLabel()->text(), QStringLiteral("Edit Smart Playlist"));
  EXPECT_EQ(sheet.nameField().text(), QStringLiteral("  Late Jazz "));
  EXPECT_EQ(sheet.matchPicker().currentText(), QStringLiteral("Match Any Rule"));
  EXPECT_THAT(fields(sheet), ElementsAre("Genre contains", "Year is at least"));
  EXPECT_EQ(sheet.ruleRows()[0]->textField().text(), QStringLiteral("jazz"));
  EXPECT_EQ(sheet.ruleRows()[0]->textField().placeholderText(), QStringLiteral("Text"));
  EXPECT_EQ(sheet.ruleRows()[1]->numberField().text(), QStringLiteral("2018"));
  EXPECT_EQ(sheet.ruleRows()[1]->numberField().placeholderText(), QStringLiteral("Year"));
  EXPECT_EQ(sheet.rules(), stored.rules);
  // Songs 0, 10 and 20 are Jazz; 18, 19 (and 38, 39, ...) are 2018 or later: any of them.
  EXPECT_EQ(countText(sheet), "Matches 5 song(s)");
  EXPECT_TRUE(sheet.saveButton().isEnabled());
  // Closes the first editor, so that the next `open` presents a sheet of its own.
  QTest::keyClick(&sheet, Qt::Key_Escape);
  settle();

  SmartPlaylistEditorSheet& empty = open(smartPlaylist("s2", "Nothing Yet", true, {}));
  ASSERT_EQ(empty.ruleRows().size(), 1u);
  const SmartRuleRow& row = *empty.ruleRows()[0];
  EXPECT_EQ(row.fieldPicker().currentText(), QStringLiteral("Genre contains"));
  EXPECT_EQ(&row.valueEditor(), &row.textField());
  EXPECT_EQ(row.textField().text(), QString());
  EXPECT_EQ(row.rule().platformValue, MusicPlatform::spotify);
  EXPECT_FALSE(row.removeButton().isEnabled());
  // The genre rule that was filled in has an empty text, which every one of the 30 songs contains.
  EXPECT_EQ(countText(empty), "Matches 30 song(s)");
}

TEST_F(SmartEditorTest, RemoveTakesEveryRuleWithTheRowsIdAndIsDisabledBelowTwoRules) {
  // The first and third rules share an id and the one between them has its own. Removing the third
  // must therefore take the first along and leave just "other".
  SmartPlaylistEditorSheet& sheet = open(
      smartPlaylist("s1", "Twice", true,
                    {rule("same", SmartRuleField::isFavorite), textRule("other", SmartRuleField::album, "A"),
                     textRule("same", SmartRuleField::artist, "B")}));
  ASSERT_EQ(sheet.ruleRows().size(), 3u);
  for (const SmartRuleRow* row : sheet.ruleRows())
    EXPECT_TRUE(row->removeButton().isEnabled());
  sheet.ruleRows()[2]->removeButton().click();
  EXPECT_THAT(fields(sheet), ElementsAre("Album contains"));
  EXPECT_FALSE(sheet.ruleRows()[0]->removeButton().isEnabled());

  // Back to two rows, so the older row's remove button has to come on again. No `settle` is
  // needed, because rows and buttons change within the click.
  sheet.addRuleButton().click();
  EXPECT_THAT(fields(sheet), ElementsAre("Album contains", "Genre contains"));
  EXPECT_TRUE(sheet.ruleRows()[0]->removeButton().isEnabled());
  sheet.ruleRows()[0]->removeButton().click();
  EXPECT_THAT(fields(sheet), ElementsAre("Genre contains"));
  EXPECT_FALSE(sheet.ruleRows()[0]->removeButton().isEnabled());
  EXPECT_TRUE(sheet.saveButton().isEnabled());
}

TEST_F(SmartEditorTest, AddRuleKeepsTheCountUnderAllAndSelectsEverySongUnderAny) {
  // More than a thousand songs, so the count line also has to show its grouping comma.
  useLibraryOf(1234);
  SmartPlaylistEditorSheet& sheet = open(std::nullopt);
  // The reference stays good while rows are added: the row is a widget of its own, and the vector
  // holds only a pointer to it.
  SmartRuleRow& row = *sheet.ruleRows()[0];
  // A rule made by the sheet starts with its state at yes, so this selects the favourites, which
  // is song 0 alone.
  chooseField(row, SmartRuleField::isFavorite);
  settle();
  EXPECT_EQ(countText(sheet), "Matches 1 song(s)");

  // The new genre rule is empty and matches every song. Under "Match All Rules" the one favourite
  // remains, while under "Match Any Rule" the same two rules select all 1,234.
  sheet.addRuleButton().click();
  settle();
  const SmartRuleRow& added = *sheet.ruleRows()[1];
  EXPECT_EQ(added.fieldPicker().currentText(), QStringLiteral("Genre contains"));
  EXPECT_EQ(added.rule().textValue, "");
  EXPECT_NE(added.rule().id, row.rule().id);
  EXPECT_EQ(countText(sheet), "Matches 1 song(s)");

  sheet.matchPicker().setCurrentText(QStringLiteral("Match Any Rule"));
  settle();
  EXPECT_EQ(countText(sheet), "Matches 1,234 song(s)");

  // "No" selects the 1,233 songs that are not favourites and "Blues" selects none, as the genres
  // are Jazz and Pop. Any of the two gives 1,233 + 0, both together give 0.
  row.statePicker().setCurrentText(QStringLiteral("No"));
  QTest::keyClicks(&sheet.ruleRows()[1]->textField(), QStringLiteral("Blues"));
  settle();
  EXPECT_EQ(countText(sheet), "Matches 1,233 song(s)");
  sheet.matchPicker().setCurrentText(QStringLiteral("Match All Rules"));
  settle();
  EXPECT_EQ(countText(sheet), "Matches 0 song(s)");
}

// The count follows the rules, the match mode, the library and the unmatched songs, once per turn of the
// event loop; the name cannot change it and does not make it run.
TEST_F(SmartEditorTest, TheCountRunsOncePerTurnForWhatCanChangeItAndNotForTheName) {
  useLibraryOf(40);
  SmartPlaylistEditorSheet& sheet =
      open(smartPlaylist("s1", "Jazz", true, {rule("r1", SmartRuleField::unmatched)}));
  EXPECT_EQ(countText(sheet), "Matches 0 song(s)");
  // Counts are compared with this start, as opening the sheet has already evaluated at least once.
  const int start = sheet.countEvaluations();

  QTest::keyClicks(&sheet.nameField(), QStringLiteral(" and more"));
  settle();
  EXPECT_EQ(sheet.countEvaluations(), start);

  // Several changes in one turn: one count, of all of them.
  SmartRuleRow& row = *sheet.ruleRows()[0];
  // Of the 40 songs 0, 10, 20 and 30 are Jazz, and "jaz" is enough to find them. The empty rule
  // added below narrows nothing, so the count is 4.
  chooseField(row, SmartRuleField::genre);
  QTest::keyClicks(&row.textField(), QStringLiteral("jaz"));
  sheet.addRuleButton().click();
  // Still the old number: the changes have queued a count, and it runs only when `settle` delivers
  // it.
  EXPECT_EQ(sheet.countEvaluations(), start);
  settle();
  EXPECT_EQ(sheet.countEvaluations(), start + 1);
  EXPECT_EQ(countText(sheet), "Matches 4 song(s)");

  // Checked without a `settle`: once the new library is in place, the count must have run exactly
  // once more. Songs 0, 10, 20, 30, 40 and 50 are the six.
  useLibraryOf(60);
  EXPECT_EQ(sheet.countEvaluations(), start + 2);
  EXPECT_EQ(countText(sheet), "Matches 6 song(s)");

  chooseField(row, SmartRuleField::unmatched);
  settle();
  EXPECT_EQ(countText(sheet), "Matches 0 song(s)");
  UnmatchedTrackReport report;
  report.platform = MusicPlatform::tidal;
  // Names a song of the library, so the unmatched rule goes from 0 to 1. With the change of field
  // before it, that makes two more counts, from `start + 2` to `start + 4`.
  report.trackID = "song-3";
  model().setUnmatchedReports({report});
  settle();
  EXPECT_EQ(countText(sheet), "Matches 1 song(s)");
  EXPECT_EQ(sheet.countEvaluations(), start + 4);
}

// A rule keeps all of its values whatever its field; each field shows the editor of the value it reads.
TEST_F(SmartEditorTest, ChangingARulesFieldKeepsItsValues) {
  // Each of the four values differs from what a new rule gets, so a value that was reset on a
  // change of field would show up.
  SmartPlaylistRule stored = numberRule("r1", SmartRuleField::yearMin, 1999);
  stored.textValue = "Soul";
  stored.boolValue = false;
  stored.platformValue = MusicPlatform::deezer;
  SmartPlaylistEditorSheet& sheet = open(smartPlaylist("s1", "Kept", true, {stored}));
  SmartRuleRow& row = *sheet.ruleRows()[0];
  struct Case {
    SmartRuleField field;
    QWidget* editor;
    QString shown;
    QString placeholder;
  };
  // The order visits number, text, service and state twice and returns to the first field, so each
  // value is looked at again after the other editors have been shown.
  const Case cases[] = {
      {SmartRuleField::durationMinSeconds, &row.numberField(), QStringLiteral("1999"),
       QStringLiteral("Seconds")},
      {SmartRuleField::genre, &row.textField(), QStringLiteral("Soul"), QStringLiteral("Text")},
      {SmartRuleField::missingOn, &row.servicePicker(), QStringLiteral("Deezer"), QString()},
      {SmartRuleField::unmatched, &row.statePicker(), QStringLiteral("No"), QString()},
      {SmartRuleField::yearMax, &row.numberField(), QStringLiteral("1999"), QStringLiteral("Year")},
      {SmartRuleField::album, &row.textField(), QStringLiteral("Soul"), QStringLiteral("Text")},
      {SmartRuleField::presentOn, &row.servicePicker(), QStringLiteral("Deezer"), QString()},
      {SmartRuleField::isFavorite, &row.statePicker(), QStringLiteral("No"), QString()},
      {SmartRuleField::yearMin, &row.numberField(), QStringLiteral("1999"), QStringLiteral("Year")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(displayName(c.field)));
    chooseField(row, c.field);
    ASSERT_EQ(&row.valueEditor(), c.editor);
    // `valueEditor` alone would not reveal a second editor left on screen, so all four are
    // counted.
    int visibleEditors = 0;
    for (QWidget* editor :
         {static_cast<QWidget*>(&row.textField()), static_cast<QWidget*>(&row.numberField()),
          static_cast<QWidget*>(&row.servicePicker()), static_cast<QWidget*>(&row.statePicker())})
      visibleEditors += editor->isVisible() ? 1 : 0;
    EXPECT_EQ(visibleEditors, 1);
    EXPECT_TRUE(c.editor->isVisible());
    // Both the text field and the number field are line edits. Where this cast gives null the
    // editor is a combo box, which has a current text and no placeholder to compare.
    if (auto* line = qobject_cast<QLineEdit*>(c.editor)) {
      EXPECT_EQ(line->text(), c.shown);
      EXPECT_EQ(line->placeholderText(), c.placeholder);
    } else {
      EXPECT_EQ(qobject_cast<QComboBox*>(c.editor)->currentText(), c.shown);
    }
    // Compares the whole rule, so the field is the one thing allowed to differ from what was
    // stored.
    SmartPlaylistRule expected = stored;
    expected.field = c.field;
    EXPECT_EQ(row.rule(), expected);
  }
}

TEST_F(SmartEditorTest, NumberFieldsKeepTheLastNumberTheirTextStoodFor) {
  SmartPlaylistEditorSheet& sheet =
      open(smartPlaylist("s1", "Numbers", true, {numberRule("r1", SmartRuleField::yearMin, 2010)}));
  IntegerField& field = sheet.ruleRows()[0]->numberField();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    QString typed;
    // The value after the edit; the text stays as typed exactly when it is a number.
    std::int64_t value;
    bool number;
  };
  // The cases run in order on one field, and each starts from the value the case before it left:
  // "abc" keeps the 9999999999 of the line above. The number one past the largest is refused
  // rather than wrapped round, and the smallest is read with its separators.
  const Case cases[] = {
      {QStringLiteral("1985"), 1985, true},
      {QStringLiteral("9,999,999,999"), 9999999999, true},
      {QStringLiteral("abc"), 9999999999, false},
      {QStringLiteral(""), 9999999999, false},
      {QStringLiteral("-42"), -42, true},
      {QStringLiteral("12.5"), -42, false},
      {QStringLiteral("9223372036854775807"), kMax, true},
      {QStringLiteral("9223372036854775808"), kMax, false},
      {QStringLiteral("-9,223,372,036,854,775,808"), kMin, true},
      {QStringLiteral("0"), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // Pasted in one edit, because typing would pass through shorter numbers: "12.5" entered key by
    // key would first be read as 12, and the field would keep that instead of -42.
    paste(field, c.typed);
    EXPECT_EQ(field.value(), c.value);
    EXPECT_EQ(sheet.ruleRows()[0]->rule().intValue, c.value);
    EXPECT_EQ(field.text(), c.typed);
    // Ending the edit shows the value kept when the text stood for none.
    Q_EMIT field.editingFinished();
    // "9,999,999,999" keeps its commas because it reads as a number, while "abc" gives way to
    // 9999999999, written without any.
    EXPECT_EQ(field.text(), c.number ? c.typed : IntegerField::format(c.value));
  }

  // In the user's locale: German groups with dots and marks decimals with a comma.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(IntegerField::parse(QStringLiteral("9.999.999.999")), 9999999999);
  EXPECT_EQ(IntegerField::parse(QStringLiteral("12,5")), std::nullopt);
  EXPECT_EQ(IntegerField::format(-1234567), QStringLiteral("-1234567"));
  // The default locale belongs to the whole process, so it is put back for later tests, which type
  // numbers grouped with commas. The checks in between are `EXPECT`s, which do not return early
  // and skip this line.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(SmartEditorTest, SaveStoresTheTrimmedNameUnderTheSameIdWithTheRulesAsEdited) {
  // A second playlist stands in front, so the checks below also show that saving replaces "s1" in
  // its place and does not append another.
  store({smartPlaylist("s0", "Before", true, {}),
         smartPlaylist("s1", "Old Name", true, {textRule("r1", SmartRuleField::genre, "rock")})});
  SmartPlaylistEditorSheet& sheet = open(model().smartPlaylist("s1"));
  // Typed texts are kept in their composed form: "e" and a combining acute accent become "é".
  paste(sheet.nameField(), QString::fromUtf8(" \t Cafe\u0301 Nights  "));
  // The spaces around this text have to survive the save; trimming applies to the name alone.
  paste(sheet.ruleRows()[0]->textField(), QString::fromUtf8("  soule\u0301 "));
  sheet.addRuleButton().click();
  SmartRuleRow& added = *sheet.ruleRows()[1];
  chooseField(added, SmartRuleField::yearMin);
  retype(added.numberField(), QStringLiteral("9,999,999,999"));
  EXPECT_EQ(added.numberField().text(), QStringLiteral("9,999,999,999"));
  sheet.matchPicker().setCurrentText(QStringLiteral("Match Any Rule"));
  // Closing may delete the sheet. The pointer turns null in that case, so it can still be asked
  // afterwards, unlike the reference.
  QPointer<SmartPlaylistEditorSheet> shown = &sheet;
  sheet.saveButton().click();
  settle();

  EXPECT_TRUE(shown.isNull() || !shown->isVisible());
  EXPECT_FALSE(ui().smartPlaylistEditor().has_value());
  ASSERT_EQ(model().state().smartPlaylists.size(), 2u);
  // A copy, so it does not depend on the state that the second save further down changes.
  const SmartPlaylist saved = model().state().smartPlaylists[1];
  EXPECT_EQ(saved.id, "s1");
  EXPECT_EQ(saved.name, "Caf\u00e9 Nights");
  EXPECT_FALSE(saved.matchAll);
  ASSERT_EQ(saved.rules.size(), 2u);
  EXPECT_EQ(saved.rules[0], textRule("r1", SmartRuleField::genre, "  soul\u00e9 "));
  EXPECT_EQ(saved.rules[1].field, SmartRuleField::yearMin);
  EXPECT_EQ(saved.rules[1].intValue, 9999999999);

  // A new one gets a fresh id of its own and is added; Return saves it.
  SmartPlaylistEditorSheet& fresh = open(std::nullopt);
  QTest::keyClicks(&fresh.nameField(), QStringLiteral("Fresh"));
  // Return in the name field has to reach the confirming button, which is enabled by now since the
  // name is filled in and the first rule is there.
  QTest::keyClick(&fresh.nameField(), Qt::Key_Return);
  settle();
  ASSERT_EQ(model().state().smartPlaylists.size(), 3u);
  const SmartPlaylist created = model().state().smartPlaylists[2];
  EXPECT_EQ(created.id.size(), 36u);
  EXPECT_EQ(created.id, lowercased(created.id));
  // "draft" is the placeholder id a new playlist has while it is edited and must not be stored.
  EXPECT_NE(created.id, "draft");
  EXPECT_EQ(created.name, "Fresh");
  ASSERT_EQ(created.rules.size(), 1u);
  EXPECT_EQ(created.rules[0].field, SmartRuleField::missingOn);
  EXPECT_EQ(created.rules[0].platformValue, MusicPlatform::spotify);
}

TEST_F(SmartEditorTest, CancelAndEscapeLeaveTheStoredPlaylistAsItWas) {
  const SmartPlaylist stored =
      smartPlaylist("s1", "Kept", true, {textRule("r1", SmartRuleField::artist, "Nina")});
  store({stored});
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    SmartPlaylistEditorSheet& sheet = open(stored);
    // Changes the name, a rule's text and the number of rules, so a leak of any of these into the
    // stored playlist would fail the comparison below. The Escape round also starts from what the
    // Cancel round left.
    retype(sheet.nameField(), QStringLiteral("Changed"));
    retype(sheet.ruleRows()[0]->textField(), QStringLiteral("Other"));
    sheet.addRuleButton().click();
    if (escape) {
      QTest::keyClick(&sheet, Qt::Key_Escape);
    } else {
      sheet.cancelButton().click();
    }
    settle();
    EXPECT_EQ(current(), nullptr);
    EXPECT_FALSE(ui().smartPlaylistEditor().has_value());
    EXPECT_THAT(model().state().smartPlaylists, ElementsAre(stored));
  }
}

// A wheel turned over the editor on a short screen passes its drop-downs by: none without the focus changes
// its choice or a rule, and the rule list (for Match, the sheet's content) scrolls on under each; the one
// given the focus steps.
TEST_F(SmartEditorTest, AnUnfocusedPickerLetsTheWheelScrollAndAFocusedOneSteps) {
  SmartPlaylistRule spotify = rule("r1", SmartRuleField::missingOn);
  spotify.platformValue = MusicPlatform::spotify;
  SmartPlaylistRule tidal = rule("r2", SmartRuleField::presentOn);
  tidal.platformValue = MusicPlatform::tidal;
  SmartPlaylistRule favourite = rule("r3", SmartRuleField::isFavorite);
  favourite.boolValue = true;
  // Eight rules are more than the fixed height of the list can show, which gives it something to
  // scroll.
  const SmartPlaylist stored = smartPlaylist(
      "s1", "Many", false,
      {spotify, tidal, favourite, rule("r4", SmartRuleField::unmatched),
       textRule("r5", SmartRuleField::genre, "Jazz"), numberRule("r6", SmartRuleField::yearMin, 2001),
       textRule("r7", SmartRuleField::artist, "Nina"), rule("r8", SmartRuleField::unmatched)});
  store({stored});
  SmartPlaylistEditorSheet& sheet = open(stored);
  // A screen area this low makes the sheet's content scroll as well, which the match picker,
  // standing outside the rule list, needs.
  sheet.setScreenArea(QRect(0, 0, 1280, 360));
  // A widget has the focus only in the active window, so the `hasFocus` checks below depend on
  // this.
  activate(sheet);
  settle();
  QScrollArea& list = sheet.ruleList();
  QScrollArea& content = sheet.contentScroller();
  // Both areas must have room to scroll, or the demand below that each turn scrolls could not be
  // met.
  ASSERT_GT(list.verticalScrollBar()->maximum(), 0);
  ASSERT_GT(content.verticalScrollBar()->maximum(), 0);
  const SmartPlaylist draft = sheet.draft();

  std::vector<std::pair<QComboBox*, QScrollArea*>> pickers = {{&sheet.matchPicker(), &content}};
  for (const SmartRuleRow* row : sheet.ruleRows()) {
    for (QComboBox* picker : {&row->fieldPicker(), &row->servicePicker(), &row->statePicker()}) {
      // A row holds a picker for services and one for states whatever its field, so those its
      // field does not use are passed over. `isVisibleTo` asks about hiding, so rows scrolled out
      // of view still count.
      if (picker->isVisibleTo(&sheet)) pickers.emplace_back(picker, &list);
    }
  }
  // Match, a field for each rule, and a value for each of the five rules of a service or a state.
  ASSERT_EQ(pickers.size(), 1 + stored.rules.size() + 5);
  // There are 14 pickers: 1 for the match mode, 8 fields and 5 values. Each must keep its index
  // and stay without the focus while its scroller moves.
  for (const auto& [picker, scroller] : pickers) {
    SCOPED_TRACE(picker->accessibleName().toStdString() + " " + picker->currentText().toStdString());
    const test::PickerTurn turn = test::turnWheelOver(*picker, *scroller);
    EXPECT_EQ(turn.indexAfter, turn.indexBefore);
    EXPECT_GT(turn.scrolled, 0);
    EXPECT_FALSE(picker->hasFocus());
  }
  settle();
  // Compares the whole draft, which would also show a rule changed by a picker other than the one
  // under the wheel.
  EXPECT_EQ(sheet.draft(), draft);

  // Tab to the first rule's service, and the wheel steps it to the next service.
  QComboBox& service = sheet.ruleRows()[0]->servicePicker();
  service.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(service.hasFocus());
  test::turnWheel(service, -1);
  // The picker lists the services in the order of `kAllMusicPlatforms`, so its index gives the
  // platform the rule should now hold.
  EXPECT_EQ(sheet.rules()[0].platformValue,
            kAllMusicPlatforms[static_cast<std::size_t>(service.currentIndex())]);
  EXPECT_NE(sheet.rules()[0].platformValue, MusicPlatform::spotify);
  // The step changed the rule in the sheet, and without a save the model still holds the playlist
  // as stored.
  EXPECT_THAT(model().state().smartPlaylists, ElementsAre(stored));
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
