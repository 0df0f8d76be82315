/*
 * Checks the defaults, the JSON form and the tolerant reading of AppState and PlatformSettings,
 * along with the names of YouTubeAuthMode. Helpers build a settings record and snapshots with
 * known values, and others take written JSON apart with Boost.JSON so that keys and platform
 * arrays can be examined directly. Tests of reading start from short JSON literals, while round
 * trips start from a state filled in memory and compare the written text as well as fields. The
 * tests share constants only, so they do not depend on the order they run in.
 */
#include "core/model/app_state.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "core/model/json.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Both times are whole seconds because the stored date form takes no fraction. They differ from
// each other so that swapping lastSyncedAt and lastReadAt would show.
const Date kSynced = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{30};
const Date kRead = sys_days{year{2025} / 2 / 28} + hours{23} + seconds{59};

// Collects the top-level keys only. The set drops their order, so a test using it checks which
// keys are present, not how they are arranged.
std::set<std::string> keysOf(std::string_view json) {
  std::set<std::string> keys;
  const boost::json::value document = boost::json::parse(json);
  for (const auto& entry : document.as_object())
    keys.emplace(entry.key());
  return keys;
}

// The platform-keyed array of a state's JSON, as raw value to the JSON of the value.
std::map<std::string, boost::json::value> platformEntries(const boost::json::value& flat) {
  std::map<std::string, boost::json::value> out;
  const boost::json::array& array = flat.as_array();
  // Steps over pairs: ["tidal", {...}] gives one entry under "tidal". The bound `i + 1` keeps an
  // odd last element from causing a read past the end, and a repeated platform keeps its last
  // value.
  for (std::size_t i = 0; i + 1 < array.size(); i += 2)
    out[std::string(array[i].as_string())] = array[i + 1];
  return out;
}

// Each value here differs from the default record's, so a field lost in writing or reading makes a
// round trip unequal. The legacy YouTube secret is left unset because it is not written and could
// not come back.
PlatformSettings everyFieldSet() {
  return PlatformSettings{.enabled = false,
                          .syncMode = PlatformSyncMode::overwrite,
                          .accountID = "acc",
                          .accountName = "Account Name",
                          .lastSyncedAt = kSynced,
                          .lastReadAt = kRead,
                          .spotifyClientID = "spotify-client",
                          .youtubeClientID = "google-client",
                          .youtubeAuthMode = YouTubeAuthMode::oauth,
                          .appleMusicUseWebAPI = true,
                          .appleMusicStorefront = "de",
                          .tidalClientID = "tidal-client",
                          .qobuzAppID = "qobuz-app",
                          .deezerAppID = "deezer-app"};
}

// Two calls with the same arguments give equal but separate snapshots, and another account name
// makes them unequal. The test of shared snapshots relies on both.
PlatformSnapshot snapshotOf(MusicPlatform platform, std::string account) {
  PlatformSnapshot snapshot;
  snapshot.platform = platform;
  snapshot.accountID = std::move(account);
  snapshot.accountName = "Name";
  snapshot.capturedAt = kRead;
  return snapshot;
}

// The raw values are the text stored in files, so renaming one would make existing settings
// unreadable. Matching is case-sensitive: "WebSession" gives no value.
TEST(YouTubeAuthMode, RawValuesAndDisplayNames) {
  EXPECT_EQ(kAllYouTubeAuthModes, (std::array{YouTubeAuthMode::oauth, YouTubeAuthMode::webSession}));
  EXPECT_EQ(rawValue(YouTubeAuthMode::oauth), "oauth");
  EXPECT_EQ(rawValue(YouTubeAuthMode::webSession), "webSession");
  EXPECT_EQ(displayName(YouTubeAuthMode::oauth), "Google OAuth (YouTube API)");
  EXPECT_EQ(displayName(YouTubeAuthMode::webSession), "YouTube Music Browser Session");
  EXPECT_EQ(fromRawValue<YouTubeAuthMode>("webSession"), YouTubeAuthMode::webSession);
  EXPECT_EQ(fromRawValue<YouTubeAuthMode>("WebSession"), std::nullopt);
}

