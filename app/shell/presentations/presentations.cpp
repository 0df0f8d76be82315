/*
 * Shows the sheet or dialog that the state of the model and the navigator asks for, one at a time.
 * Their notices queue a reconcile, which takes the first kind in a fixed order that has a key and
 * compares both with what is showing: the same dialog is refreshed in place, another one replaces
 * it. When the user closes a dialog, the value that asked for it is reset and a further reconcile
 * looks for the next. Only the match picker may have a second dialog, the error alert, on top of
 * it. Edits from the track and playlist editors go to the model here, which also moves the
 * selection or the page.
 */
#include "app/shell/presentations/presentations.h"

#include <QApplication>
#include <QMetaMethod>
#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include "app/navigation/navigator/return_trip.h"
#include "app/sheets/conflicts/conflict_sheet.h"
#include "app/sheets/editors/add_to_playlist_sheet.h"
#include "app/sheets/playlist_import/playlist_import_preview_sheet.h"
#include "app/sheets/sign_in/platform_auth_sheet.h"
#include "app/sheets/smart/smart_playlist_editor_sheet.h"
#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "app/shell/presentations/confirmation_dialog.h"
#include "app/views/display_prefix.h"
#include "app/views/plain_text.h"
#include "core/model/count_text.h"
#include "core/model/text_bounds.h"

namespace mervane {

namespace {

using Kind = Presentations::Kind;
using Role = ConfirmationDialog::Role;

// The order is the priority: the first kind with a key is shown and the others wait. With the
// track editor open, a request to delete a playlist shows only once the editor has gone. A kind
// left out of this list would never be shown.
constexpr std::array kAllKinds{
    Kind::trackEditor,
    Kind::playlistEditor,
    Kind::smartPlaylistEditor,
    Kind::manualMatchPicker,
    Kind::playlistImportPreview,
    Kind::addToPlaylist,
    Kind::platformAuth,
    Kind::syncPreview,
    Kind::syncProgress,
    Kind::conflicts,
    Kind::errorAlert,
    Kind::deleteTracks,
    Kind::deletePlaylist,
    Kind::restoreRevision,
    Kind::deduplicate,
    Kind::appleMusicDeduplicate,
    Kind::confirmRemovals,
};

}  // namespace

// The window owns this object as its QObject parent; the model and the navigator are only referred
// to and must outlive it.
Presentations::Presentations(AppModel& model, Navigator& ui, QWidget& window)
    : QObject(&window), model_(model), ui_(ui), window_(window) {
  setObjectName(QStringLiteral("presentations"));
  // Every condition, key, title and count reads properties of these two, so any of their notices may change
  // what is wanted.
  for (const QObject* source : {static_cast<const QObject*>(&model_), static_cast<const QObject*>(&ui_)}) {
    // Starting at methodOffset leaves out inherited signals, such as QObject's own. Signals
    // declared in a base class of the model or the navigator would be left out as well.
    const QMetaObject& meta = *source->metaObject();
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
      const QMetaMethod method = meta.method(i);
      // A signal with parameters is passed over, so a property that affects the dialogs needs a
      // notice without any.
      if (method.methodType() != QMetaMethod::Signal || method.parameterCount() != 0) continue;
      // The slot is found by its text at run time. If it is renamed or no longer known to the
      // meta-object, the code still compiles but the connection fails.
      connect(source, method, this, metaObject()->method(metaObject()->indexOfMethod("scheduleReconcile()")));
    }
  }
  // Noted as the error changes and not in the queued reconcile, because the user may be in another
  // window by then.
  connect(&model_, &AppModel::errorChanged, this, &Presentations::noteErrorOrigin);
  // Picks up what was already asked for before the connections were made.
  scheduleReconcile();
}

// Clearing the error leaves the note alone; the next error writes it anew.
void Presentations::noteErrorOrigin() {
  if (!model_.error()) return;
  // The outermost window of the one the user is in; the main window, and whatever opens over it, is the
  // usual place and needs no note.
  QWidget* active = QApplication::activeWindow();
  // Climbs from a dialog to the window it was opened over, until one has no parent. With a dialog
  // active over the settings window, the result is the settings window. With no active window it
  // stays null, which stands for the main window.
  while (active != nullptr && active->parentWidget() != nullptr)
    active = active->parentWidget()->window();
  errorOrigin_ = active == &window_ ? nullptr : active;
}

