#pragma once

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
#include "core/engine/sync_plan.h"
#include "core/model/music_platform.h"

namespace mervane {

// Plain sheets that hold the place of the main window's editors and sync sheets until each real sheet is
// built: every one is made with the inputs of the real sheet, names what it shows and offers a save and a
// cancel button (labelled as the real sheet's are). Each class gives way to the real sheet of the same name.
// All are window-modal dialogs over their parent, opened with `open()`. Main thread.

// What the song editor hands to its save handler: the texts trimmed, the parsed year and the ISRC as typed.
struct TrackEdit {
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::optional<std::int64_t> year;
  std::optional<std::string> isrc;
  bool isFavorite = false;
};

// What the playlist editor hands to its save handler: the trimmed name and the artwork address (none when
// blank).
struct PlaylistEdit {
  std::string name;
  std::string summary;
  std::optional<bool> isPublic;
  std::optional<bool> isCollaborative;
  std::optional<std::string> artworkURL;
};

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

class TrackEditorSheet final : public StandInSheet {
  Q_OBJECT

 public:
  using OnSave = std::function<void(const TrackEdit&)>;
  // Save hands the request's song (or empty fields for a new song) to `onSave`.
  TrackEditorSheet(TrackEditorRequest request, OnSave onSave, QWidget* parent = nullptr);
  const TrackEditorRequest& request() const { return request_; }

 private:
  TrackEditorRequest request_;
};

class PlaylistEditorSheet final : public StandInSheet {
  Q_OBJECT

 public:
  using OnSave = std::function<void(const PlaylistEdit&)>;
  // Save hands the request's playlist (or empty values for a new one) to `onSave`.
  PlaylistEditorSheet(PlaylistEditorRequest request, OnSave onSave, QWidget* parent = nullptr);
  const PlaylistEditorRequest& request() const { return request_; }

 private:
  PlaylistEditorRequest request_;
};

}  // namespace mervane