TEST(PlatformSettings, DefaultRecordHoldsTheStatedDefaults) {
  const PlatformSettings s;
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.syncMode, PlatformSyncMode::merge);
  // The expression is true as soon as one of the five optionals holds a value, so this single
  // check requires all of them to be empty.
  EXPECT_FALSE(s.accountID || s.accountName || s.lastSyncedAt || s.lastReadAt || s.legacyYouTubeClientSecret);
  EXPECT_EQ(s.youtubeAuthMode, YouTubeAuthMode::webSession);
  EXPECT_FALSE(s.appleMusicUseWebAPI);
  EXPECT_EQ(s.appleMusicStorefront, "us");
  for (const std::string* text :
       {&s.spotifyClientID, &s.youtubeClientID, &s.tidalClientID, &s.qobuzAppID, &s.deezerAppID}) {
    EXPECT_EQ(*text, "");
  }
}

// Designated initializers have to follow declaration order, so everyFieldSet would not compile if
// the fields were reordered. The checks here show that each value arrived in its own field.
TEST(PlatformSettings, InitializerStoresFourteenFieldsInOrderAndNoLegacySecret) {
  const PlatformSettings s = everyFieldSet();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.syncMode, PlatformSyncMode::overwrite);
  EXPECT_EQ(s.accountID, "acc");
  EXPECT_EQ(s.accountName, "Account Name");
  EXPECT_EQ(s.lastSyncedAt, kSynced);
  EXPECT_EQ(s.lastReadAt, kRead);
  EXPECT_EQ(s.spotifyClientID, "spotify-client");
  EXPECT_EQ(s.youtubeClientID, "google-client");
  EXPECT_EQ(s.legacyYouTubeClientSecret, std::nullopt);
  EXPECT_EQ(s.youtubeAuthMode, YouTubeAuthMode::oauth);
  EXPECT_TRUE(s.appleMusicUseWebAPI);
  EXPECT_EQ(s.appleMusicStorefront, "de");
  EXPECT_EQ(s.tidalClientID, "tidal-client");
  EXPECT_EQ(s.qobuzAppID, "qobuz-app");
  EXPECT_EQ(s.deezerAppID, "deezer-app");
}

// The secret counts in comparisons although it is not written, so a record that holds one does not
// equal itself after a round trip.
TEST(PlatformSettings, EqualityCoversTheLegacySecret) {
  PlatformSettings a;
  PlatformSettings b;
  b.legacyYouTubeClientSecret = "secret";
  EXPECT_NE(a, b);
  a.legacyYouTubeClientSecret = "secret";
  EXPECT_EQ(a, b);
}

TEST(PlatformSettings, RoundTripsEveryFieldAndWritesRequiredKeysAlways) {
  const PlatformSettings s = everyFieldSet();
  const std::string json = JSON::encode(s, false);
  EXPECT_EQ(JSON::decode<PlatformSettings>(json), s);
  // The exact set also catches an extra key, such as the legacy secret's.
  EXPECT_EQ(keysOf(json),
            (std::set<std::string>{"accountID", "accountName", "appleMusicStorefront", "appleMusicUseWebAPI",
                                   "deezerAppID", "enabled", "lastReadAt", "lastSyncedAt", "qobuzAppID",
                                   "spotifyClientID", "syncMode", "tidalClientID", "youtubeAuthMode",
                                   "youtubeClientID"}));
  EXPECT_NE(json.find("\"lastSyncedAt\":\"2025-03-01T09:30:00Z\""), std::string::npos);
  EXPECT_NE(json.find("\"youtubeAuthMode\":\"oauth\""), std::string::npos);

  // Comparing the full text fixes three things at once: the keys are in alphabetical order, false
  // and empty strings are still written, and empty optionals such as accountID leave no key.
  const std::string defaults = JSON::encode(PlatformSettings{}, false);
  EXPECT_EQ(defaults,
            R"({"appleMusicStorefront":"us","appleMusicUseWebAPI":false,"deezerAppID":"","enabled":true,)"
            R"("qobuzAppID":"","spotifyClientID":"","syncMode":"merge","tidalClientID":"",)"
            R"("youtubeAuthMode":"webSession","youtubeClientID":""})");
}

TEST(PlatformSettings, EmptyObjectAndNullsReadAsTheDefaultRecord) {
  EXPECT_EQ(JSON::decode<PlatformSettings>("{}"), PlatformSettings{});
  // Null counts as missing even for fields that are not optional, such as `enabled`, and a key
  // that no field claims is passed over together with its array.
  EXPECT_EQ(JSON::decode<PlatformSettings>(
                R"({"enabled":null,"syncMode":null,"accountID":null,"appleMusicStorefront":null,)"
                R"("youtubeAuthMode":null,"youtubeClientSecret":null,"someFutureKey":[1,2]})"),
            PlatformSettings{});
}

