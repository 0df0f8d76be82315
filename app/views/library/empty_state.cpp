/*
 * Picks the symbol, texts and buttons for a library page with nothing to list. A search comes
 * first, then the pages with a message of their own, and the remaining routes share a general
 * placeholder that depends on whether the model can sync. The result is a snapshot: a later change
 * in the model or navigator needs a new call.
 */
#include "app/views/library/empty_state.h"

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"

namespace mervane {

// Does not check that the page really is empty; that is left to the caller.
EmptyState EmptyState::forPage(const AppModel& model, const Navigator& ui) {
  const Route& route = ui.route();
  // Tested before the route, so a search inside a playlist that finds nothing reports the search
  // and not an empty playlist.
  if (!ui.query().empty()) {
    return {.symbol = "magnifyingglass",
            .title = QStringLiteral("No Results for \u201C%1\u201D").arg(QString::fromStdString(ui.query())),
            .description = QStringLiteral("Check the spelling or try a new search.")};
  }
  switch (route.kind()) {
    case Route::Kind::playlist:
      return {.symbol = "music.note.list",
              .title = QStringLiteral("Empty Playlist"),
              .description = QStringLiteral(
                  "Drag songs from All Songs onto this playlist in the sidebar, or add a new song."),
              .buttons = {{.text = QStringLiteral("New Song\u2026"), .action = EmptyStateAction::newSong}}};
    case Route::Kind::smartPlaylist: {
      EmptyState state{
          .symbol = "gearshape.2",
          .title = QStringLiteral("No Matching Songs"),
          .description = QStringLiteral("No songs currently match the rules for this smart playlist.")};
      // Without a smart playlist under the route's id there are no rules to edit, so the message
      // stands without a button.
      if (model.smartPlaylist(route.id()))
        state.buttons.push_back(
            {.text = QStringLiteral("Edit Rules\u2026"), .action = EmptyStateAction::editRules});
      return state;
    }
    case Route::Kind::favorites:
      return {.symbol = "heart",
              .title = QStringLiteral("No Favorites"),
              .description = QStringLiteral(
                  "Import your libraries or mark songs as favorites to sync them across platforms.")};
    case Route::Kind::duplicates:
      return {.symbol = "checkmark.circle",
              .title = QStringLiteral("No Duplicates"),
              .description = QStringLiteral("No duplicate songs were found in your working library.")};
    // A route kind not listed above ends up here, so a newly added kind gets the general
    // placeholder without a compile error.
    default:
      break;
  }
  EmptyState state{.symbol = "music.note", .title = QStringLiteral("No Songs Yet")};
  if (model.canSync()) {
    state.description = QStringLiteral(
        "Import your Apple Music, Spotify, YouTube Music, Tidal, Qobuz, or Deezer library to "
        "start syncing.");
    // Stays visible but disabled during work: with busyDepth() at 1, enabled is false.
    state.buttons.push_back({.text = QStringLiteral("Import Libraries"),
                             .action = EmptyStateAction::importLibraries,
                             .enabled = model.busyDepth() == 0 && !model.isSyncing()});
  } else {
    state.description = QStringLiteral(
        "Follow the Setup Guide to connect your services, create your first verified backup and import "
        "your Master library.");
    state.buttons.push_back(
        {.text = QStringLiteral("Open Setup Guide"), .action = EmptyStateAction::openSetupGuide});
  }
  // Added after either branch, so the general placeholder has two buttons with this one last.
  state.buttons.push_back(
      {.text = QStringLiteral("Connections & Master"), .action = EmptyStateAction::openConnections});
  return state;
}

}  // namespace mervane
