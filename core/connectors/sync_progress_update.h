#pragma once

#include <cstdint>
#include <string>

#include "core/model/music_platform.h"

namespace mervane {

// One progress report of a running apply. The fields may be changed after construction.
struct SyncProgressUpdate {
  MusicPlatform platform;
  std::string phase;   // short name of the current step
  std::string detail;  // what is being worked on, e.g. "Artist - Title"
  std::int64_t completedSteps;
  std::int64_t totalSteps;

  // Stores the values unchanged, except that a total below 1 is stored as 1.
  SyncProgressUpdate(MusicPlatform platform, std::string phase, std::string detail,
                     std::int64_t completedSteps, std::int64_t totalSteps);

  // completedSteps / max(totalSteps, 1), clamped to 0...1.
  double fraction() const;

  friend bool operator==(const SyncProgressUpdate&, const SyncProgressUpdate&) = default;
};

}  // namespace mervane