TEST(PlatformSettings, LegacySecretIsReadWhenNonEmptyAndNeverWritten) {
  // An empty secret reads as none, so code that looks for a legacy secret has one absent case to
  // handle instead of two.
  EXPECT_EQ(JSON::decode<PlatformSettings>(R"({"youtubeClientSecret":""})").legacyYouTubeClientSecret,
            std::nullopt);
  // The surrounding spaces have to survive, which shows that the value is not trimmed.
  const PlatformSettings s = JSON::decode<PlatformSettings>(R"({"youtubeClientSecret":" s3cret "})");
  EXPECT_EQ(s.legacyYouTubeClientSecret, " s3cret ");
  EXPECT_EQ(JSON::encode(s, false).find("youtubeClientSecret"), std::string::npos);

  // Repeats the check through a whole state, since there the settings are written as part of the
  // platform array.
  AppState state;
  state.platformSettings[MusicPlatform::youtubeMusic] = s;
  EXPECT_EQ(JSON::encode(state, false).find("youtubeClientSecret"), std::string::npos);
}

// Unlike the legacy secret, an account ID keeps the difference between an empty string and no
// value.
TEST(PlatformSettings, EmptyAccountIDStaysEmptyAndMissingStaysAbsent) {
  EXPECT_EQ(JSON::decode<PlatformSettings>(R"({"accountID":""})").accountID, "");
  EXPECT_EQ(JSON::decode<PlatformSettings>(R"({"accountName":"x"})").accountID, std::nullopt);
}

TEST(PlatformSettings, WrongKindOrUnknownCaseFailsTheRead) {
  // Each text has a single defect: a wrong kind, an unknown case, a fraction in the seconds or a
  // root that is no object. An unknown case is an error here, while AppState forgives one in its
  // conflict policy and drift schedule.
  for (const char* json :
       {R"({"enabled":"yes"})", R"({"syncMode":"mirror"})", R"({"youtubeAuthMode":"cookies"})",
        R"({"accountID":5})", R"({"lastReadAt":"2025-03-01T09:30:00.5Z"})",
        R"({"appleMusicStorefront":false})", R"({"youtubeClientSecret":1})", R"([])"}) {
    EXPECT_THROW(JSON::decode<PlatformSettings>(json), JsonDecodeError) << json;
  }
}

// Every value of a fresh state except the schema and the Master, which older files read differently.
void expectFreshBesidesSchemaAndMaster(const AppState& s) {
  EXPECT_TRUE(s.library->isEmpty());
  EXPECT_EQ(s.conflictPolicy, ConflictPolicy::preferMaster);
  EXPECT_EQ(s.syncScope, (SyncScope{.libraryTracks = true, .playlists = true, .favorites = true}));
  EXPECT_EQ(s.platformSettings, AppState::defaultSettings());
  EXPECT_TRUE(s.lastSnapshots.empty() && s.lastImportedSnapshots.empty() && s.smartPlaylists.empty());
  EXPECT_FALSE(s.initialBackupID || s.revisionHead || s.lastDriftCheck);
  EXPECT_EQ(s.durationToleranceSeconds, 6);
  EXPECT_FALSE(s.hasCompletedSync);
  EXPECT_EQ(s.driftSchedule, SyncDriftSchedule::off);
}

TEST(AppState, FreshStateHoldsTheStatedValues) {
  const AppState s;
  EXPECT_EQ(AppState::kCurrentSchema, 2);
  EXPECT_EQ(s.schema, 2);
  EXPECT_EQ(s.masterPlatform, MusicPlatform::appleMusic);
  expectFreshBesidesSchemaAndMaster(s);

  const auto defaults = AppState::defaultSettings();
  // Equal sizes together with a lookup of each platform prove one record per service and no extra
  // ones. The assertion ends the test early because at() would throw for a missing service.
  ASSERT_EQ(defaults.size(), kAllMusicPlatforms.size());
  for (const MusicPlatform platform : kAllMusicPlatforms)
    EXPECT_EQ(defaults.at(platform), PlatformSettings{});
}

