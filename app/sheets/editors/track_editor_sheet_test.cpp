/*
 * Tests the year rules on their own, then the song editor, both as the demo window presents it and
 * as a sheet built directly. Tests that go through the window open the editor with ui().newTrack()
 * or ui().editTrack(), fetch it with sheet(), work its fields and look at the message, the buttons
 * or the model. Tests that build the sheet themselves collect each TrackEdit in a vector, which
 * shows exactly what the handler received. sheetShown() delivers waiting posted calls before it
 * answers.
 */
#include "app/sheets/editors/track_editor_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QUndoStack>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/inline_error.h"
#include "app/views/sheet_header.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::shownText;
using ::testing::ElementsAre;
using ::testing::Optional;

// The edit's values, for failure messages.
std::string described(const TrackEdit& edit) {
  // Unset optionals print as words, so an edit without an ISRC reads differently from one whose
  // ISRC is set but empty.
  return "{\"" + edit.title + "\", \"" + edit.artist + "\", \"" + edit.album + "\", \"" + edit.genre +
         "\", " + (edit.year ? std::to_string(*edit.year) : "no year") + ", " +
         (edit.isrc ? "\"" + *edit.isrc + "\"" : "no ISRC") + ", favourite " +
         (edit.isFavorite ? "yes" : "no") + "}";
}

// Has to match the text in TrackEditorSheet::revalidate() character for character, since the tests
// compare the whole message.
constexpr const char* kYearMessage = "Enter a 4-digit year between 1800 and 2100, or leave Year blank.";

// A text of that many characters in which a cut anywhere shows: the digits 0 to 9 over and over.
std::string longText(std::size_t length) {
  std::string text;
  text.reserve(length);
  // Each character is its position modulo 10, so a length of 12 gives 012345678901. All are ASCII,
  // which makes the byte count equal to the QString length that the size checks use.
  for (std::size_t i = 0; i < length; ++i)
    text.push_back(static_cast<char>('0' + i % 10));
  return text;
}

// The two functions are checked side by side, because no year and an invalid text are different
// answers: the blank texts give no year and still are not invalid.
TEST(TrackEditorYear, OnlyAWholeNumberFrom1800To2100IsAYearAndOnlyABlankTextIsNone) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> year;
    bool invalid;
  };
  // Each end of the range stands with its nearest neighbour outside, 1800 with 1799 and 2100 with
  // 2101. "-1900" is read in full and fails on the range, while the twenty-digit numbers fail
  // earlier, on overflow.
  const std::vector<Case> cases = {
      {" 1999 ", 1999, false},
      {"\t2013\n", 2013, false},
      {"1800", 1800, false},
      {"2100", 2100, false},
      {"+2000", 2000, false},
      {"", std::nullopt, false},
      {" \n ", std::nullopt, false},
      {"1799", std::nullopt, true},
      {"2101", std::nullopt, true},
      {"99x", std::nullopt, true},
      {"19.5", std::nullopt, true},
      {"19 99", std::nullopt, true},
      {"-1900", std::nullopt, true},
      {"+", std::nullopt, true},
      {"-", std::nullopt, true},
      {"+-2000", std::nullopt, true},
      {"++2000", std::nullopt, true},
      // Full-width digits are digits, yet not ASCII ones.
      {"２０００", std::nullopt, true},
      {"12345678901234567890", std::nullopt, true},
      {"-12345678901234567890", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(parsedYear(c.text), c.year);
    EXPECT_EQ(yearTextInvalid(c.text), c.invalid);
  }
}

// The song editor as the Demo window presents it.
class TrackEditorSheetTest : public test::DemoWindowTest {
 protected:
  // Lets the presentations catch up with the values set so far.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
  TrackEditorSheet& sheet() {
    auto* shown = presented<TrackEditorSheet>([] { return true; });
    // An ASSERT macro needs a function that returns void, so a missing sheet is reported by
    // throwing, which ends the calling test before a null pointer is used.
    if (shown == nullptr) throw std::runtime_error("the song editor is not shown");
    return *shown;
  }
  bool sheetShown() {
    // Without this, current() could still give the state from before the last key press.
    settle();
    // qobject_cast gives null for no sheet and for a sheet of another class, and the && then keeps
    // isVisible() from being called.
    return qobject_cast<TrackEditorSheet*>(presentations().current()) != nullptr &&
           presentations().current()->isVisible();
  }
  std::optional<std::string> yearMessage() {
    // No error widget and a hidden one both count as no message. The length message comes back
    // from here too, since the sheet sets both through setError().
    if (sheet().inlineError() == nullptr || !sheet().inlineError()->isVisible()) return std::nullopt;
    return sheet().inlineError()->messageLabel()->text().toStdString();
  }
  // Gives a reference into the model's data, so the tests copy the track before they change the
  // library.
  const Track& song(std::size_t i) { return *model().index().libraryTracks().at(i); }
  // Replaces the library's song of that id.
  void replaceSong(const Track& song) {
    // Changes a copy and commits it whole. An id that matches no track still commits, with the
    // tracks as they were.
    MusicLibrary library = model().state().library;
    for (Track& track : library.tracks) {
      if (track.id == song.id) track = song;
    }
    commitLibrary(std::move(library));
  }
};

