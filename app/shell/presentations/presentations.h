#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/sheets/editors/playlist_editor_sheet.h"
#include "app/sheets/editors/track_editor_sheet.h"
#include "app/sheets/match/manual_match_picker_sheet.h"

namespace mervane {

// Every sheet, the error alert and every confirmation dialog of the main window. After any change of the
// model or the navigator (one event-loop turn later, so that values changed together are seen together) it
// works out which presentation is wanted and under which key, and shows exactly that one: the first whose
// condition holds, in the order of `Kind`. A wanted presentation with a new key replaces the one shown by a
// fresh dialog; a presentation that is no longer wanted is closed without touching anything. When the user
// closes one, it resets the value it was shown for (when that still holds the same key) and nothing else.
// Dialogs are window-modal over `window` and opened with `open()`, except the alert of an error raised while
// another window of the program was the active one (the settings window): it opens over that window while
// it is shown, so that the window the user acted in stays in front. The one exception to one at a time: while
// the match picker is shown and the alert is wanted, the alert shows at once over the picker, window-modal
// over it, and the picker stays beneath; once the picker goes, an alert still wanted shows as usual.
// Main thread.
class Presentations final : public QObject {
  Q_OBJECT

 public:
  // In the order they take precedence: the ten sheets, the alert, the six dialogs.
  enum class Kind {
    trackEditor,
    playlistEditor,
    smartPlaylistEditor,
    manualMatchPicker,
    playlistImportPreview,
    addToPlaylist,
    platformAuth,
    syncPreview,
    syncProgress,
    conflicts,
    errorAlert,
    deleteTracks,
    deletePlaylist,
    restoreRevision,
    deduplicate,
    appleMusicDeduplicate,
    confirmRemovals,
  };

  // Becomes a child of `window`; the model and the navigator must outlive it.
  Presentations(AppModel& model, Navigator& ui, QWidget& window);

  // The dialog shown now and what it shows, or null and none.
  QDialog* current() const { return current_; }
  std::optional<Kind> currentKind() const;
  // The error alert shown over the match picker (which stays `current()`), or null.
  QDialog* alertOverPicker() const { return alertOverPicker_; }

  // The title of the delete-songs dialog for the request set now.
  std::string deleteTracksTitle() const;

  // What the editors' Save does: saves through the model, then selects the saved song, or moves to the
  // saved playlist. A save the model refuses changes nothing here (the model shows its error); one whose
  // write then fails takes the selection and the page back with it, unless the user has moved on since.
  void saveTrack(const TrackEditorRequest& request, const TrackEdit& edit);
  void savePlaylist(const PlaylistEditorRequest& request, const PlaylistEdit& edit);

 Q_SIGNALS:
  // Another presentation is shown, or none.
  void currentChanged();

 private Q_SLOTS:
  void scheduleReconcile();

 private:
  // The key under which `kind` is wanted now, or none when its condition does not hold.
  std::optional<std::string> keyOf(Kind kind) const;
  bool errorAlertWanted() const;
  // Notes which window a newly set error was raised from.
  void noteErrorOrigin();
  // The window the error alert opens over: the error's own window while it is shown, else `window`.
  QWidget& alertParent() const;
  void reconcile();
  // Shows the alert over the picker while both are wanted, refreshes it, or closes it.
  void reconcileAlertOverPicker();
  QDialog* build(Kind kind);
  QDialog* buildConfirmation(Kind kind, QWidget* parent);
  // Titles and messages that follow the model while a dialog is shown.
  void refreshContent(QDialog* dialog, Kind kind);
  void finished(QDialog* dialog, Kind kind, const std::string& key);
  void alertOverPickerFinished(QDialog* dialog);
  void resetValue(Kind kind);
  void dismissCurrent();
  void dismissAlertOverPicker();

  AppModel& model_;
  Navigator& ui_;
  QWidget& window_;
  QPointer<QDialog> current_;
  QPointer<QDialog> alertOverPicker_;
  // The window other than `window` that the error was raised in, or null.
  QPointer<QWidget> errorOrigin_;
  Kind kind_ = Kind::trackEditor;
  std::string key_;
  bool reconcilePending_ = false;
};

}  // namespace mervane
