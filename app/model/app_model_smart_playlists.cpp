/*
 * Edits the smart playlists held in the model's state, matching them by id. An edit changes the
 * list in memory, emits stateChanged, writes the state through persistState and sets a status.
 * Without a loaded workspace the edits return at once, while the lookup still reads the list.
 * Clearing the match cache needs no loaded workspace and goes to the vault directly, since the
 * cache is saved apart from the state.
 */
#include <algorithm>
#include <set>
#include <string>

#include "app/model/app_model.h"

namespace mervane {

std::optional<SmartPlaylist> AppModel::smartPlaylist(const std::string& id) const {
  for (const SmartPlaylist& stored : state_.smartPlaylists)
    if (stored.id == id) return stored;
  return std::nullopt;
}

void AppModel::saveSmartPlaylist(const SmartPlaylist& playlist) {
  if (!workspaceLoaded_) return;
  std::vector<SmartPlaylist>& stored = state_.smartPlaylists;
  const auto found = std::find_if(stored.begin(), stored.end(),
                                  [&](const SmartPlaylist& each) { return each.id == playlist.id; });
  std::string prefix;
  if (found != stored.end()) {
    *found = playlist;
    prefix = "Updated smart playlist “";
  } else {
    stored.push_back(playlist);
    prefix = "Created smart playlist “";
  }
  Q_EMIT stateChanged();
  setStatus(prefix + playlist.displayName() + "”");
  persistState();
}

void AppModel::deleteSmartPlaylist(const SmartPlaylist& playlist) {
  if (!workspaceLoaded_) return;
  // Drops every record with the id, whereas saving replaces just the first match.
  std::erase_if(state_.smartPlaylists, [&](const SmartPlaylist& each) { return each.id == playlist.id; });
  Q_EMIT stateChanged();
  persistState();
  setStatus("Deleted smart playlist “" + playlist.displayName() + "”");
}

void AppModel::addSmartPlaylistPresets() {
  if (!workspaceLoaded_) return;
  std::set<std::string> present;
  for (const SmartPlaylist& stored : state_.smartPlaylists)
    present.insert(stored.id);
  int added = 0;
  for (SmartPlaylist& preset : SmartPlaylist::builtInPresets()) {
    if (present.contains(preset.id)) continue;
    state_.smartPlaylists.push_back(std::move(preset));
    added += 1;
  }
  // With nothing added, nothing is signalled or saved, so other unsaved changes stay unsaved.
  if (added == 0) return;
  Q_EMIT stateChanged();
  persistState();
  setStatus("Added " + std::to_string(added) + " smart playlist preset(s)");
}

void AppModel::clearMatchCache() {
  // Memory is emptied first, so a failed write still leaves this model without the old matches.
  setMatchCache(MatchCache{});
  if (vault_) {
    try {
      vault_->saveMatchCache(matchCache_);
    } catch (...) {
      // The old file stays until the next successful save of the cache.
    }
  }
  setStatus("Cleared cross-platform match cache");
}

}  // namespace mervane
