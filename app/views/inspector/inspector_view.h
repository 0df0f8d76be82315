#pragma once

#include <QWidget>

#include "app/navigation/window_state/inspector_content.h"

class QVBoxLayout;

namespace mervane {

class AppModel;
class Navigator;
class SongPlayback;

// The pane beside the song list: the page of the one selected song, of several selected songs, the summary
// of the routed playlist or smart playlist, or "No Selection" (see inspectorContent). It keeps nothing of
// its own: it is built again, once per event-loop turn, whenever the selection, route, search, index,
// state, unmatched reports or current song change. Its buttons set the navigator's requests or call the
// model and the playback; none is ever disabled. Main thread; the model, navigator and playback outlive it.
class InspectorView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kFootnote =
      "Local changes stay in Mervane until you review and apply a sync plan.";

  InspectorView(AppModel& model, Navigator& ui, SongPlayback& playback, QWidget* parent = nullptr);

  // Builds the pane now (a queued build follows every change it follows on its own).
  void rebuild();
  // What the pane shows.
  InspectorContent::Kind kind() const { return kind_; }
  // The page shown.
  QWidget* page() const { return page_; }

 private:
  void scheduleRebuild();
  QWidget* singleTrack(const Track& track);
  QWidget* multipleTracks(const InspectorContent& content);
  QWidget* playlistSummary(const Playlist& playlist);
  // `smart` as the model stores it.
  QWidget* smartPlaylistSummary(const SmartPlaylist& smart);
  QWidget* platformRow(const Track& track, MusicPlatform platform);

  AppModel& model_;
  Navigator& ui_;
  SongPlayback& playback_;
  QVBoxLayout* layout_;
  QWidget* page_ = nullptr;
  InspectorContent::Kind kind_ = InspectorContent::Kind::noSelection;
  bool scheduled_ = false;
};

}  // namespace mervane