// The noted window may have been deleted or hidden since the error came; the alert then falls back
// to the main window.
QWidget& Presentations::alertParent() const {
  if (!errorOrigin_.isNull() && errorOrigin_->isVisible()) return *errorOrigin_;
  return window_;
}

// `kind_` keeps its last value after the dialog has gone, so it counts only while `current_` is
// set.
std::optional<Kind> Presentations::currentKind() const {
  if (current_.isNull()) return std::nullopt;
  return kind_;
}

// The error waits while a sync plan, a conflict or a sign-in request is there. It stays in the
// model meanwhile, so the alert can follow once they are gone.
bool Presentations::errorAlertWanted() const {
  return model_.error().has_value() && !model_.syncPlan().has_value() && model_.conflicts().empty() &&
         !ui_.authSheetRequest().has_value();
}

// Null means the kind is not wanted. Otherwise the key tells one request from the next of the same
// kind: going from the editor for song "a" to that for song "b" changes the key, and the sheet is
// built anew.
std::optional<std::string> Presentations::keyOf(Kind kind) const {
  const auto idOf = [](const auto& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return value->id;
  };
  // For conditions without an id. The empty string means "wanted" and is not the same as null; as
  // it never varies, the dialog stays up while the details behind it change.
  const auto flag = [](bool holds) -> std::optional<std::string> {
    if (!holds) return std::nullopt;
    return std::string();
  };
  switch (kind) {
    case Kind::trackEditor:
      return idOf(ui_.trackEditor());
    case Kind::playlistEditor:
      return idOf(ui_.playlistEditor());
    case Kind::smartPlaylistEditor:
      return idOf(ui_.smartPlaylistEditor());
    case Kind::manualMatchPicker:
      return idOf(ui_.manualMatchRequest());
    case Kind::playlistImportPreview:
      return idOf(model_.pendingPlaylistImport());
    case Kind::addToPlaylist:
      return idOf(ui_.addToPlaylistRequest());
    case Kind::platformAuth:
      return idOf(ui_.authSheetRequest());
    case Kind::syncPreview:
      return idOf(model_.syncPlan());
    case Kind::syncProgress:
      // One key covers the run and its report, so the same sheet stays from the start of a sync to
      // its result.
      return flag(model_.isSyncing() || model_.lastSyncReport().has_value());
    case Kind::conflicts:
      return flag(!model_.conflicts().empty());
    case Kind::errorAlert:
      return flag(errorAlertWanted());
    case Kind::deleteTracks:
      return idOf(ui_.deleteTracksRequest());
    case Kind::deletePlaylist:
      return idOf(ui_.deletePlaylistRequest());
    case Kind::restoreRevision:
      return idOf(ui_.restoreRevisionRequest());
    case Kind::deduplicate:
      return flag(ui_.confirmDeduplicate());
    case Kind::appleMusicDeduplicate:
      return flag(ui_.confirmAppleMusicDeduplicate());
    case Kind::confirmRemovals:
      // The question waits until the conflicts are settled.
      return flag(model_.pendingRemovalWarning().has_value() && model_.conflicts().empty());
  }
  return std::nullopt;
}

// Several notices in one turn lead to one reconcile. It is queued so that no dialog is built or
// taken down in the middle of the change, or of the button click, that sent the notice.
void Presentations::scheduleReconcile() {
  if (reconcilePending_) return;
  reconcilePending_ = true;
  QMetaObject::invokeMethod(this, &Presentations::reconcile, Qt::QueuedConnection);
}

