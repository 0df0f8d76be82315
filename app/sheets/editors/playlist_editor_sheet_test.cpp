/*
 * Checks the playlist editor from opening to saving, mostly as the Demo window presents it: a test
 * sets a request on the navigator, picks up the sheet with sheet(), works it by keys and setters,
 * then looks at the model and the navigator. One test builds the sheet directly with a handler
 * that records what it is given. Playlists a test needs are committed to the working library
 * first, and sheetShown() delivers queued calls before it answers, so it also serves as the step
 * between closing a sheet and checking the results.
 */
#include "app/sheets/editors/playlist_editor_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <functional>
#include <optional>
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

// The edit's values, for failure messages.
std::string described(const PlaylistEdit& edit) {
  // Keeps an unset flag apart from false, a difference that matters in these tests and that a
  // plain conversion to bool would hide.
  const auto flag = [](const std::optional<bool>& value) -> std::string {
    return value ? (*value ? "true" : "false") : "unset";
  };
  return "{\"" + edit.name + "\", \"" + edit.summary + "\", public " + flag(edit.isPublic) +
         ", collaborative " + flag(edit.isCollaborative) + ", " +
         (edit.artworkURL ? "\"" + *edit.artworkURL + "\"" : "no artwork") + "}";
}

// A text of that many characters in which a cut anywhere shows: the digits 0 to 9 over and over.
std::string longText(std::size_t length) {
  // The digit follows from the position: a length of 12 gives "012345678901", and 40,000 ends in
  // 9. A text with characters missing therefore differs in length, and one with a piece taken from
  // the middle usually in its digits too.
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i)
    text.push_back(static_cast<char>('0' + i % 10));
  return text;
}

constexpr const char* kSubtitle =
    "Name, description, visibility, and cover URL sync to services that support playlist metadata.";

// The playlist editor as the Demo window presents it.
class PlaylistEditorSheetTest : public test::DemoWindowTest {
 protected:
  // Lets the presentations catch up with the values set so far.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
  // Throws instead of returning null, so that tests can use the reference at once; the test
  // framework reports the exception as a failure of that test.
  PlaylistEditorSheet& sheet() {
    auto* shown = presented<PlaylistEditorSheet>([] { return true; });
    if (shown == nullptr) throw std::runtime_error("the playlist editor is not shown");
    return *shown;
  }
  bool sheetShown() {
    settle();
    // The cast gives null both when nothing is presented and when another kind of sheet is, so
    // isVisible() is reached only with a sheet at hand.
    return qobject_cast<PlaylistEditorSheet*>(presentations().current()) != nullptr &&
           presentations().current()->isVisible();
  }
  // Adds the playlist to the working library as a new revision.
  void addPlaylist(const Playlist& playlist) {
    // The commit takes a whole library, so the playlist is appended to a local one that holds
    // everything the present state has.
    MusicLibrary library = model().state().library;
    library.playlists.push_back(playlist);
    commitLibrary(std::move(library));
  }
};