TEST_F(TrackEditorSheetTest, ANewSongOpensWithEmptyLabelledFieldsAndTheCursorInTitle) {
  ui().newTrack();
  TrackEditorSheet& editor = sheet();
  EXPECT_EQ(editor.header().titleLabel()->text(), QStringLiteral("New Song"));
  EXPECT_EQ(editor.header().subtitleLabel(), nullptr);
  EXPECT_EQ(editor.width(), TrackEditorSheet::kWidth);
  // focusWidget() gives the child that would have the focus in its window, so the check does not
  // need the window to be active.
  EXPECT_EQ(editor.focusWidget(), &editor.titleField());

  struct Row {
    const char* label;
    QWidget* control;
    const char* prompt;
  };
  const std::vector<Row> rows = {
      {"Title", &editor.titleField(), "Song title"},
      {"Artist", &editor.artistField(), "Artist name"},
      {"Album", &editor.albumField(), "Optional"},
      {"Genre", &editor.genreField(), "Optional"},
      {"Year", &editor.yearField(), "e.g. 2013"},
      {"ISRC", &editor.isrcField(), "Optional (e.g. XZQ4R2301857)"},
      {"Favorite", &editor.favoriteBox(), "Mark as Favorite / Liked Song"},
  };
  std::vector<std::string> labels;
  for (QLabel* label : editor.findChildren<QLabel*>()) {
    // Keeps the labels that are tied to a control and drops others such as the heading.
    // ElementsAre below then checks their order as well.
    if (label->buddy() != nullptr) labels.push_back(label->text().toStdString());
  }
  EXPECT_THAT(labels, ElementsAre("Title", "Artist", "Album", "Genre", "Year", "ISRC", "Favorite"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.control->accessibleName().toStdString(), row.prompt);
    // The cast gives null for the check box, which has neither a placeholder nor an editable text
    // to compare.
    if (auto* field = qobject_cast<QLineEdit*>(row.control)) {
      EXPECT_EQ(field->placeholderText().toStdString(), row.prompt);
      EXPECT_EQ(field->text(), QString());
    }
  }
  EXPECT_FALSE(editor.favoriteBox().isChecked());
  EXPECT_EQ(editor.favoriteBox().text(), QString()) << "the box's label is hidden";
  EXPECT_EQ(yearMessage(), std::nullopt);
  EXPECT_EQ(shownText(editor.cancelButton().text()), "Cancel");
  EXPECT_EQ(shownText(editor.saveButton().text()), "Save");
  EXPECT_TRUE(editor.cancelButton().isEnabled());
  // Title and artist are blank, which turns Save off without any message, as the check on
  // yearMessage() above shows.
  EXPECT_FALSE(editor.saveButton().isEnabled());
  EXPECT_LT(editor.cancelButton().x(), editor.saveButton().x());
}