TEST(AppState, SettingsForFallsBackToTheDefaultRecordWithoutChangingTheState) {
  AppState s;
  s.platformSettings[MusicPlatform::spotify].spotifyClientID = "mine";
  // A fresh state has a record for each service, so the entry must be erased before the fallback
  // can be reached.
  s.platformSettings.erase(MusicPlatform::deezer);
  EXPECT_EQ(s.settings(MusicPlatform::spotify).spotifyClientID, "mine");
  EXPECT_EQ(s.settings(MusicPlatform::deezer), PlatformSettings{});
  // A lookup through the map's operator[] would have added a Deezer entry; this check rules that
  // out.
  EXPECT_FALSE(s.platformSettings.contains(MusicPlatform::deezer));
}

TEST(AppState, EmptyObjectReadsAsOlderStateWithoutMaster) {
  const AppState s = JSON::decode<AppState>("{}");
  EXPECT_EQ(s.schema, 1);
  EXPECT_EQ(s.masterPlatform, std::nullopt);
  expectFreshBesidesSchemaAndMaster(s);

  // The four keys missing from this set are the empty optionals: masterPlatform, initialBackupID,
  // revisionHead and lastDriftCheck. A state without a Master therefore still has none after being
  // written and read again.
  EXPECT_EQ(keysOf(JSON::encode(s, false)),
            (std::set<std::string>{"conflictPolicy", "driftSchedule", "durationToleranceSeconds",
                                   "hasCompletedSync", "lastImportedSnapshots", "lastSnapshots", "library",
                                   "platformSettings", "schema", "smartPlaylists", "syncScope"}));
}

TEST(AppState, NullReadsLikeAMissingKey) {
  const AppState s = JSON::decode<AppState>(
      R"({"schema":null,"library":null,"masterPlatform":null,"conflictPolicy":null,"syncScope":null,)"
      R"("platformSettings":null,"lastSnapshots":null,"lastImportedSnapshots":null,"initialBackupID":null,)"
      R"("revisionHead":null,"durationToleranceSeconds":null,"hasCompletedSync":null,"smartPlaylists":null,)"
      R"("driftSchedule":null,"lastDriftCheck":null})");
  // Comparing the encoded texts covers all the stored fields in one step, including the schema of
  // 1 that a null has to give.
  EXPECT_EQ(JSON::encode(s, false), JSON::encode(JSON::decode<AppState>("{}"), false));
}

// The two snapshot lists hold different services, so a mix-up between them would show, and the
// stored imported list keeps decode from falling back to the last snapshots.
TEST(AppState, RoundTripsEveryFieldWithPlatformKeyedArrays) {
  AppState s;
  s.library.edit().tracks.push_back(Track{.id = "t-1",
                                          .title = "Song",
                                          .artist = "Artist",
                                          .durationMs = 180000,
                                          .inLibrary = true,
                                          .isFavorite = true});
  s.library.edit().playlists.push_back(Playlist{.id = "pl-1", .name = "List", .trackIDs = {"t-1"}});
  s.masterPlatform = MusicPlatform::spotify;
  s.conflictPolicy = ConflictPolicy::ask;
  s.syncScope = SyncScope{.libraryTracks = true, .favorites = true};
  s.platformSettings[MusicPlatform::tidal] = everyFieldSet();
  s.lastSnapshots[MusicPlatform::deezer] = snapshotOf(MusicPlatform::deezer, "d");
  s.lastImportedSnapshots[MusicPlatform::qobuz] = snapshotOf(MusicPlatform::qobuz, "q");
  s.initialBackupID = "2025-03-01T09-30-00Z-3f9a0c1e";
  s.revisionHead = std::string(64, 'a');
  s.durationToleranceSeconds = 9;
  s.hasCompletedSync = true;
  s.smartPlaylists = SmartPlaylist::builtInPresets();
  s.driftSchedule = SyncDriftSchedule::every6Hours;
  s.lastDriftCheck = kSynced;

  const std::string json = JSON::encode(s, false);
  const AppState back = JSON::decode<AppState>(json);
  // Equal text after a second encoding also covers the fields not compared one by one below, such
  // as syncScope, revisionHead and smaller values.
  EXPECT_EQ(JSON::encode(back, false), json);
  EXPECT_EQ(back.schema, 2);
  EXPECT_EQ(back.library, s.library);
  EXPECT_EQ(back.masterPlatform, MusicPlatform::spotify);
  EXPECT_EQ(back.platformSettings, s.platformSettings);
  EXPECT_EQ(back.lastSnapshots, s.lastSnapshots);
  EXPECT_EQ(back.lastImportedSnapshots, s.lastImportedSnapshots);
  EXPECT_EQ(back.smartPlaylists, s.smartPlaylists);
  EXPECT_EQ(back.driftSchedule, SyncDriftSchedule::every6Hours);
  EXPECT_EQ(back.lastDriftCheck, kSynced);

  const boost::json::value document = boost::json::parse(json);
  EXPECT_EQ(document.at("driftSchedule"), "Every 6 Hours");
  EXPECT_EQ(document.at("masterPlatform"), "spotify");
  const auto settings = platformEntries(document.at("platformSettings"));
  // Only the Tidal record was changed, yet all six are written, because a fresh state already
  // holds the defaults. Snapshots have no such defaults, so their array has just the one that was
  // set.
  EXPECT_EQ(settings.size(), 6U);
  EXPECT_EQ(settings.at("tidal").at("tidalClientID"), "tidal-client");
  EXPECT_EQ(platformEntries(document.at("lastSnapshots")).size(), 1U);
}