TEST_F(PlaylistEditorSheetTest, OpensNewOrLoadedWithLabelledFieldsAndTheCursorInName) {
  // The two playlists differ in what could go wrong on loading: this one has flags and an address
  // without a value, the next has all of them set but an empty summary.
  const Playlist unset{.id = "unset",
                       .name = "Mix & Match",
                       .summary = "Late nights",
                       .isPublic = std::nullopt,
                       .isCollaborative = std::nullopt,
                       .artworkURL = std::nullopt};
  const Playlist set{.id = "set",
                     .name = "Road Trip",
                     .summary = "",
                     .isPublic = true,
                     .isCollaborative = true,
                     .artworkURL = "https://example.com/cover.jpg"};
  addPlaylist(unset);
  addPlaylist(set);
  struct Case {
    const char* name;
    std::optional<Playlist> playlist;
    const char* title;
    // The state expected of both check boxes.
    bool flags;
  };
  const std::vector<Case> cases = {
      {"new", std::nullopt, "New Playlist", false},
      {"flags never set", unset, "Edit Playlist & Metadata", false},
      {"flags set", set, "Edit Playlist & Metadata", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui().setPlaylistEditor(PlaylistEditorRequest::make(c.playlist));
    PlaylistEditorSheet& editor = sheet();
    EXPECT_EQ(editor.header().titleLabel()->text().toStdString(), c.title);
    EXPECT_EQ(editor.header().titleLabel()->textFormat(), Qt::PlainText);
    ASSERT_NE(editor.header().subtitleLabel(), nullptr);
    EXPECT_EQ(editor.header().subtitleLabel()->text().toStdString(), kSubtitle);
    EXPECT_EQ(editor.width(), PlaylistEditorSheet::kWidth);
    // Asks the sheet for its focus widget rather than the field for hasFocus(), which would also
    // need the window to be active.
    EXPECT_EQ(editor.focusWidget(), &editor.nameField());
    EXPECT_EQ(editor.nameField().text().toStdString(), c.playlist ? c.playlist->name : "");
    EXPECT_EQ(editor.descriptionField().text().toStdString(), c.playlist ? c.playlist->summary : "");
    EXPECT_EQ(editor.artworkField().text().toStdString(),
              c.playlist ? c.playlist->artworkURL.value_or("") : "");
    EXPECT_EQ(editor.publicBox().isChecked(), c.flags);
    EXPECT_EQ(editor.collaborativeBox().isChecked(), c.flags);
    // Both stored playlists have a name, so Save is enabled for them; the new one starts blank and
    // cannot be saved yet.
    EXPECT_EQ(editor.saveButton().isEnabled(), c.playlist.has_value());
    EXPECT_EQ(shownText(editor.cancelButton().text()), "Cancel");
    EXPECT_EQ(shownText(editor.saveButton().text()), "Save");
    // Closes this case's sheet before the next request, so that the next sheet() cannot pick up
    // the old one.
    QTest::keyClick(&editor.nameField(), Qt::Key_Escape);
    ASSERT_FALSE(sheetShown());
  }

  ui().setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt));
  PlaylistEditorSheet& editor = sheet();
  struct Row {
    const char* label;
    QWidget* control;
    // Expected as the accessible name of every control and, for the text fields, as the prompt
    // too.
    const char* hiddenLabel;
  };
  const std::vector<Row> rows = {
      {"Name", &editor.nameField(), "Playlist name"},
      {"Description", &editor.descriptionField(), "Optional"},
      {"Visibility", &editor.publicBox(), "Public playlist"},
      {"Collaborative", &editor.collaborativeBox(), "Collaborative playlist"},
      {"Artwork URL", &editor.artworkField(), "Optional https:// cover image URL"},
  };
  std::vector<std::string> labels;
  for (QLabel* label : editor.findChildren<QLabel*>()) {
    // The sheet has other labels, such as the title and subtitle; the ones the form made are told
    // apart by their buddy, the control they name.
    if (label->buddy() != nullptr) labels.push_back(label->text().toStdString());
  }
  EXPECT_THAT(labels, ElementsAre("Name", "Description", "Visibility", "Collaborative", "Artwork URL"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.control->accessibleName().toStdString(), row.hiddenLabel);
    if (auto* field = qobject_cast<QLineEdit*>(row.control)) {
      EXPECT_EQ(field->placeholderText().toStdString(), row.hiddenLabel);
    } else {
      // The box shows no text of its own, since the visible label already stands in the first
      // column.
      EXPECT_EQ(qobject_cast<QCheckBox*>(row.control)->text(), QString());
    }
  }
}