TEST_F(TrackEditorSheetTest, EachShowLoadsTheSongAfreshAndPutsTheCursorInTitle) {
  // The first song lacks the optional values and the second has them. The second also has a title
  // with leading spaces and a lower-case ISRC, which shows that loading neither trims nor changes
  // case.
  Track noYear = song(0);
  noYear.year = std::nullopt;
  noYear.isrc = std::nullopt;
  noYear.isFavorite = false;
  Track full = song(1);
  full.title = "  Harbour Lights";
  full.year = 1987;
  full.isrc = "gbaye0601498";
  full.isFavorite = true;
  replaceSong(noYear);
  replaceSong(full);
  struct Case {
    const Track& song;
    const char* year;
    const char* isrc;
  };
  // Case refers to the tracks instead of copying them, which works because both outlive the loop.
  for (const Case& c : {Case{noYear, "", ""}, Case{full, "1987", "gbaye0601498"}}) {
    SCOPED_TRACE(c.song.id);
    ui().editTrack(c.song);
    TrackEditorSheet& editor = sheet();
    EXPECT_EQ(editor.header().titleLabel()->text(), QStringLiteral("Edit Song"));
    // Run after the first show and again after hide() and show(), so both are held to the same
    // values.
    const auto loaded = [&] {
      EXPECT_EQ(editor.titleField().text().toStdString(), c.song.title);
      EXPECT_EQ(editor.artistField().text().toStdString(), c.song.artist);
      EXPECT_EQ(editor.albumField().text().toStdString(), c.song.album);
      EXPECT_EQ(editor.genreField().text().toStdString(), c.song.genre);
      EXPECT_EQ(editor.yearField().text().toStdString(), c.year);
      EXPECT_EQ(editor.isrcField().text().toStdString(), c.isrc);
      EXPECT_EQ(editor.favoriteBox().isChecked(), c.song.isFavorite);
      EXPECT_EQ(editor.focusWidget(), &editor.titleField());
    };
    loaded();

    // What was typed goes when the sheet shows again.
    editor.artistField().setFocus();
    // Each change would be noticed if it stayed: the title differs, 12 is not a valid year, and
    // the box flips from whatever the song has.
    editor.titleField().setText(QStringLiteral("Typed"));
    editor.yearField().setText(QStringLiteral("12"));
    editor.favoriteBox().toggle();
    editor.hide();
    // A show() from code sends a show event that is not spontaneous, the kind on which the sheet
    // loads again.
    editor.show();
    loaded();
    // The message that the year 12 brought up has to go along with the text.
    EXPECT_EQ(yearMessage(), std::nullopt);

    QTest::keyClick(&editor.titleField(), Qt::Key_Escape);
    // The next round opens an editor of its own, so the test stops here if this one is still up.
    ASSERT_FALSE(sheetShown());
  }
}

TEST_F(TrackEditorSheetTest, SaveNeedsATitleAnArtistAndAYearThatIsBlankOrValid) {
  struct Case {
    const char* title;
    const char* artist;
    const char* year;
    bool enabled;
    bool yearError;
  };
  // Save and the message are separate results. A blank title or artist turns Save off silently; in
  // the last row title, artist and year are all wrong, and only the year is reported.
  const std::vector<Case> cases = {
      {"Night Drive", "Nova", "", true, false}, {"Night Drive", "Nova", " 1999 ", true, false},
      {"   ", "Nova", "", false, false},        {"Night Drive", "", "", false, false},
      {"Night Drive", " \t", "", false, false}, {"Night Drive", "Nova", "1799", false, true},
      {"   ", "", "2101", false, true},
  };
  ui().newTrack();
  TrackEditorSheet& editor = sheet();
  // One sheet serves all the rows, so each row sets all three fields. The states between the
  // setText() calls mix two rows and are not checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.artist + " / " + c.year);
    editor.titleField().setText(QString::fromUtf8(c.title));
    editor.artistField().setText(QString::fromUtf8(c.artist));
    editor.yearField().setText(QString::fromUtf8(c.year));
    EXPECT_EQ(editor.saveButton().isEnabled(), c.enabled);
    EXPECT_EQ(yearMessage(), c.yearError ? std::optional<std::string>(kYearMessage) : std::nullopt);
  }
}