void Presentations::reconcile() {
  // Cleared first, so that a notice sent during the work below queues another turn instead of
  // being lost.
  reconcilePending_ = false;
  std::optional<Kind> wantedKind;
  std::string wantedKey;
  for (Kind kind : kAllKinds) {
    if (std::optional<std::string> key = keyOf(kind)) {
      wantedKind = kind;
      wantedKey = std::move(*key);
      break;
    }
  }
  // An empty `wantedKind` never equals `kind_`, so a dialog that is no longer wanted does not stop
  // here.
  if (!current_.isNull() && wantedKind == kind_ && wantedKey == key_) {
    refreshContent(current_, kind_);
    reconcileAlertOverPicker();
    return;
  }
  // Remembered so that replacing one dialog with another sends a single currentChanged, and a turn
  // with nothing before or after sends none.
  const bool wasShowing = !current_.isNull();
  if (wasShowing) dismissCurrent();
  if (!wantedKind) {
    if (wasShowing) Q_EMIT currentChanged();
    return;
  }
  // `build` reads the request out of its optional unchecked; the key found above shows that it is
  // set.
  QDialog* dialog = build(*wantedKind);
  // Recorded before the dialog opens, so that code running while it is shown finds the new state.
  current_ = dialog;
  kind_ = *wantedKind;
  key_ = wantedKey;
  // Fills in the texts that depend on the current state before the dialog is first seen.
  refreshContent(dialog, kind_);
  // Kind and key are captured by value, because the members may describe another dialog by the
  // time this one finishes.
  connect(dialog, &QDialog::finished, this,
          [this, dialog, kind = *wantedKind, key = wantedKey] { finished(dialog, kind, key); });
  // open() makes the dialog window-modal and returns at once, so the result arrives through
  // `finished`.
  dialog->open();
  // An error may already have been waiting when the picker opened.
  reconcileAlertOverPicker();
  Q_EMIT currentChanged();
}

// The error alert comes after the picker in the order, so on its own it would stay unseen until
// the picker closed. Depending on the state, this removes the alert, builds it or refreshes it;
// `current_` stays the picker throughout.
void Presentations::reconcileAlertOverPicker() {
  const bool wanted = !current_.isNull() && kind_ == Kind::manualMatchPicker && errorAlertWanted();
  if (!wanted) {
    if (!alertOverPicker_.isNull()) dismissAlertOverPicker();
    return;
  }
  if (alertOverPicker_.isNull()) {
    // A child of the picker, so that it blocks the picker as well as the window.
    QDialog* alert = buildConfirmation(Kind::errorAlert, current_);
    alertOverPicker_ = alert;
    // Has a handler of its own, since closing this alert must leave the picker and its request
    // alone.
    connect(alert, &QDialog::finished, this, [this, alert] { alertOverPickerFinished(alert); });
    refreshContent(alert, Kind::errorAlert);
    alert->open();
    return;
  }
  refreshContent(alertOverPicker_, Kind::errorAlert);
}

// Takes down a dialog that is no longer wanted, without resetting any value: the state has already
// moved on.
void Presentations::dismissCurrent() {
  // The alert over the picker goes with it, leaving the error for the alert in line.
  if (!alertOverPicker_.isNull()) dismissAlertOverPicker();
  QDialog* dialog = current_;
  current_ = nullptr;
  // Disconnected before hiding, so that no late `finished` is taken for the user's answer.
  disconnect(dialog, &QDialog::finished, this, nullptr);
  // hide(), not close(): a sheet that refuses to be closed by the user still goes when it is not wanted.
  dialog->hide();
  // Deleted from the event loop, as one of the dialog's own handlers may still be on the call
  // stack.
  dialog->deleteLater();
}

// Leaves the error in the model, unlike an alert the user closes.
void Presentations::dismissAlertOverPicker() {
  QDialog* alert = alertOverPicker_;
  alertOverPicker_ = nullptr;
  disconnect(alert, &QDialog::finished, this, nullptr);
  alert->hide();
  alert->deleteLater();
}

void Presentations::alertOverPickerFinished(QDialog* dialog) {
  if (alertOverPicker_ == dialog) alertOverPicker_ = nullptr;
  dialog->deleteLater();
  // The OK button has already cleared the error through its action. Escape and the window's close
  // button run no action, so the error is cleared here; otherwise the alert would come straight
  // back.
  if (keyOf(Kind::errorAlert)) resetValue(Kind::errorAlert);
  scheduleReconcile();
}

// Runs when a dialog is closed by the user or by its own code; one taken down by `dismissCurrent`
// is disconnected and does not get here.
void Presentations::finished(QDialog* dialog, Kind kind, const std::string& key) {
  // A picker closed under its alert takes the alert along; the error, still set, shows as usual next.
  if (!alertOverPicker_.isNull() && current_ == dialog) dismissAlertOverPicker();
  if (current_ == dialog) current_ = nullptr;
  dialog->deleteLater();
  // Resets only the request this dialog stood for. If closing "a" has already led to a request "b"
  // of the same kind, the keys differ, and "b" is kept for the next reconcile.
  if (keyOf(kind) == key) resetValue(kind);
  Q_EMIT currentChanged();
  // Needed even when nothing was reset: a kind whose condition still holds is shown again, and one
  // that was waiting gets its turn.
  scheduleReconcile();
}

