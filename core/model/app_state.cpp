/*
 * Writes an AppState as JSON, reads it back, and derives the default platform settings and the
 * matcher's tolerance. Decoding starts from a fresh state and lets the stored keys replace its
 * fields, so stored platform settings land on top of the six default records. Both ways of writing
 * end in the encodeAppState overload with callbacks, where a caller can supply the text of the
 * snapshots and the library. The two snapshot lists depend on each other while reading:
 * lastSnapshots has to be filled first, because lastImportedSnapshots is compared with it or
 * copied from it.
 */
#include "core/model/app_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/model/json.h"

namespace mervane {

namespace {

// "durationToleranceSeconds" as stored: any whole number, one beyond the 64-bit range read as the bound on
// its side.
struct StoredTolerance {
  std::int64_t seconds = 0;
};

}  // namespace

// Stands ahead of AppState's decode because a specialisation has to be declared before its first
// use. It only reads; the writer stores the plain integer field.
template <>
struct JsonCodec<StoredTolerance> {
  static constexpr std::string_view name() { return "integer"; }
  static StoredTolerance decode(const JsonValue& json) {
    try {
      return {JsonCodec<std::int64_t>::decode(json)};
    } catch (const JsonDecodeError&) {
      // A number the integer codec refuses is read again as a double: 99999999999999999999 becomes
      // 1e20 and gives the upper bound. 6.5 fails the trunc test and 1e400 fails from_chars, so
      // both reach the rethrow.
      if (json.kind() == JsonValue::Kind::number) {
        double value = 0;
        const std::from_chars_result read = std::from_chars(json.begin(), json.end(), value);
        // Only a whole number fails the 64-bit read for its size alone.
        if (read.ec == std::errc{} && std::trunc(value) == value && std::fabs(value) >= 0x1p63)
          return {value > 0 ? std::numeric_limits<std::int64_t>::max()
                            : std::numeric_limits<std::int64_t>::min()};
      }
      throw;
    }
  }
};

PlatformMap<PlatformSettings> AppState::defaultSettings() {
  PlatformMap<PlatformSettings> settings;
  for (const MusicPlatform platform : kAllMusicPlatforms)
    settings.emplace(platform, PlatformSettings{});
  return settings;
}

PlatformSettings AppState::settings(MusicPlatform platform) const {
  const auto found = platformSettings.find(platform);
  // Returns a copy, so changing the result leaves the state as it is.
  return found == platformSettings.end() ? PlatformSettings{} : found->second;
}

std::int64_t AppState::durationToleranceMs() const {
  // Clamping comes before the multiplication, which would otherwise overflow. The division rounds
  // down to 9223372036854775, so the greatest result is 9223372036854775000.
  constexpr std::int64_t kMostSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
  return std::clamp<std::int64_t>(durationToleranceSeconds, 1, kMostSeconds) * 1000;
}

namespace {

// Keys and values alternate in one array, as in ["deezer", {...}], and are paired by position. A
// callback that wrote no value, or two, would shift the pairs after it.
void encodeSnapshots(JsonWriter& w, const PlatformMap<SharedSnapshot>& snapshots,
                     const std::function<void(JsonWriter&, const SharedSnapshot&)>& writeSnapshot) {
  // As JsonCodec<PlatformMap<T>> writes it.
  w.beginArray();
  for (const auto& [platform, snapshot] : snapshots) {
    w.string(rawValue(platform));
    writeSnapshot(w, snapshot);
  }
  w.endArray();
}

}  // namespace

void encodeAppState(JsonWriter& w, const AppState& s, std::int64_t schema) {
  encodeAppState(
      w, s, schema, [](JsonWriter& writer, const SharedSnapshot& snapshot) { writer.value(*snapshot); },
      [](JsonWriter& writer, const SharedLibrary& library) { writer.value(*library); });
}

void encodeAppState(JsonWriter& w, const AppState& s, std::int64_t schema,
                    const std::function<void(JsonWriter&, const SharedSnapshot&)>& writeSnapshot,
                    const std::function<void(JsonWriter&, const SharedLibrary&)>& writeLibrary) {
  w.beginObject();
  // Keys go out in alphabetical order, not in the order decode reads them; a new field belongs at
  // its alphabetical place.
  w.field("conflictPolicy", s.conflictPolicy);
  w.field("driftSchedule", s.driftSchedule);
  w.field("durationToleranceSeconds", s.durationToleranceSeconds);
  w.field("hasCompletedSync", s.hasCompletedSync);
  // An empty optional leaves its key out altogether, which decode reads back as empty.
  w.optionalField("initialBackupID", s.initialBackupID);
  w.optionalField("lastDriftCheck", s.lastDriftCheck);
  w.key("lastImportedSnapshots");
  encodeSnapshots(w, s.lastImportedSnapshots, writeSnapshot);
  w.key("lastSnapshots");
  encodeSnapshots(w, s.lastSnapshots, writeSnapshot);
  w.key("library");
  writeLibrary(w, s.library);
  w.optionalField("masterPlatform", s.masterPlatform);
  w.field("platformSettings", s.platformSettings);
  w.optionalField("revisionHead", s.revisionHead);
  w.field("schema", schema);
  w.field("smartPlaylists", s.smartPlaylists);
  w.field("syncScope", s.syncScope);
  w.endObject();
}

void JsonCodec<AppState>::encode(JsonWriter& w, const AppState& s) {
  encodeAppState(w, s, s.schema);
}

// Keys are read in the order of the fields, so that of several unreadable keys the first one is reported.
AppState JsonCodec<AppState>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  AppState s;
  s.schema = r.valueOr<std::int64_t>("schema", 1);
  s.library = r.valueOr<MusicLibrary>("library", {});
  // Assigned even when the key is missing, which clears the Apple Music default that `s` starts
  // with.
  s.masterPlatform = r.optionalValue<MusicPlatform>("masterPlatform");
  try {
    s.conflictPolicy = r.valueOr<ConflictPolicy>("conflictPolicy", ConflictPolicy::preferMaster);
  } catch (const JsonDecodeError&) {
    s.conflictPolicy = ConflictPolicy::preferMaster;
  }
  s.syncScope = r.valueOr<SyncScope>("syncScope",
                                     SyncScope{.libraryTracks = true, .playlists = true, .favorites = true});
  for (auto& [platform, settings] : r.valueOr<PlatformMap<PlatformSettings>>("platformSettings", {})) {
    // Replaces the whole record; fields the stored entry lacks were already given defaults by the
    // record's own codec.
    s.platformSettings.insert_or_assign(platform, std::move(settings));
  }
  s.lastSnapshots = sharedSnapshots(r.valueOr<PlatformMap<PlatformSnapshot>>("lastSnapshots", {}));
  if (std::optional<PlatformMap<PlatformSnapshot>> imported =
          r.optionalValue<PlatformMap<PlatformSnapshot>>("lastImportedSnapshots")) {
    // A service imported and not synced since holds the same read in both lists: kept once.
    for (auto& [platform, snapshot] : *imported) {
      const auto last = s.lastSnapshots.find(platform);
      // Compares contents, then copies the holder from lastSnapshots, so both lists point at one
      // snapshot in memory.
      if (last != s.lastSnapshots.end() && last->second == snapshot)
        s.lastImportedSnapshots.emplace(platform, last->second);
      else
        s.lastImportedSnapshots.emplace(platform, std::move(snapshot));
    }
  } else {
    // Reached for a missing or null key. A stored empty array counts as a value and leaves the
    // imported list empty.
    s.lastImportedSnapshots = s.lastSnapshots;
  }
  s.initialBackupID = r.optionalValue<std::string>("initialBackupID");
  s.revisionHead = r.optionalValue<std::string>("revisionHead");
  // A tolerance the settings do not offer (a file edited by hand) reads as the nearest one they do.
  s.durationToleranceSeconds =
      std::clamp(r.valueOr<StoredTolerance>("durationToleranceSeconds", {6}).seconds,
                 AppState::kLeastToleranceSeconds, AppState::kGreatestToleranceSeconds);
  s.hasCompletedSync = r.valueOr<bool>("hasCompletedSync", false);
  s.smartPlaylists = r.valueOr<std::vector<SmartPlaylist>>("smartPlaylists", {});
  try {
    s.driftSchedule = r.valueOr<SyncDriftSchedule>("driftSchedule", SyncDriftSchedule::off);
  } catch (const JsonDecodeError&) {
    s.driftSchedule = SyncDriftSchedule::off;
  }
  s.lastDriftCheck = r.optionalValue<Date>("lastDriftCheck");
  return s;
}

}  // namespace mervane