TEST_F(TrackEditorSheetTest, TheYearMessageFollowsEveryKeystroke) {
  ui().newTrack();
  TrackEditorSheet& editor = sheet();
  // With title and artist filled in, Save depends on the year alone from here on.
  QTest::keyClicks(&editor.titleField(), QStringLiteral("Night Drive"));
  QTest::keyClicks(&editor.artistField(), QStringLiteral("Nova"));
  struct Step {
    Qt::Key key;
    const char* text;
    bool error;
  };
  // A year still being typed counts as an error, since 1, 19 and 199 are whole numbers below 1800.
  // Adding an X to 1999 and deleting it brings the message and takes it away, and the empty text
  // at the end is fine because the year is optional.
  const std::vector<Step> steps = {
      {Qt::Key_1, "1", true},           {Qt::Key_9, "19", true},         {Qt::Key_9, "199", true},
      {Qt::Key_9, "1999", false},       {Qt::Key_X, "1999x", true},      {Qt::Key_Backspace, "1999", false},
      {Qt::Key_Backspace, "199", true}, {Qt::Key_Backspace, "19", true}, {Qt::Key_Backspace, "1", true},
      {Qt::Key_Backspace, "", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    QTest::keyClick(&editor.yearField(), step.key);
    // Checked first, so that a key which never reached the field is not taken for a wrong message.
    ASSERT_EQ(editor.yearField().text().toStdString(), step.text);
    EXPECT_EQ(yearMessage(), step.error ? std::optional<std::string>(kYearMessage) : std::nullopt);
    EXPECT_EQ(editor.saveButton().isEnabled(), !step.error);
  }
}

TEST_F(TrackEditorSheetTest, SaveHandsTheTrimmedValuesOnAsTypedAndClosesWhateverTheHandlerDoes) {
  struct Case {
    const char* name;
    const char* year;
    const char* isrc;
    bool favorite;
    TrackEdit expected;
  };
  // The ISRC keeps its lower case, as the editor only trims it. In the second case the year
  // arrives as none but the ISRC as a set, empty string.
  const std::vector<Case> cases = {
      {"every field", " 1999 ", " us-abc ", true,
       TrackEdit{.title = "Night Drive",
                 .artist = "Nova",
                 .album = "",
                 .genre = "Synth",
                 .year = 1999,
                 .isrc = "us-abc",
                 .isFavorite = true}},
      {"blank year and ISRC", "  ", "", false,
       TrackEdit{.title = "Night Drive",
                 .artist = "Nova",
                 .album = "",
                 .genre = "Synth",
                 .year = std::nullopt,
                 .isrc = "",
                 .isFavorite = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TrackEdit> saved;
    // Built directly so that the handler is the test's own and the edit is seen before any model
    // changes it. The QPointer turns null if the sheet is destroyed elsewhere, so the delete at
    // the end cannot free it twice.
    QPointer<TrackEditorSheet> editor = new TrackEditorSheet(
        TrackEditorRequest::make(std::nullopt, std::nullopt),
        [&](const TrackEdit& edit) { saved.push_back(edit); }, &window());
    // Comes before the fields are filled, because showing the sheet loads the request and would
    // wipe what was set.
    editor->open();
    editor->titleField().setText(QStringLiteral("  Night Drive\n"));
    editor->artistField().setText(QStringLiteral("\tNova "));
    editor->albumField().setText(QStringLiteral("   "));
    editor->genreField().setText(QStringLiteral(" Synth"));
    editor->yearField().setText(QString::fromUtf8(c.year));
    editor->isrcField().setText(QString::fromUtf8(c.isrc));
    editor->favoriteBox().setChecked(c.favorite);
    // Return in a field has to save just as a click on Save does.
    QTest::keyClick(&editor->genreField(), Qt::Key_Return);
    // A second entry would mean one key press called the handler twice. As an assert it also
    // guards the access to saved[0].
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], c.expected) << described(saved[0]);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    delete editor;
  }
}

TEST_F(TrackEditorSheetTest, ReturnWhileSaveIsDisabledDoesNothingAndEscapeChangesNothing) {
  // A copy, because it is compared with the model after the sheet has closed.
  const Track edited = song(0);
  const std::optional<std::string> head = model().state().revisionHead;
  const std::size_t songs = model().state().library->tracks.size();
  ui().editTrack(edited);
  TrackEditorSheet& editor = sheet();
  // Save is off for two different reasons in turn: first a bad year, then, with the year cleared,
  // a blank artist.
  editor.yearField().setText(QStringLiteral("99x"));
  QTest::keyClick(&editor.yearField(), Qt::Key_Return);
  editor.yearField().clear();
  editor.artistField().setText(QStringLiteral("  "));
  QTest::keyClick(&editor.artistField(), Qt::Key_Return);
  EXPECT_TRUE(sheetShown());
  // The request held by ui() is checked along with the widget, as the two have to agree on whether
  // the editor is open.
  EXPECT_TRUE(ui().trackEditor().has_value());

  // A valid change, so Save would accept it; only the Escape keeps it out of the model.
  editor.artistField().setText(QStringLiteral("Someone Else"));
  QTest::keyClick(&editor.artistField(), Qt::Key_Escape);
  EXPECT_FALSE(sheetShown());
  EXPECT_FALSE(ui().trackEditor().has_value());
  EXPECT_EQ(*model().index().track(edited.id), edited);
  EXPECT_EQ(model().state().library->tracks.size(), songs);
  EXPECT_EQ(model().state().revisionHead, head);
}

// An import can bring texts longer than a line edit holds: a field left alone hands its whole value on,
// however long, while another field is edited.
TEST_F(TrackEditorSheetTest, TextsLongerThanAFieldHoldsReachTheHandlerWholeWhenLeftAlone) {
  struct Case {
    const char* name;
    // The two member pointers name the same value in the song and in the edit, so one loop body
    // can fill the one and read the other.
    std::string Track::*field;
    std::string TrackEdit::*edited;
    std::size_t length;
  };
  // The artist is the tightest case, a single character over the limit, and the title the largest.
  const std::vector<Case> cases = {
      {"title", &Track::title, &TrackEdit::title, 1000000},
      {"artist", &Track::artist, &TrackEdit::artist, EditorTextField::kMostCharacters + 1},
      {"album", &Track::album, &TrackEdit::album, 40000},
      {"genre", &Track::genre, &TrackEdit::genre, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Track track = song(0);
    track.*c.field = longText(c.length);
    // The ISRC is too long in each case, so two overlong fields are left alone at the same time.
    track.isrc = longText(40000);
    std::vector<TrackEdit> saved;
    QPointer<TrackEditorSheet> editor = new TrackEditorSheet(
        TrackEditorRequest::make(track, std::nullopt), [&](const TrackEdit& edit) { saved.push_back(edit); },
        &window());
    editor->open();
    // Matters most for the title case: the field shows only a small part of the million
    // characters, so the full text in the saved edit cannot come from what is shown.
    EXPECT_LE(editor->titleField().text().size(), EditorTextField::kMostCharacters + 1);
    editor->yearField().setText(QStringLiteral("1999"));
    // Save is on although two texts exceed the limit, because neither was changed after loading.
    // The year is the only edit.
    ASSERT_TRUE(editor->saveButton().isEnabled());
    QTest::keyClick(&editor->yearField(), Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].*c.edited, track.*c.field);
    EXPECT_EQ(saved[0].isrc, track.isrc);
    EXPECT_EQ(saved[0].year, 1999);
    delete editor;
  }
}

// The same through the window: a 40,000-character album saved unchanged keeps every character.
TEST_F(TrackEditorSheetTest, AnAlbumLongerThanAFieldHoldsSurvivesAnUnchangedSave) {
  Track track = song(0);
  track.album = longText(40000);
  // The library has to hold the long album before the editor opens, so that the save writes over a
  // value of the same length.
  replaceSong(track);
  ui().editTrack(track);
  TrackEditorSheet& editor = sheet();
  // The field shows one character more than the limit out of the 40,000, yet there is no message,
  // since the text is as it was loaded.
  EXPECT_EQ(editor.albumField().text().size(), EditorTextField::kMostCharacters + 1);
  EXPECT_EQ(editor.inlineError(), nullptr);
  QTest::keyClick(&editor.titleField(), Qt::Key_Return);
  ASSERT_FALSE(sheetShown());
  // Compared with the test's own copy, so an album cut on its way into the model or out of it
  // would show.
  EXPECT_EQ(model().index().track(track.id)->album, track.album);
}

// Typed or pasted beyond the limit, a text is neither cut nor saved: a message says why Save is off.
TEST_F(TrackEditorSheetTest, ATextTypedOrPastedBeyondTheLimitIsRefusedWithAMessage) {
  // Contains the field's label and the limit written out, so it has to change along with either of
  // them.
  const std::string kMessage = "Album is longer than 32,767 characters.";
  Track full = song(0);
  // Exactly at the limit, so that one more character is enough to go over it.
  full.album = longText(EditorTextField::kMostCharacters);
  replaceSong(full);
  ui().editTrack(full);
  TrackEditorSheet& editor = sheet();
  EditorTextField& album = editor.albumField();
  EXPECT_EQ(album.text().size(), EditorTextField::kMostCharacters);

  // One more character, typed at the end.
  album.setFocus();
  // Moves the cursor without selecting, so that the key adds a character and does not replace any.
  album.end(false);
  QTest::keyClick(&album, Qt::Key_X);
  // The field accepts one character beyond the limit, which is what lets a text that is too long
  // be told from one that just fits.
  EXPECT_EQ(album.text().size(), EditorTextField::kMostCharacters + 1);
  EXPECT_EQ(yearMessage(), kMessage);
  EXPECT_FALSE(editor.saveButton().isEnabled());
  QTest::keyClick(&album, Qt::Key_Return);
  EXPECT_TRUE(sheetShown());

  // Back within the limit: the message goes, a year message shows in its place when there is one.
  editor.yearField().setText(QStringLiteral("99x"));
  // Both the album and the year are wrong now, and the sheet looks at the year only when no text
  // is too long.
  EXPECT_EQ(yearMessage(), kMessage);
  // Removes the X, which brings the album back to the limit and lets the year message through.
  QTest::keyClick(&album, Qt::Key_Backspace);
  EXPECT_EQ(yearMessage(), kYearMessage);
  editor.yearField().clear();
  EXPECT_EQ(yearMessage(), std::nullopt);
  EXPECT_TRUE(editor.saveButton().isEnabled());

  // A paste of 40,000 characters over the whole text.
  QGuiApplication::clipboard()->setText(QString::fromStdString(longText(40000)));
  // With everything selected the paste replaces the old text, so the new length depends on the
  // clipboard alone.
  album.selectAll();
  QTest::keyClick(&album, Qt::Key_V, Qt::ControlModifier);
  // The field takes one character more than the limit from the paste, so the shortened text still
  // counts as too long and cannot be saved by mistake.
  EXPECT_EQ(album.text().size(), EditorTextField::kMostCharacters + 1);
  EXPECT_EQ(yearMessage(), kMessage);
  EXPECT_FALSE(editor.saveButton().isEnabled());
  QTest::keyClick(&album, Qt::Key_Return);
  EXPECT_TRUE(sheetShown());
  EXPECT_EQ(model().index().track(full.id)->album, full.album);

  // Put back as it was loaded, the field is unchanged again.
  album.setText(QString::fromStdString(full.album));
  EXPECT_EQ(yearMessage(), std::nullopt);
  EXPECT_TRUE(editor.saveButton().isEnabled());
  // Leaves by Escape although Save is on again, so this sheet closes without saving.
  QTest::keyClick(&album, Qt::Key_Escape);
  EXPECT_FALSE(sheetShown());
}

TEST_F(TrackEditorSheetTest, ANewSongFromAPlaylistJoinsItIsSelectedAndHoldsTheISRCUpperCased) {
  // A copy, needed at the end to compare the list of tracks after the undo with the one from
  // before.
  const Playlist playlist = *model().index().sortedPlaylists().front();
  ui().navigate(Route::playlist(playlist.id));
  // Selects another song first, so that the check on the selection after the save proves a change.
  ui().setSelection({playlist.trackIDs.front()});
  ui().newTrack();
  TrackEditorSheet& editor = sheet();
  QTest::keyClicks(&editor.titleField(), QStringLiteral("Morning Light"));
  QTest::keyClicks(&editor.artistField(), QStringLiteral("Nova"));
  // Stops halfway: 19 is below 1800 and brings up the message, and the next two keys complete it
  // to 1984.
  QTest::keyClicks(&editor.yearField(), QStringLiteral("19"));
  EXPECT_EQ(yearMessage(), kYearMessage);
  QTest::keyClicks(&editor.yearField(), QStringLiteral("84"));
  // The sheet trims this to us-abc and leaves the case alone, so the upper case found below is
  // applied after the edit has left the sheet.
  QTest::keyClicks(&editor.isrcField(), QStringLiteral(" us-abc "));
  QTest::keyClick(&editor.isrcField(), Qt::Key_Return);
  EXPECT_FALSE(sheetShown());
  EXPECT_FALSE(ui().trackEditor().has_value());

  // Relies on a new song being added at the end of the library.
  const Track& added = model().state().library->tracks.back();
  EXPECT_EQ(added.title, "Morning Light");
  EXPECT_THAT(added.year, Optional(1984));
  EXPECT_THAT(added.isrc, Optional(std::string("US-ABC")));
  EXPECT_EQ(ui().selection(), std::set<std::string>{added.id});
  EXPECT_EQ(model().index().playlist(playlist.id)->trackIDs.back(), added.id);

  // The save is one step of the window's undo stack.
  const std::string addedID = added.id;
  ASSERT_NE(model().undoManager(), nullptr);
  model().undoManager()->undo();
  // A single undo has to take back both the song and its place in the playlist. If the save were
  // two steps, one of these checks would fail.
  EXPECT_EQ(model().index().track(addedID), nullptr);
  EXPECT_EQ(model().index().playlist(playlist.id)->trackIDs, playlist.trackIDs);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
