#include "core/model/app_state.h"

#include "core/model/json.h"

namespace mervane {

PlatformMap<PlatformSettings> AppState::defaultSettings() {
  PlatformMap<PlatformSettings> settings;
  for (const MusicPlatform platform : kAllMusicPlatforms)
    settings.emplace(platform, PlatformSettings{});
  return settings;
}

PlatformSettings AppState::settings(MusicPlatform platform) const {
  const auto found = platformSettings.find(platform);
  return found == platformSettings.end() ? PlatformSettings{} : found->second;
}

namespace {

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
  w.field("conflictPolicy", s.conflictPolicy);
  w.field("driftSchedule", s.driftSchedule);
  w.field("durationToleranceSeconds", s.durationToleranceSeconds);
  w.field("hasCompletedSync", s.hasCompletedSync);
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
  s.masterPlatform = r.optionalValue<MusicPlatform>("masterPlatform");
  try {
    s.conflictPolicy = r.valueOr<ConflictPolicy>("conflictPolicy", ConflictPolicy::preferMaster);
  } catch (const JsonDecodeError&) {
    s.conflictPolicy = ConflictPolicy::preferMaster;
  }
  s.syncScope = r.valueOr<SyncScope>("syncScope",
                                     SyncScope{.libraryTracks = true, .playlists = true, .favorites = true});
  for (auto& [platform, settings] : r.valueOr<PlatformMap<PlatformSettings>>("platformSettings", {})) {
    s.platformSettings.insert_or_assign(platform, std::move(settings));
  }
  s.lastSnapshots = sharedSnapshots(r.valueOr<PlatformMap<PlatformSnapshot>>("lastSnapshots", {}));
  if (std::optional<PlatformMap<PlatformSnapshot>> imported =
          r.optionalValue<PlatformMap<PlatformSnapshot>>("lastImportedSnapshots")) {
    // A service imported and not synced since holds the same read in both lists: kept once.
    for (auto& [platform, snapshot] : *imported) {
      const auto last = s.lastSnapshots.find(platform);
      if (last != s.lastSnapshots.end() && last->second == snapshot)
        s.lastImportedSnapshots.emplace(platform, last->second);
      else
        s.lastImportedSnapshots.emplace(platform, std::move(snapshot));
    }
  } else {
    s.lastImportedSnapshots = s.lastSnapshots;
  }
  s.initialBackupID = r.optionalValue<std::string>("initialBackupID");
  s.revisionHead = r.optionalValue<std::string>("revisionHead");
  s.durationToleranceSeconds = r.valueOr<std::int64_t>("durationToleranceSeconds", 6);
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
