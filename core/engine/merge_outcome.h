#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/change.h"
#include "core/model/music_library.h"
#include "core/model/music_platform.h"

namespace mervane {

// One choice of a conflict. `id` is what the caller sends back: "local" or a platform's raw value.
struct ConflictOption {
  std::string id{};
  std::string sourceLabel{};
  std::optional<MusicPlatform> platform{};
  std::string summary{};
  bool isDeletion = false;
  std::optional<bool> favoriteValue{};                         // favourite conflicts only
  std::optional<std::vector<std::string>> playlistTrackIDs{};  // playlist conflicts only

  friend bool operator==(const ConflictOption&, const ConflictOption&) = default;
};

// A decision an import leaves to the user. `id` is "fav::" or "del::" + a song id, or "pl::" + a
// playlist id; answers travel as a dictionary from conflict id to option id.
struct MergeConflict {
  std::string id;
  std::optional<std::string> trackID;
  std::optional<std::string> playlistID;
  std::string title;
  std::string reason;
  std::vector<ConflictOption> options;  // in the order they are shown

  friend bool operator==(const MergeConflict&, const MergeConflict&) = default;
};

// What an import produced: the merged library, the open conflicts (ordered by title), notes about skipped
// platforms, the change lines from the input library, and the removals with their warning.
struct MergeOutcome {
  MusicLibrary library;
  std::vector<MergeConflict> conflicts;
  std::vector<std::string> notes;
  std::vector<Change> changes;
  std::int64_t pendingRemovalCount = 0;
  std::optional<std::string> removalWarning;
};

}  // namespace mervane
