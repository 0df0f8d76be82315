/*
 * Chooses the window's title and subtitle from the navigator's route, with names and counts read
 * from the model. Both functions test for an active search on a library page before they look at
 * the route, so title and subtitle switch to search wording together. Song counts come from the
 * list the caller passes in, which therefore has to be the one computed for the same navigator
 * state.
 */
#include "app/navigation/window_state/window_titles.h"

#include <QLocale>
#include <QString>
#include <algorithm>

#include "core/engine/smart_playlist.h"
#include "core/model/count_text.h"

namespace mervane {

// The number is passed on twice: as grouped text to display, and as `n` to choose between singular
// and plural.
std::string groupedCountText(std::int64_t n, std::string_view singular, std::string_view plural) {
  return countTextWith(QLocale().toString(static_cast<qlonglong>(n)).toStdString(), n, singular, plural);
}

std::string windowTitle(const AppModel& model, const Navigator& ui) {
  const Route& route = ui.route();
  if (!ui.query().empty() && route.isLibrary()) return "Search";
  switch (route.kind()) {
    case Route::Kind::playlist: {
      // The lookup gives null for an id the index does not know; the page then gets a generic
      // name.
      const Playlist* playlist = model.index().playlist(route.id());
      return playlist ? playlist->displayName() : "Playlist";
    }
    case Route::Kind::smartPlaylist: {
      const auto& smart = model.state().smartPlaylists;
      const auto found = std::find_if(smart.begin(), smart.end(), [&](const SmartPlaylist& candidate) {
        return candidate.id == route.id();
      });
      return found != smart.end() ? found->displayName() : "Smart Playlist";
    }
    case Route::Kind::allSongs:
      return "All Songs";
    case Route::Kind::favorites:
      return "Favorites";
    case Route::Kind::duplicates:
      return "Duplicates";
    case Route::Kind::unmatched:
      return "Unmatched";
    case Route::Kind::connections:
      return "Connections & Master";
    case Route::Kind::history:
      return "Backups & History";
    case Route::Kind::setup:
      return "Setup Guide";
  }
  return {};
}

std::string windowSubtitle(const AppModel& model, const Navigator& ui,
                           const std::vector<const Track*>& visible) {
  const Route& route = ui.route();
  const auto shown = static_cast<std::int64_t>(visible.size());
  // Comes before the switch so that a search counts as results on each library page: three hits on
  // Favorites read "3 results", not "3 favorites".
  if (!ui.query().empty() && route.isLibrary()) return groupedCountText(shown, "result", "results");
  switch (route.kind()) {
    case Route::Kind::playlist:
    case Route::Kind::smartPlaylist:
    case Route::Kind::allSongs:
      return groupedCountText(shown, "song", "songs");
    case Route::Kind::favorites:
      return groupedCountText(shown, "favorite", "favorites");
    // Counts the surplus copies rather than `visible`, which lists all known songs of the groups.
    // The unfiltered total comes straight from the model; a narrower filter has to be summed group
    // by group.
    case Route::Kind::duplicates: {
      std::int64_t extras = 0;
      if (ui.duplicateFilter() == DuplicateFilter::all) {
        extras = model.duplicateCount();
      } else {
        for (const DuplicateGroup& group : model.filteredDuplicates(ui.duplicateFilter()))
          extras += static_cast<std::int64_t>(group.extraIDs().size());
      }
      // Zero leaves the subtitle empty here, whereas an empty song page still reads "0 songs".
      return extras == 0 ? std::string() : groupedCountText(extras, "extra copy", "extra copies");
    }
    case Route::Kind::unmatched: {
      // Without a search the Unmatched route yields no visible songs, so the number has to come
      // from the reports.
      const auto count = static_cast<std::int64_t>(model.unmatchedReports().size());
      return count == 0 ? std::string() : groupedCountText(count, "unmatched", "unmatched");
    }
    case Route::Kind::history:
      return groupedCountText(static_cast<std::int64_t>(model.backups().size()), "backup", "backups");
    case Route::Kind::connections:
    case Route::Kind::setup: {
      const std::optional<MusicPlatform> master = model.state().masterPlatform;
      return master ? "Master: " + std::string(displayName(*master)) : std::string();
    }
  }
  return {};
}

}  // namespace mervane