TEST(AppState, FailuresOfConflictPolicyAndDriftScheduleAreIgnored) {
  // The rows mix unknown names with values of the wrong kind, since the fallback has to take in
  // both sorts of failure.
  for (const char* json : {R"({"conflictPolicy":"preferNewest","driftSchedule":"Hourly"})",
                           R"({"conflictPolicy":3,"driftSchedule":{"x":1}})",
                           R"({"conflictPolicy":["ask"],"driftSchedule":"off"})"}) {
    const AppState s = JSON::decode<AppState>(json);
    EXPECT_EQ(s.conflictPolicy, ConflictPolicy::preferMaster) << json;
    EXPECT_EQ(s.driftSchedule, SyncDriftSchedule::off) << json;
  }
  // A readable schedule is still taken, so the `off` results above come from the fallback and not
  // from the key being ignored.
  EXPECT_EQ(
      JSON::decode<AppState>(R"({"conflictPolicy":"preferLocal","driftSchedule":"Weekly"})").driftSchedule,
      SyncDriftSchedule::weekly);
}

TEST(AppState, AnyOtherUnreadableKeyFailsTheWholeRead) {
  // In the first row the unreadable policy would be forgiven, but the unknown Master still fails
  // the read. Other rows put the defect deeper: one bad `enabled` inside a single service's
  // record, or a sync scope with members missing, is enough to refuse the whole document.
  const char* cases[] = {
      R"({"conflictPolicy":"nonsense","masterPlatform":"napster"})",
      R"({"schema":"2"})",
      R"({"schema":2.5})",
      R"({"library":{"tracks":[]}})",
      R"({"syncScope":{"libraryTracks":true}})",
      R"({"platformSettings":["spotify",{"enabled":"no"}]})",
      R"({"platformSettings":["winamp",{}]})",
      R"({"lastSnapshots":{"spotify":{}}})",
      R"({"lastImportedSnapshots":[1]})",
      R"({"initialBackupID":7})",
      R"({"revisionHead":false})",
      R"({"durationToleranceSeconds":"6"})",
      R"({"hasCompletedSync":1})",
      R"({"smartPlaylists":{}})",
      R"({"lastDriftCheck":"yesterday"})",
  };
  for (const char* json : cases)
    EXPECT_THROW(JSON::decode<AppState>(json), JsonDecodeError) << json;
}

TEST(AppState, TheFirstUnreadableKeyInFieldOrderIsReported) {
  try {
    // Three keys are unreadable. The schema is read first and ends the decode there; the policy's
    // failure would have been swallowed, and smartPlaylists would have been the next to be
    // reported.
    JSON::decode<AppState>(R"({"schema":"x","smartPlaylists":5,"conflictPolicy":1})");
    // Reached only when decode throws nothing, which would otherwise let the test pass without
    // checking anything.
    FAIL();
  } catch (const JsonDecodeError& error) {
    EXPECT_NE(std::string(error.what()).find("schema"), std::string::npos) << error.what();
  }
}

TEST(AppState, StoredSettingsReplaceTheDefaultsWholeServiceByService) {
  const AppState s = JSON::decode<AppState>(R"({"platformSettings":["spotify",{"spotifyClientID":"abc"}]})");
  ASSERT_EQ(s.platformSettings.size(), 6U);
  // The stored entry has just a client ID, so the expected record is the default one with that
  // field changed.
  PlatformSettings expected;
  expected.spotifyClientID = "abc";
  EXPECT_EQ(s.platformSettings.at(MusicPlatform::spotify), expected);
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    if (platform != MusicPlatform::spotify) {
      EXPECT_EQ(s.platformSettings.at(platform), PlatformSettings{});
    }
  }
}

