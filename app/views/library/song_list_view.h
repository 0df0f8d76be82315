#pragma once

#include <QListView>
#include <set>
#include <string>

#include "app/views/library/song_list_model.h"
#include "app/views/library/song_page.h"

namespace mervane {

class AppModel;
class Navigator;
class SongPlayback;
class TrackRowDelegate;

// The list of songs of a library page: extended selection mirrored both ways with the navigator's
// selection (rows are known by song id, so the selection follows the songs when the page changes), Space
// to play or pause, Delete and Backspace to ask for deletion, double-click to play, drags carrying song
// ids as plain text, the context menu, and the album shown only while the list is at least 620 wide.
// Main thread; the model, navigator and playback outlive the view.
class SongListView final : public QListView {
  Q_OBJECT

 public:
  static constexpr int kAlbumWidth = 620;

  SongListView(AppModel& model, Navigator& ui, SongPlayback& playback, QWidget* parent = nullptr);

  void setPage(SongPage page);
  const SongPage& page() const { return songs_->page(); }
  SongListModel& songs() const { return *songs_; }
  SongPlayback& playback() const { return playback_; }

  bool showAlbumColumn() const { return showAlbumColumn_; }
  // Applies the width rule; returns whether the flag changed.
  bool updateAlbumColumn(int width);

  // The ids of the rows selected in the view.
  std::set<std::string> viewSelection() const;
  // What dragging this row would carry.
  QString dragText(int row) const;
  // Plays the song when `ids` names exactly one song of the library.
  void playOne(const std::set<std::string>& ids);
  // The ids a secondary click at `position` applies to: the selection when it hits a selected row, the
  // row alone when it hits another, nothing on empty space.
  std::set<std::string> contextIDs(const QPoint& position) const;

 Q_SIGNALS:
  void showAlbumColumnChanged(bool show);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void viewSelectionChanged();
  void applyNavigatorSelection();

  AppModel& model_;
  Navigator& ui_;
  SongPlayback& playback_;
  SongListModel* songs_;
  TrackRowDelegate* delegate_;
  bool showAlbumColumn_ = true;
  bool mirroring_ = false;
  int pressedRow_ = -1;
};

}  // namespace mervane
