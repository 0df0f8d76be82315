#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "app/navigation/window_state/inspector_content.h"

class QPushButton;
class QVBoxLayout;

namespace mervane {

class AppModel;
class Navigator;
class SongPlayback;

// The pane beside the song list: the page of the one selected song, of several selected songs, the summary
// of the routed playlist or smart playlist, or "No Selection" (see inspectorContent). It keeps nothing of
// its own: it is built again, once per event-loop turn, whenever the selection, route, search, index,
// state or unmatched reports change; a change of the playback's current song or playing flag only turns
// the song page's play button. Its buttons set the navigator's requests or call the model and the
// playback; none is ever disabled. Main thread; the model, navigator and playback outlive it.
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
  // Shows on the song page's play button whether its song plays.
  void updatePlayButton();
  // The song page. Its buttons keep only the song's id and act on the song as the working library holds it
  // when clicked (nothing once it is gone), so that no button holds a copy of a song whose texts are long.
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
  // The single song page's play button and its song; null on the other pages.
  QPointer<QPushButton> play_;
  std::string playTrackID_;
  InspectorContent::Kind kind_ = InspectorContent::Kind::noSelection;
  bool scheduled_ = false;
};

}  // namespace mervane