TEST(AppState, MissingImportedSnapshotsReadAsTheLastSnapshots) {
  const PlatformSnapshot snapshot = snapshotOf(MusicPlatform::deezer, "a");
  AppState written;
  written.lastSnapshots[MusicPlatform::deezer] = snapshot;
  // The encoder writes lastImportedSnapshots even when it is empty, so the key has to be removed
  // from the parsed document to imitate a file without it.
  boost::json::object object = boost::json::parse(JSON::encode(written, false)).as_object();
  object.erase("lastImportedSnapshots");
  const AppState s = JSON::decode<AppState>(boost::json::serialize(object));
  EXPECT_EQ(s.lastSnapshots, written.lastSnapshots);
  EXPECT_EQ(s.lastImportedSnapshots, written.lastSnapshots);

  // An empty array is a stored value, not a missing key: it means nothing was imported, and the
  // last snapshots must not be copied in.
  object["lastImportedSnapshots"] = boost::json::array{};
  EXPECT_TRUE(JSON::decode<AppState>(boost::json::serialize(object)).lastImportedSnapshots.empty());
}

TEST(AppState, AReadInBothListsIsHeldOnceAndWrittenInBoth) {
  AppState written;
  // Deezer's two snapshots are equal but built separately, so any sharing seen after decoding was
  // made by decode. Spotify's differ in account name and have to stay apart.
  written.lastSnapshots[MusicPlatform::deezer] = snapshotOf(MusicPlatform::deezer, "same");
  written.lastSnapshots[MusicPlatform::spotify] = snapshotOf(MusicPlatform::spotify, "refreshed");
  written.lastImportedSnapshots[MusicPlatform::deezer] = snapshotOf(MusicPlatform::deezer, "same");
  written.lastImportedSnapshots[MusicPlatform::spotify] = snapshotOf(MusicPlatform::spotify, "imported");
  const std::string json = JSON::encode(written, false);

  const AppState s = JSON::decode<AppState>(json);
  // Takes the addresses of the held snapshots, because comparing contents could not tell one
  // shared object from two equal ones.
  const auto held = [&s](MusicPlatform platform) {
    return std::pair(&*s.lastSnapshots.at(platform), &*s.lastImportedSnapshots.at(platform));
  };
  EXPECT_EQ(held(MusicPlatform::deezer).first, held(MusicPlatform::deezer).second);
  EXPECT_NE(held(MusicPlatform::spotify).first, held(MusicPlatform::spotify).second);
  EXPECT_EQ(s.lastImportedSnapshots.at(MusicPlatform::spotify),
            written.lastImportedSnapshots.at(MusicPlatform::spotify));
  // Sharing is a matter of memory only: the text still has the snapshot in both lists.
  EXPECT_EQ(JSON::encode(s, false), json);

  // Changing one list's read leaves the other's as it was.
  AppState changed = s;
  // At this point the snapshot is held by both lists of `s` and of its copy `changed`. The edit
  // has to give this one holder its own snapshot first, or the new name would appear in the other
  // three places.
  changed.lastSnapshots.at(MusicPlatform::deezer).edit().accountName = "Other";
  EXPECT_EQ(changed.lastImportedSnapshots.at(MusicPlatform::deezer),
            written.lastImportedSnapshots.at(MusicPlatform::deezer));
  EXPECT_EQ(s.lastSnapshots.at(MusicPlatform::deezer), written.lastSnapshots.at(MusicPlatform::deezer));
}