void Presentations::resetValue(Kind kind) {
  switch (kind) {
    case Kind::trackEditor:
      ui_.setTrackEditor(std::nullopt);
      break;
    case Kind::playlistEditor:
      ui_.setPlaylistEditor(std::nullopt);
      break;
    case Kind::smartPlaylistEditor:
      ui_.setSmartPlaylistEditor(std::nullopt);
      break;
    case Kind::manualMatchPicker:
      ui_.setManualMatchRequest(std::nullopt);
      break;
    case Kind::playlistImportPreview:
      model_.setPendingPlaylistImport(std::nullopt);
      break;
    case Kind::addToPlaylist:
      ui_.setAddToPlaylistRequest(std::nullopt);
      break;
    case Kind::platformAuth:
      ui_.setAuthSheetRequest(std::nullopt);
      break;
    case Kind::syncPreview:
      model_.setSyncPlan(std::nullopt);
      break;
    case Kind::syncProgress:
      // While the sync runs there is nothing to reset, so a closed progress sheet comes back; once
      // it has ended, dropping the report lets the sheet go.
      if (!model_.isSyncing()) model_.setLastSyncReport(std::nullopt);
      break;
    case Kind::errorAlert:
      model_.setError(std::nullopt);
      break;
    case Kind::deleteTracks:
      ui_.setDeleteTracksRequest(std::nullopt);
      break;
    case Kind::deletePlaylist:
      ui_.setDeletePlaylistRequest(std::nullopt);
      break;
    case Kind::restoreRevision:
      ui_.setRestoreRevisionRequest(std::nullopt);
      break;
    case Kind::deduplicate:
      ui_.setConfirmDeduplicate(false);
      break;
    case Kind::appleMusicDeduplicate:
      ui_.setConfirmAppleMusicDeduplicate(false);
      break;
    // Both follow the model alone: they show again while their condition holds.
    case Kind::conflicts:
    case Kind::confirmRemovals:
      break;
  }
}

// The request of the given kind must be set. The new dialog is a child of its window, which
// deletes it if nothing here does so earlier.
QDialog* Presentations::build(Kind kind) {
  QWidget* parent = &window_;
  switch (kind) {
    case Kind::trackEditor:
      // The callback holds its own copy of the request, since the navigator's may be reset or
      // replaced before the sheet saves.
      return new TrackEditorSheet(
          *ui_.trackEditor(),
          [this, request = *ui_.trackEditor()](const TrackEdit& edit) { saveTrack(request, edit); }, parent);
    case Kind::playlistEditor:
      return new PlaylistEditorSheet(
          *ui_.playlistEditor(),
          [this, request = *ui_.playlistEditor()](const PlaylistEdit& edit) { savePlaylist(request, edit); },
          parent);
    case Kind::smartPlaylistEditor:
      return new SmartPlaylistEditorSheet(*ui_.smartPlaylistEditor(), model_, parent);
    case Kind::manualMatchPicker:
      return new ManualMatchPickerSheet(*ui_.manualMatchRequest(), model_, parent);
    case Kind::playlistImportPreview:
      return new PlaylistImportPreviewSheet(*model_.pendingPlaylistImport(), model_, ui_, parent);
    case Kind::addToPlaylist:
      return new AddToPlaylistSheet(ui_.addToPlaylistRequest()->trackIDs, model_, parent);
    case Kind::platformAuth:
      return new PlatformAuthSheet(ui_.authSheetRequest()->platform, model_, parent);
    case Kind::syncPreview:
      return new SyncPreviewSheet(*model_.syncPlan(), model_, parent);
    case Kind::syncProgress:
      return new SyncProgressSheet(model_, parent);
    case Kind::conflicts:
      return new ConflictSheet(model_, parent);
    case Kind::errorAlert:
      // The only kind here that may open over a window other than the main one; the place is
      // chosen once, as the alert is built.
      return buildConfirmation(kind, &alertParent());
    // Takes the remaining confirmations. A new sheet kind needs a case above, or it ends up here
    // as a dialog without buttons.
    default:
      return buildConfirmation(kind, parent);
  }
}