// Builds the sheet with a recording handler, so that the exact PlaylistEdit can be compared before
// any model has worked on it.
TEST_F(PlaylistEditorSheetTest, SaveHandsOnTrimmedTextsSetFlagsAndNoBlankArtworkAddress) {
  struct Case {
    const char* name;
    const char* artwork;
    bool flags;
    PlaylistEdit expected;
  };
  const std::vector<Case> cases = {
      {"blank address", "   ", false,
       PlaylistEdit{.name = "Mix",
                    .summary = "",
                    .isPublic = false,
                    .isCollaborative = false,
                    .artworkURL = std::nullopt}},
      {"address and flags", " https://example.com/c.jpg\n", true,
       PlaylistEdit{.name = "Mix",
                    .summary = "",
                    .isPublic = true,
                    .isCollaborative = true,
                    .artworkURL = "https://example.com/c.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PlaylistEdit> saved;
    // The pointer turns null should the sheet be destroyed on closing, in which case the delete at
    // the end of the loop does nothing.
    QPointer<PlaylistEditorSheet> editor = new PlaylistEditorSheet(
        PlaylistEditorRequest::make(std::nullopt), [&](const PlaylistEdit& edit) { saved.push_back(edit); },
        &window());
    // Opened before the fields are set: showing runs load(), which for a request without a
    // playlist empties the fields and clears the boxes.
    editor->open();
    editor->nameField().setText(QStringLiteral("  Mix \t"));
    editor->descriptionField().setText(QStringLiteral("   "));
    editor->artworkField().setText(QString::fromUtf8(c.artwork));
    editor->publicBox().setChecked(c.flags);
    editor->collaborativeBox().setChecked(c.flags);
    // Return in a text field has to act as Save, and the count below shows that it does so once,
    // not twice.
    QTest::keyClick(&editor->artworkField(), Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], c.expected) << described(saved[0]);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    delete editor;
  }
}

// Follows a save through to the stored playlist, the route and the search text.
TEST_F(PlaylistEditorSheetTest, SavingStoresUnsetFlagsAsFalseClearsABlankAddressAndShowsThePlaylist) {
  addPlaylist(Playlist{.id = "mix",
                       .name = "Mix",
                       .summary = "Old words",
                       .isPublic = std::nullopt,
                       .isCollaborative = std::nullopt,
                       .artworkURL = "https://example.com/old.jpg"});
  // A search text is set beforehand so that its being empty after the save shows a change.
  ui().setQuery("drive");
  ui().setPlaylistEditor(PlaylistEditorRequest::make(*model().index().playlist("mix")));
  PlaylistEditorSheet& editor = sheet();
  editor.nameField().setText(QStringLiteral("  Summer Mix  "));
  editor.descriptionField().setText(QStringLiteral("  "));
  // Four spaces trim to nothing, so the old address has to be removed rather than kept or replaced
  // by an empty text.
  editor.artworkField().setText(QStringLiteral("    "));
  QTest::keyClick(&editor.nameField(), Qt::Key_Return);
  // Delivers the queued calls as well, so the checks below see the state after the sheet has
  // closed.
  EXPECT_FALSE(sheetShown());
  EXPECT_FALSE(ui().playlistEditor().has_value());

  // Looked up again after the save, as the playlist from before would not show the new values.
  const Playlist& saved = *model().index().playlist("mix");
  EXPECT_EQ(saved.name, "Summer Mix");
  EXPECT_EQ(saved.summary, "");
  EXPECT_EQ(saved.isPublic, std::optional(false));
  EXPECT_EQ(saved.isCollaborative, std::optional(false));
  EXPECT_EQ(saved.artworkURL, std::nullopt);
  EXPECT_EQ(ui().route(), Route::playlist("mix"));
  EXPECT_EQ(ui().query(), "");
}

// An import can bring texts longer than a line edit holds: a field left alone keeps its whole value, also
// when another field is edited and saved.
TEST_F(PlaylistEditorSheetTest, ATextLongerThanAFieldHoldsSurvivesASaveThatLeftItAlone) {
  // More than the 32,768 characters a field can take, so each case shows a cut text while its
  // value stays whole.
  const std::string kLong = longText(40000);
  struct Case {
    const char* name;
    // Only one text is long in each case, and value reads back that same one from the saved
    // playlist.
    Playlist playlist;
    std::function<std::string(const Playlist&)> value;
  };
  const std::vector<Case> cases = {
      {"name", Playlist{.id = "long-name", .name = kLong}, [](const Playlist& p) { return p.name; }},
      {"description", Playlist{.id = "long-summary", .name = "Mix", .summary = kLong},
       [](const Playlist& p) { return p.summary; }},
      {"artwork URL",
       Playlist{.id = "long-artwork", .name = "Mix", .artworkURL = "https://example.com/" + kLong},
       [](const Playlist& p) { return p.artworkURL.value_or(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addPlaylist(c.playlist);
    // The second round opens the playlist the first one saved, so the long text has to survive two
    // saves, first with nothing touched and then with a flag changed.
    for (const bool flagEdited : {false, true}) {
      ui().setPlaylistEditor(PlaylistEditorRequest::make(*model().index().playlist(c.playlist.id)));
      PlaylistEditorSheet& editor = sheet();
      // The shown text is 32,768 characters, one above the limit, yet it is unedited and so brings
      // no message.
      EXPECT_EQ(editor.inlineError(), nullptr);
      if (flagEdited) editor.publicBox().setChecked(true);
      ASSERT_TRUE(editor.saveButton().isEnabled());
      QTest::keyClick(&editor.nameField(), Qt::Key_Return);
      ASSERT_FALSE(sheetShown());
      const Playlist& saved = *model().index().playlist(c.playlist.id);
      EXPECT_EQ(c.value(saved), c.value(c.playlist));
      // The first save stores the unset flag as false, the second stores the ticked box as true.
      EXPECT_EQ(saved.isPublic, flagEdited);
    }
  }
}

TEST_F(PlaylistEditorSheetTest, ATextPastedBeyondTheLimitIsRefusedWithAMessage) {
  ui().setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt));
  PlaylistEditorSheet& editor = sheet();
  // With a name in place, the length of the description is the only thing that can disable Save.
  QTest::keyClicks(&editor.nameField(), QStringLiteral("Mix"));
  QGuiApplication::clipboard()->setText(QString::fromStdString(longText(40000)));
  QTest::keyClick(&editor.descriptionField(), Qt::Key_V, Qt::ControlModifier);
  // The field cuts the 40,000 pasted characters to 32,768, the one extra character that marks the
  // text as too long.
  EXPECT_EQ(editor.descriptionField().text().size(), EditorTextField::kMostCharacters + 1);
  ASSERT_NE(editor.inlineError(), nullptr);
  EXPECT_EQ(editor.inlineError()->messageLabel()->text().toStdString(),
            "Description is longer than 32,767 characters.");
  EXPECT_FALSE(editor.saveButton().isEnabled());
  // Return must not get round the disabled button: the sheet stays open with its text.
  QTest::keyClick(&editor.descriptionField(), Qt::Key_Return);
  EXPECT_TRUE(sheetShown());

  // One character less leaves 32,767, exactly the limit, which is allowed; the message goes and
  // Save comes back.
  QTest::keyClick(&editor.descriptionField(), Qt::Key_Backspace);
  EXPECT_EQ(editor.inlineError(), nullptr);
  EXPECT_TRUE(editor.saveButton().isEnabled());
  QTest::keyClick(&editor.descriptionField(), Qt::Key_Escape);
  EXPECT_FALSE(sheetShown());
}

TEST_F(PlaylistEditorSheetTest, ReturnWithABlankNameDoesNothingAndEscapeChangesNothing) {
  // Taken before the sheet opens, to show at the end that no revision was committed and no
  // playlist added.
  const std::optional<std::string> head = model().state().revisionHead;
  const std::size_t playlists = model().state().library->playlists.size();
  ui().setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt));
  PlaylistEditorSheet& editor = sheet();
  // Tried first with an empty name, then with one of white space only; neither may save or close
  // the sheet.
  QTest::keyClick(&editor.nameField(), Qt::Key_Return);
  QTest::keyClicks(&editor.nameField(), QStringLiteral(" \t"));
  QTest::keyClick(&editor.nameField(), Qt::Key_Return);
  EXPECT_TRUE(sheetShown());
  EXPECT_FALSE(editor.saveButton().isEnabled());

  // Makes the name valid first, so that Escape discards an edit that could have been saved.
  QTest::keyClicks(&editor.nameField(), QStringLiteral("Road Trip"));
  EXPECT_TRUE(editor.saveButton().isEnabled());
  QTest::keyClick(&editor.nameField(), Qt::Key_Escape);
  EXPECT_FALSE(sheetShown());
  EXPECT_FALSE(ui().playlistEditor().has_value());
  EXPECT_EQ(model().state().library->playlists.size(), playlists);
  EXPECT_EQ(model().state().revisionHead, head);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
