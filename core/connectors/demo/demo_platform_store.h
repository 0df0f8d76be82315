#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/date.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

// The simulated accounts of Demo mode: one snapshot per platform, kept in memory only. The app model owns
// one store and every Demo connector shares it through std::shared_ptr. Every member function may be
// called from any thread; calls run one at a time, and snapshots go in and out as copies, so a caller that
// reads, changes and writes back holds no lock in between (the last write wins). Nothing here throws.
class DemoPlatformStore {
 public:
  using Snapshots = std::map<MusicPlatform, PlatformSnapshot>;
  // The current time, as the store stamps the empty account it hands out.
  using Clock = std::function<Date()>;

  explicit DemoPlatformStore(Snapshots snapshots, Clock clock = &now);

  DemoPlatformStore(const DemoPlatformStore&) = delete;
  DemoPlatformStore& operator=(const DemoPlatformStore&) = delete;

  // The seed accounts of all six platforms, every time in them relative to the current time.
  static Snapshots defaultSnapshots();
  // The same seed, relative to `now`.
  static Snapshots defaultSnapshots(Date now);

  // A copy of the whole table.
  Snapshots snapshots() const;
  // A copy of the platform's snapshot. A platform without an entry reads, without being stored, as an
  // empty account "demo-<raw value>" named "Demo" and captured now.
  PlatformSnapshot snapshot(MusicPlatform platform) const;
  // Replaces the platform's entry, or adds it.
  void setSnapshot(PlatformSnapshot&& snapshot, MusicPlatform platform);
  // The same with a copy of `snapshot`, made once the old entry has gone so that the two are never held
  // together.
  void setSnapshot(const PlatformSnapshot& snapshot, MusicPlatform platform);

 private:
  const Clock clock_;
  mutable std::mutex mutex_;
  Snapshots snapshots_;
};

// The link a simulated service gives the song with this native id: none on Apple Music, a track URI on
// Spotify, the service's public web link of the song elsewhere.
std::optional<std::string> demoURI(MusicPlatform platform, std::string_view nativeID);

}  // namespace mervane