// Sets the buttons and the texts that stay the same for one request; what can change while the
// dialog is open is left to `refreshContent`. A button's action runs before its dialog closes. The
// standard cancel has no action, and its request is reset in `finished`.
QDialog* Presentations::buildConfirmation(Kind kind, QWidget* parent) {
  auto* dialog = new ConfirmationDialog(parent);
  switch (kind) {
    case Kind::errorAlert:
      dialog->addButton(QStringLiteral("OK"), Role::plain, [this] { model_.setError(std::nullopt); });
      break;
    case Kind::deleteTracks: {
      // Copied, so that the action works on exactly the songs the question was asked about.
      const DeleteTracksRequest request = *ui_.deleteTracksRequest();
      dialog->setMessage(
          QStringLiteral("You can undo this, and Backups & History keeps every earlier version. Connected "
                         "streaming services "
                         "change only when you apply a sync plan."));
      dialog->addStandardCancel();
      dialog->addButton(
          request.fromPlaylistID ? QStringLiteral("Remove") : QStringLiteral("Delete"), Role::destructive,
          [this, request] {
            model_.deleteTracks(request.trackIDs, request.fromPlaylistID);
            // The ids leave the selection in both cases, also when the songs are only taken out of
            // a playlist.
            ui_.removeFromSelection(std::set<std::string>(request.trackIDs.begin(), request.trackIDs.end()));
            ui_.setDeleteTracksRequest(std::nullopt);
          });
      break;
    }
    case Kind::deletePlaylist: {
      const DeletePlaylistRequest request = *ui_.deletePlaylistRequest();
      dialog->setTitle(displayPrefix("Delete playlist " + quotedName(request.playlist.displayName()) + "?"));
      dialog->setMessage(QStringLiteral(
          "Songs remain in All Songs. Connected streaming services change only when you apply a sync plan."));
      dialog->addStandardCancel();
      dialog->addButton(QStringLiteral("Delete Playlist"), Role::destructive, [this, request] {
        model_.deletePlaylist(request.playlist);
        ui_.setDeletePlaylistRequest(std::nullopt);
      });
      break;
    }
    case Kind::restoreRevision: {
      const RevisionInfo revision = *ui_.restoreRevisionRequest();
      dialog->setTitle(QStringLiteral("Restore this version?"));
      dialog->setMessage(QStringLiteral(
          "Mervane saves the restored working library as a new version so nothing is lost from "
          "History."));
      dialog->addStandardCancel();
      dialog->addButton(QStringLiteral("Restore"), Role::plain, [this, revision] {
        model_.restoreRevision(revision);
        ui_.setRestoreRevisionRequest(std::nullopt);
      });
      break;
    }
    case Kind::deduplicate:
      dialog->setMessage(QStringLiteral(
          "Removes the copies marked Remove from Mervane's working library only, keeping favorites and "
          "playlists on the kept copy. Your Apple Music library is untouched."));
      dialog->addStandardCancel();
      dialog->addButton(QStringLiteral("Clean Mervane Library"), Role::destructive, [this] {
        // The filter is read at the click and not when the dialog was built, like the count in the
        // title, which is refreshed with it. The flag behind the dialog is not cleared here but in
        // `finished`.
        model_.deduplicateLibrary(model_.filteredDuplicates(ui_.duplicateFilter()));
      });
      break;
    case Kind::appleMusicDeduplicate:
      // Demo's Apple Music is simulated: nothing is backed up, and its library only loses the copies.
      dialog->setMessage(
          model_.demo()
              ? QStringLiteral(
                    "Demo mode takes no backup first. The copies marked Remove leave the simulated "
                    "Apple Music library and Mervane's working library, where any favorite mark "
                    "and playlist membership moves onto the kept copy.")
              : QStringLiteral("Mervane saves a SHA-256 verified backup first, transfers any favorite mark "
                               "and playlist membership "
                               "onto the kept copy in Music.app, then deletes the copies marked Remove from "
                               "your Apple Music library."));
      dialog->addStandardCancel();
      dialog->addButton(
          model_.demo() ? QStringLiteral("Remove from Apple Music")
                        : QStringLiteral("Back Up & Remove from Apple Music"),
          Role::destructive, [this] {
            // Acts on the same filtered duplicates as the title's count, again read at the click.
            model_.removeDuplicatesFromAppleMusic(model_.filteredDuplicates(ui_.duplicateFilter()));
          });
      break;
    case Kind::confirmRemovals:
      dialog->setTitle(QStringLiteral("Confirm removals during import?"));
      // A cancel button with an action, which Escape clicks as well. The window's own close button
      // runs no action, so the warning stays set and the question is asked again.
      dialog->addButton(QStringLiteral("Cancel Import"), Role::cancel,
                        [this] { model_.cancelImport(false); });
      dialog->addButton(QStringLiteral("Import Removals"), Role::destructive,
                        [this] { model_.confirmPendingRemovals(); });
      break;
    default:
      break;
  }
  return dialog;
}

