#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/navigation/navigator/navigator_requests.h"
#include "core/engine/imported_playlist_preview.h"
#include "core/engine/sync_plan.h"
#include "core/model/music_platform.h"

namespace mervane {

// Plain sheets that hold the place of the main window's editors and sync sheets until each real sheet is
// built: every one is made with the inputs of the real sheet, names what it shows and offers a save and a
// cancel button (labelled as the real sheet's are). Each class gives way to the real sheet of the same name.
// All are window-modal dialogs over their parent, opened with `open()`. Main thread.

// The frame the stand-ins share: a header, one line of detail and the two buttons. Save runs its action and
// closes unless it was made to stay; Cancel runs its action (when one was given) and closes; Escape and the
// window's close button only close.
class StandInSheet : public QDialog {
  Q_OBJECT

 public:
  QPushButton& saveButton() const { return *save_; }
  QPushButton& cancelButton() const { return *cancel_; }

 protected:
  StandInSheet(const QString& title, const QString& detail, QWidget* parent);

  void setSave(const QString& text, std::function<void()> action);
  void setCancel(const QString& text, std::function<void()> action);
  // The sheet stays open after Save (for sheets that wait for the model).
  void keepOpenOnSave() { closeOnSave_ = false; }
  void addRow(QWidget* widget);

 private:
  QPushButton* save_;
  QPushButton* cancel_;
  std::function<void()> saveAction_;
  std::function<void()> cancelAction_;
  bool closeOnSave_ = true;
};

class SmartPlaylistEditorSheet final : public StandInSheet {
  Q_OBJECT

 public:
  // Save stores the request's smart playlist again; for a new one there is nothing to save yet.
  SmartPlaylistEditorSheet(SmartPlaylistEditorRequest request, AppModel& model, QWidget* parent = nullptr);
  const SmartPlaylistEditorRequest& request() const { return request_; }

 private:
  SmartPlaylistEditorRequest request_;
};

class ManualMatchPickerSheet final : public StandInSheet {
  Q_OBJECT

 public:
  // Offers no candidates yet, so "Pin Match" stays disabled.
  ManualMatchPickerSheet(ManualMatchPickerRequest request, AppModel& model, QWidget* parent = nullptr);
  const ManualMatchPickerRequest& request() const { return request_; }

 private:
  ManualMatchPickerRequest request_;
};

class PlaylistImportPreviewSheet final : public StandInSheet {
  Q_OBJECT

 public:
  // "Import Playlist" imports the preview and moves to the new playlist; Cancel drops the preview.
  PlaylistImportPreviewSheet(ImportedPlaylistPreview preview, AppModel& model, Navigator& ui,
                             QWidget* parent = nullptr);
  const ImportedPlaylistPreview& preview() const { return preview_; }

 private:
  ImportedPlaylistPreview preview_;
};

class AddToPlaylistSheet final : public StandInSheet {
  Q_OBJECT

 public:
  // Save adds the songs to the playlist picked in the list (playlists in display-name order).
  AddToPlaylistSheet(std::vector<std::string> trackIDs, AppModel& model, QWidget* parent = nullptr);
  const std::vector<std::string>& trackIDs() const { return trackIDs_; }
  QComboBox& playlistPicker() const { return *picker_; }

 private:
  std::vector<std::string> trackIDs_;
  QComboBox* picker_;
};

}  // namespace mervane
