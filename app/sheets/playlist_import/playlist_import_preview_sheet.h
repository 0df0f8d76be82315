#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QString>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/sheets/editors/editor_form.h"
#include "app/sheets/playlist_import/imported_track_rows.h"
#include "app/sheets/sheet.h"
#include "core/engine/imported_playlist_preview.h"

namespace mervane {

// The review of a parsed playlist file before it joins the working library: how many entries it holds and
// how many of them are already in the library, the new playlist's name and description (filled from the
// file), the preview's notes (when it has any), and every entry with its status. "Import Playlist" (enabled
// while the name holds more than white space and neither text is too long for its field) imports the preview
// with the name and description trimmed (a field left as it started keeps the file's text whole, however
// long) and, when the model adds it, moves the window to the new playlist (and back where it was when the
// import's write then fails); "Cancel" and Escape drop the preview. A text too long for its field shows a
// message under the fields. Either way the sheet closes; the preview it was made with never changes. It opens
// with the keyboard in the name field. The entry list is the one part that scrolls: on a screen too short for
// the whole sheet it gets shorter before anything scrolls around it. The model and the navigator must outlive
// it. Main thread.
class PlaylistImportPreviewSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 580;
  static constexpr int kListHeight = 260;

  PlaylistImportPreviewSheet(ImportedPlaylistPreview preview, AppModel& model, Navigator& ui,
                             QWidget* parent = nullptr);
  ~PlaylistImportPreviewSheet() override;

  // "Import <format> Playlist".
  static QString titleFor(const ImportedPlaylistPreview& preview);
  // "<n> tracks found · <m> already in library · <k> new song(s) will be added.", in plain digits.
  static QString subtitleFor(const ImportedPlaylistPreview& preview);

  const ImportedPlaylistPreview& preview() const { return preview_; }
  EditorTextField& nameField() const { return *name_; }
  EditorTextField& descriptionField() const { return *description_; }
  QListView& itemList() const { return *list_; }
  // The preview's notes, one a line; none when it has no notes.
  QLabel* notesLabel() const { return notes_; }
  const ImportedTrackRows& rows() const { return *rows_; }
  QPushButton& importButton() const { return *confirmingButton(); }
  QPushButton& cancelButton() const { return *cancellingButton(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void import();
  void cancel();
  // The message under the fields and whether "Import Playlist" is enabled, from the fields now.
  void revalidate();

  ImportedPlaylistPreview preview_;
  AppModel& model_;
  Navigator& ui_;
  EditorTextField* name_;
  EditorTextField* description_;
  QLabel* notes_ = nullptr;
  QListView* list_;
  ImportedTrackRows* rows_;
};

}  // namespace mervane