void Presentations::refreshContent(QDialog* shown, Kind kind) {
  // Sheets get here too; they are not confirmation dialogs, so the cast gives null and they are
  // left as they are.
  auto* dialog = qobject_cast<ConfirmationDialog*>(shown);
  if (dialog == nullptr) return;
  switch (kind) {
    case Kind::errorAlert:
      dialog->setTitle(QStringLiteral("Mervane Needs Your Attention"));
      dialog->setMessage(displayPrefix(model_.error().value_or(std::string())));
      // Set even when there is no address: the empty text hides the row, so an address from an
      // earlier error does not stay under a new one.
      dialog->setCopyableText(qText(model_.errorAddress().value_or(std::string())));
      break;
    case Kind::deleteTracks:
      dialog->setTitle(qText(deleteTracksTitle()));
      break;
    case Kind::deduplicate:
      // Counted again at each refresh, so the title follows a change of the filter or the library
      // while the question is open.
      dialog->setTitle(
          qText("Remove " +
                countText(model_.libraryCopiesRemoved(model_.filteredDuplicates(ui_.duplicateFilter())),
                          "duplicate", "duplicates") +
                " from Mervane?"));
      break;
    case Kind::appleMusicDeduplicate:
      dialog->setTitle(
          qText("Remove " +
                countText(model_.appleMusicExtraCount(model_.filteredDuplicates(ui_.duplicateFilter())),
                          "duplicate", "duplicates") +
                " from Apple Music?"));
      break;
    case Kind::confirmRemovals:
      dialog->setMessage(displayPrefix(model_.pendingRemovalWarning().value_or(std::string())));
      break;
    default:
      break;
  }
}

// Worked out at each refresh, with the playlist's current name taken from the index and not from
// the request.
std::string Presentations::deleteTracksTitle() const {
  const std::optional<DeleteTracksRequest>& request = ui_.deleteTracksRequest();
  if (!request) return "Delete?";
  const auto n = static_cast<std::int64_t>(request->trackIDs.size());
  if (request->fromPlaylistID) {
    if (const Playlist* playlist = model_.index().playlist(*request->fromPlaylistID))
      return "Remove " + countText(n, "song", "songs") + " from " + quotedName(playlist->displayName()) + "?";
  }
  return "Delete " + countText(n, "song", "songs") + " from Mervane?";
}

void Presentations::saveTrack(const TrackEditorRequest& request, const TrackEdit& edit) {
  std::optional<std::string> id;
  // Without a track in the request the id stays empty, and the model's answer supplies the one to
  // select.
  if (request.track) id = request.track->id;
  // The selection follows the save at once and goes back with it if its write fails.
  ReturnTrip trip(ui_);
  // The callback holds a copy of the trip, because a write may fail after this method has returned
  // and its local is gone.
  const std::optional<std::string> saved =
      model_.saveTrack(id, edit.title, edit.artist, edit.album, edit.genre, edit.year, edit.isrc,
                       edit.isFavorite, request.targetPlaylistID, [trip] { trip.takeBack(); });
  // No id means nothing was saved; the selection stays as it was.
  if (!saved) return;
  // The saved song becomes the whole selection. The trip is made before this change and told of
  // the arrival after it, so it spans both states.
  ui_.setSelection({*saved});
  trip.arrived();
}

void Presentations::savePlaylist(const PlaylistEditorRequest& request, const PlaylistEdit& edit) {
  std::optional<std::string> id;
  if (request.playlist) id = request.playlist->id;
  // Made before the page changes, as in `saveTrack`; here a failed write takes back the move to
  // the playlist's page.
  ReturnTrip trip(ui_);
  const std::optional<std::string> saved =
      model_.savePlaylist(id, edit.name, edit.summary, edit.isPublic, edit.isCollaborative, edit.artworkURL,
                          [trip] { trip.takeBack(); });
  if (!saved) return;
  // Uses the id the model returned, the only one there is for a new playlist.
  ui_.navigate(Route::playlist(*saved));
  trip.arrived();
}

}  // namespace mervane