// A file edited by hand can hold any tolerance; the settings offer 2 to 20 seconds.
TEST(AppState, AToleranceReadsClampedToTheOfferedRangeAndAnInRangeOneUnchanged) {
  // Reading has two stages, first to a 64-bit integer and then into 2 to 20. 9e18 lies below 2^63
  // and passes the first stage as it is, while 1e19 lies above and becomes the 64-bit maximum;
  // both end as 20. 7.0 shows that a whole number may be written with a fraction part of zero.
  const struct {
    const char* stored;
    std::int64_t read;
  } cases[] = {
      {"2", 2},
      {"6", 6},
      {"20", 20},
      {"7.0", 7},
      {"1", 2},
      {"0", 2},
      {"-4", 2},
      {"-5", 2},
      {"21", 20},
      {"50", 20},
      {"9e18", 20},
      {"9223372036854775807", 20},
      {"-9223372036854775808", 2},
      // Beyond 64 bits: as far out as the bound on its side.
      {"9223372036854775808", 20},
      {"99999999999999999999", 20},
      {"1e19", 20},
      {"-1e300", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The number is put into the text unquoted, so decode sees the exact spelling, exponent or
    // fraction included.
    const AppState s =
        JSON::decode<AppState>(std::string(R"({"durationToleranceSeconds":)") + c.stored + "}");
    EXPECT_EQ(s.durationToleranceSeconds, c.read);
  }
  // Not a whole number, or not a number a double holds: the read fails as for any unreadable key.
  for (const char* stored : {"6.5", "1e400", "-1e400", "\"6\"", "true"}) {
    // 6.5 is not whole, 1e400 is too large for a double, and the last two are not numbers, so none
    // of them qualifies for a bound and the integer codec's error is passed on.
    EXPECT_THROW(JSON::decode<AppState>(std::string(R"({"durationToleranceSeconds":)") + stored + "}"),
                 JsonDecodeError)
        << stored;
  }
}

// The matcher's tolerance is the setting in milliseconds, at least a second, for any setting made in memory.
TEST(AppState, TheToleranceInMillisecondsIsAtLeastASecondAndNeverOverflows) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The lower limit here is 1 second, not the 2 that decoding enforces, so a setting of 1 gives
  // 1000. The two largest settings are cut to kMax / 1000 before being multiplied, which loses
  // only the final 807 of kMax.
  const struct {
    std::int64_t seconds;
    std::int64_t milliseconds;
  } cases[] = {
      {6, 6000},
      {2, 2000},
      {20, 20000},
      {1, 1000},
      {0, 1000},
      {-5, 1000},
      {kMin, 1000},
      {9'000'000'000'000'000'000, kMax / 1000 * 1000},
      {kMax, kMax / 1000 * 1000},
  };
  for (const auto& c : cases) {
    AppState s;
    // Set directly on the field, since decoding would already have brought the value into 2 to 20.
    s.durationToleranceSeconds = c.seconds;
    EXPECT_EQ(s.durationToleranceMs(), c.milliseconds) << c.seconds;
  }
}

TEST(AppState, TheSchemaIsReadUncheckedAndSnapshotKeysAreNotComparedWithTheirPlatform) {
  // Decode neither refuses nor lowers a schema above kCurrentSchema, so code that cares about
  // newer files has to look at the field itself.
  EXPECT_EQ(JSON::decode<AppState>(R"({"schema":99})").schema, 99);

  AppState written;
  // The map key and the snapshot's own platform are stored separately. They disagree here on
  // purpose, and both come back as written, so readers cannot take one for the other.
  written.lastSnapshots[MusicPlatform::tidal] = snapshotOf(MusicPlatform::spotify, "x");
  const AppState s = JSON::decode<AppState>(JSON::encode(written, false));
  EXPECT_EQ(s.lastSnapshots.at(MusicPlatform::tidal)->platform, MusicPlatform::spotify);
}

TEST(AppState, UnknownKeysAreIgnored) {
  // The unknown key stands between two known ones and holds nested values, so skipping it must not
  // disturb what is read around it.
  const AppState s =
      JSON::decode<AppState>(R"({"schema":2,"futureFeature":{"a":[1,2,3]},"masterPlatform":"tidal"})");
  EXPECT_EQ(s.schema, 2);
  EXPECT_EQ(s.masterPlatform, MusicPlatform::tidal);
}

TEST(AppState, EncodingWithAnotherSchemaStampsOnlyTheSchema) {
  AppState s;
  s.schema = 1;
  s.revisionHead = "abc";
  JsonWriter writer;
  // The state still has schema 1 here, so a 2 in the text can only come from the argument.
  encodeAppState(writer, s, 2);
  // take() is called on the moved writer, which is not used again afterwards.
  const std::string stamped = std::move(writer).take();
  // Changed only after the first text was taken. The comparison then shows that the schema is the
  // sole difference between the two ways of writing.
  s.schema = 2;
  EXPECT_EQ(stamped, JSON::encode(s, false));
}

}  // namespace MERVANE_TEST_FILE_ID
