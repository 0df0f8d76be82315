#pragma once

#include <QAbstractListModel>
#include <QLabel>
#include <QListView>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/sheets/sheet.h"

namespace mervane {

// "<n> songs", the count in plain digits; "1 song" for one.
QString songCountText(std::int64_t n);

// The playlists songs can be added to: one row per playlist of the app model's index, in the index's
// display order. Rows hold copies of what they show, so none points into an index that is replaced; they
// are built again only by `rebuild`. Main thread; the app model outlives it.
class PlaylistChoiceModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Row {
    std::string id;
    QString name;
    std::int64_t songCount = 0;
  };

  enum Role {
    // The playlist's id (a QString).
    IDRole = Qt::UserRole + 1,
    // "<n> songs" ("1 song").
    SongCountRole,
  };

  explicit PlaylistChoiceModel(AppModel& model, QObject* parent = nullptr);

  const std::vector<Row>& rows() const { return rows_; }
  // The row of the playlist with this id; -1 when none has it.
  int rowOf(const std::string& id) const;
  // Reads the playlists of the model's index again; resets the model.
  void rebuild();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  AppModel& model_;
  std::vector<Row> rows_;
};

// The sheet that appends the songs of a request to one playlist the user picks. It lists the playlists of
// the working library, following the model's index while it is open (the pick is kept by id and dropped
// when its playlist goes); over an empty list it says to create a playlist first. "Add" (Return, enabled
// while a playlist is picked) hands the songs and the playlist to `addTracks` and closes; "Cancel" (also
// Escape and the window's close button) closes and changes nothing. Main thread.
class AddToPlaylistSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 440;
  static constexpr int kListHeight = 240;

  AddToPlaylistSheet(std::vector<std::string> trackIDs, AppModel& model, QWidget* parent = nullptr);

  // The title for adding `count` songs.
  static QString titleFor(std::size_t count);

  const std::vector<std::string>& trackIDs() const { return trackIDs_; }
  // The id of the playlist picked in the list, none while nothing is picked.
  const std::optional<std::string>& selectedPlaylistID() const { return selected_; }
  QListView& playlistList() const { return *list_; }
  const PlaylistChoiceModel& playlists() const { return *choices_; }
  QLabel& emptyHint() const { return *emptyHint_; }

 private:
  // Lists the playlists of the model's index again, keeping the pick when its playlist is still there.
  void followIndex();
  // Takes the pick from the view's selection.
  void pickFromView();
  void showState();

  AppModel& model_;
  std::vector<std::string> trackIDs_;
  PlaylistChoiceModel* choices_;
  QListView* list_;
  QLabel* emptyHint_;
  std::optional<std::string> selected_;
  // Set while the sheet itself changes the view's selection.
  bool restoring_ = false;
};

}  // namespace mervane
