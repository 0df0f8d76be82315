#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/views/empty_state_view.h"
#include "app/views/library/duplicates_header.h"
#include "app/views/library/empty_state.h"
#include "app/views/library/song_list_filter_bar.h"
#include "app/views/library/song_playback.h"
#include "app/views/library/unmatched_list.h"
#include "core/model/track.h"

class QVBoxLayout;

namespace mervane {

class AppModel;
class Navigator;
class SongListNotices;
class SongListView;

// The page of every library route: the notices, then either the unmatched list (Unmatched without a
// search) or the filter bar (All Songs, Favorites), the duplicates header (Duplicates without a search,
// when there are duplicates) and the song list, or the route's placeholder when there are no songs. The
// songs come chosen and ordered from the holder; whether the placeholder's buttons may be pressed follows
// the model's work by itself. Starting an import, a backup or a sync review is reported as a signal for the
// holder to carry out. Main thread; the model and navigator outlive it.
class LibraryView final : public QWidget {
  Q_OBJECT

 public:
  // `playback` none plays through the model's controller.
  LibraryView(AppModel& model, Navigator& ui, std::unique_ptr<SongPlayback> playback = nullptr,
              QWidget* parent = nullptr);
  ~LibraryView() override;

  // Shows these songs (pointers into the model's index) for the navigator's route and search. Cheap when
  // nothing changed, so the holder may call it on every change of the model or navigator. `songsChanged`
  // says the songs may have changed where they lie (same pointers, new contents), so the rows are drawn
  // again even when the page is otherwise the same.
  void setTracks(std::vector<const Track*> tracks, bool songsChanged = false);

  SongListView* songList() const { return list_; }
  // The playback the song list plays through.
  SongPlayback& playback() const { return *playback_; }
  SongListNotices* notices() const { return notices_; }
  // The widgets shown at the moment; null when absent.
  SongListFilterBar* filterBar() const { return shown(filterBar_); }
  DuplicatesHeader* duplicatesHeader() const { return shown(header_); }
  UnmatchedList* unmatchedList() const { return shown(unmatched_); }
  EmptyStateView* emptyState() const { return shown(empty_); }

 Q_SIGNALS:
  void importLibrariesRequested();
  void createBackupRequested();
  void reviewSyncRequested();

 private:
  void layOut();
  void runPlaceholderAction(EmptyStateAction action);
  template <class T>
  static T* shown(T* widget) {
    return widget && !widget->isHidden() ? widget : nullptr;
  }

  AppModel& model_;
  Navigator& ui_;
  std::unique_ptr<SongPlayback> playback_;
  SongListNotices* notices_;
  SongListView* list_;
  QVBoxLayout* body_;
  SongListFilterBar* filterBar_;
  DuplicatesHeader* header_;
  UnmatchedList* unmatched_;
  EmptyStateView* empty_ = nullptr;
  std::optional<EmptyState> emptyState_;
};

}  // namespace mervane
