/*
 * These tests run a Vault on a test root and check how it makes, verifies, lists and reloads
 * backups. Most cases create a backup, then change its folder or manifest on disk and compare the
 * exact error message, so the wording of those messages is part of what is tested. The fixture
 * supplies the vault and raw access to manifest.json, while file system helpers limit file sizes,
 * count opens or swap a file in the middle of a read. Several cases depend on the order of checks
 * inside verification: identifier, manifest, item count and repeated paths, required platforms,
 * then each item's digest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/sha256.h"
#include "core/model/vault.h"
#include "tests/support/file_system_faults.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
namespace fs = std::filesystem;

namespace MERVANE_TEST_FILE_ID {

// createBackup puts this in front of the cause when it fails after its folder was made. Errors
// thrown before that point come through without it, and the tests rely on the difference.
constexpr std::string_view kDidNotComplete = "The backup did not complete. Nothing was changed. ";

// A fixed base time lets the listing test set its creation times exactly, one or two hours apart,
// without waiting on the clock.
const Date kMorning{std::chrono::seconds{1740821400}};

// Takes the identifier apart by position: 20 characters of stamp, "-" at index 20 and eight
// lower-case hexadecimal digits from index 21, which makes 29. The length is checked first, so the
// index and the iterator offset stay within the string.
bool hasIdentifierForm(const std::string& id, Date from, Date to) {
  if (id.size() != 29 || id[20] != '-') return false;
  bool stamped = false;
  // The exact second at which the folder was named is unknown, so the stamp of each second from
  // `from` up to `to` is tried and one match is enough.
  for (Date t = from; t <= to; t += std::chrono::seconds{1})
    stamped = stamped || id.starts_with(fileNameStamp(t));
  return stamped && std::all_of(id.begin() + 21, id.end(),
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// While it lives, the file at the path is put anew under its name (a copy of its bytes, so another file)
// at the first look at it by lstat after it was opened: as if it were replaced while a reader that opened it
// was still at work.
class ReplacedOnceOpened {
 public:
  // The state outlives the object, so each new object must clear both flags. Otherwise the second
  // loader case would start with `replaced` already true and swap nothing.
  explicit ReplacedOnceOpened(fs::path path) {
    state() = State{.path = std::move(path), .opened = false, .replaced = false};
  }
  // Lets a test prove that the swap took place, so that an expected checksum error cannot come
  // from some other cause.
  bool replaced() const { return state().replaced; }

  // Declaring `before` here would hide the overloads inherited from PassingHooks. The using
  // declarations keep them visible for the calls that this struct does not treat itself.
  struct Hooks : PassingHooks {
    using PassingHooks::after;
    using PassingHooks::before;
    // Notes that the watched file was opened. Looks at the file before this moment must not
    // trigger the swap, because a loader takes the file's identity before it reads.
    static bool before(const char* name, const char* path, int, mode_t) {
      if (std::string_view(name) == "open" && path == state().path) state().opened = true;
      return true;
    }
    // The copy is made beside the original and renamed over it, so the name then leads to another
    // file with equal bytes. A digest cannot tell the two apart; the file identity can. The
    // `replaced` flag limits this to one swap, so later looks see a stable file.
    static bool before(const char* name, const char* path, struct stat*) {
      State& s = state();
      if (std::string_view(name) == "stat" && s.opened && !s.replaced && path == s.path) {
        const fs::path copy = s.path.string() + ".copy";
        fs::copy_file(s.path, copy);
        fs::rename(copy, s.path);
        s.replaced = true;
      }
      return true;
    }
  };

 private:
  struct State {
    fs::path path;
    bool opened = false;
    bool replaced = false;
  };
  // The hooks are static functions and receive no object, so the path and flags are kept in one
  // shared place. Two objects alive at once would overwrite each other's state.
  static State& state() {
    static State s;
    return s;
  }

  HookedFileSystem<Hooks> hooked_;
};

class VaultBackupsTest : public VaultTestBase {
 protected:
  // The base set-up runs first so that whatever it prepares is in place before the vault is opened
  // on root_.
  void SetUp() override {
    VaultTestBase::SetUp();
    vault_.emplace(root_);
  }

  fs::path folderOf(const std::string& id) const { return root_ / "Backups" / id; }
  // Gives the manifest as plain JSON, so that tests can see whether a key is absent and can make
  // edits that a BackupManifest could not express, such as leaving out a required field.
  boost::json::object manifestJSON(const std::string& id) const {
    return boost::json::parse(readFile(folderOf(id) / "manifest.json")).as_object();
  }
  // Replaces the manifest without touching the items. The manifest carries no digest of itself, so
  // an edit is judged by its content alone. The text is serialized compactly, unlike the indented
  // form that createBackup writes.
  void writeManifest(const std::string& id, const boost::json::object& manifest) const {
    writeFileAtomically(folderOf(id) / "manifest.json", boost::json::serialize(manifest));
  }
  // A backup of Spotify and Apple Music with a working library.
  BackupManifest fullBackup() const {
    // The working library becomes items[0], since createBackup writes it before the platforms; the
    // test that edits relativePath depends on this. The empty Apple Music account covers the case
    // where an item records no accountID.
    PlatformMap<PlatformSnapshot> snapshots;
    snapshots[MusicPlatform::spotify] = snapshotOf(MusicPlatform::spotify, "sp-account", 3);
    snapshots[MusicPlatform::appleMusic] = snapshotOf(MusicPlatform::appleMusic, "", 2);
    return vault_->createBackup(snapshots, libraryOf(2), MusicPlatform::appleMusic, "Manual verified backup");
  }

  // Optional because the vault is built in SetUp rather than in the constructor, and because one
  // test builds it anew after removing the Backups folder.
  std::optional<Vault> vault_;
};

// A missing library and an empty one count the same. The refusal comes before createBackupFolder,
// so no folder is left behind and the message lacks the "did not complete" prefix.
TEST_F(VaultBackupsTest, NothingToBackUpIsRefusedWithoutCreatingAFolder) {
  for (const std::optional<MusicLibrary>& library :
       {std::optional<MusicLibrary>(), std::optional(MusicLibrary{})}) {
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->createBackup({}, library, std::nullopt, "r"); }),
              "No music libraries were found to back up.");
  }
  EXPECT_EQ(entryNames(root_ / "Backups"), std::vector<std::string>{});
}

// A library without tracks still counts as something to back up if it has a playlist. The last
// three numbers of the expected item are library tracks, playlists and favourites, here 0, 1 and
// 0.
TEST_F(VaultBackupsTest, WorkingLibraryWithOnlyAPlaylistIsBackedUpAlone) {
  MusicLibrary library;
  library.playlists.push_back(playlist("pl-1", {}));
  const BackupManifest manifest = vault_->createBackup({}, library, std::nullopt, "Pre-sync verified backup");
  EXPECT_EQ(entryNames(folderOf(manifest.id)),
            (std::vector<std::string>{"manifest.json", "working-library.json"}));
  const std::string bytes = readFile(folderOf(manifest.id) / "working-library.json");
  EXPECT_EQ(bytes, JSON::encode(library, false));
  ASSERT_EQ(manifest.items.size(), 1U);
  EXPECT_EQ(manifest.items[0],
            (BackupItem{std::nullopt, "Mervane Working Library", std::nullopt, "working-library.json",
                        sha256Hex(bytes), static_cast<std::int64_t>(bytes.size()), 0, 1, 0}));
  EXPECT_EQ(manifest.masterPlatform, std::nullopt);
  EXPECT_TRUE(manifest.platforms().empty());
  // An unset master platform is left out of the JSON as a key, not written as null.
  EXPECT_EQ(manifestJSON(manifest.id).count("masterPlatform"), 0U);
}

TEST_F(VaultBackupsTest, BackupWritesEachLibraryWithItsDigestAndAPrettyManifestLast) {
  MusicLibrary library = libraryOf(3);
  // Of three tracks one is taken out of the library and another made a favourite, so the library's
  // item must count 2 tracks, 1 playlist and 1 favourite. Counting all tracks would give 3.
  library.tracks[1].inLibrary = false;
  library.tracks[2].isFavorite = true;
  PlatformMap<PlatformSnapshot> snapshots;
  // Deezer is added before Apple Music, yet Apple Music comes first in the manifest: createBackup
  // walks kAllMusicPlatforms, so the order of insertion has no effect.
  snapshots[MusicPlatform::deezer] = snapshotOf(MusicPlatform::deezer, "dz", 5);
  snapshots[MusicPlatform::deezer].playlists.push_back(
      PlatformPlaylistSnapshot{.nativeID = "p", .name = "P", .trackNativeIDs = {"n-0"}, .isOwned = true});
  snapshots[MusicPlatform::appleMusic] = snapshotOf(MusicPlatform::appleMusic, "", 2);

  // The times taken before and after the call bracket both the stamp in the identifier and
  // createdAt, which are read from the clock separately.
  const Date before = now();
  const BackupManifest manifest =
      vault_->createBackup(snapshots, library, MusicPlatform::spotify, "Manual verified backup");
  const Date after = now();

  EXPECT_TRUE(hasIdentifierForm(manifest.id, before, after)) << manifest.id;
  EXPECT_GE(manifest.createdAt, before);
  EXPECT_LE(manifest.createdAt, after);
  EXPECT_EQ(manifest.reason, "Manual verified backup");
  EXPECT_EQ(manifest.masterPlatform, MusicPlatform::spotify);
  EXPECT_EQ(manifest.platforms(),
            (std::vector<MusicPlatform>{MusicPlatform::appleMusic, MusicPlatform::deezer}));

  const fs::path folder = folderOf(manifest.id);
  EXPECT_EQ(modeOf(folder), 0700U);
  EXPECT_EQ(entryNames(folder), (std::vector<std::string>{"manifest.json", "platform-appleMusic.json",
                                                          "platform-deezer.json", "working-library.json"}));
  ASSERT_EQ(manifest.items.size(), 3U);
  const std::string libraryBytes = readFile(folder / "working-library.json");
  const std::string appleBytes = readFile(folder / "platform-appleMusic.json");
  const std::string deezerBytes = readFile(folder / "platform-deezer.json");
  EXPECT_EQ(appleBytes, JSON::encode(snapshots[MusicPlatform::appleMusic], false));
  EXPECT_EQ(manifest.items[0],
            (BackupItem{std::nullopt, "Mervane Working Library", std::nullopt, "working-library.json",
                        sha256Hex(libraryBytes), static_cast<std::int64_t>(libraryBytes.size()), 2, 1, 1}));
  EXPECT_EQ(manifest.items[1],
            (BackupItem{MusicPlatform::appleMusic, "Apple Music", std::nullopt, "platform-appleMusic.json",
                        sha256Hex(appleBytes), static_cast<std::int64_t>(appleBytes.size()), 2, 0, 1}));
  EXPECT_EQ(manifest.items[2],
            (BackupItem{MusicPlatform::deezer, "Deezer", "dz", "platform-deezer.json", sha256Hex(deezerBytes),
                        static_cast<std::int64_t>(deezerBytes.size()), 5, 1, 3}));
  EXPECT_EQ(manifest.totalBytes(),
            static_cast<std::int64_t>(libraryBytes.size() + appleBytes.size() + deezerBytes.size()));

  // The comparison works in both directions: manifest.json must contain a line break and the
  // library files must not, as only the manifest is written indented.
  for (const std::string& name : entryNames(folder)) {
    EXPECT_EQ(modeOf(folder / name), 0600U) << name;
    const std::string bytes = readFile(folder / name);
    EXPECT_EQ(bytes.find('\n') != std::string::npos, name == "manifest.json") << name;
  }
  const std::string manifestBytes = readFile(folder / "manifest.json");
  EXPECT_EQ(manifestBytes, JSON::encode(manifest, true));
  EXPECT_EQ(JSON::decode<BackupManifest>(manifestBytes), manifest);
  const boost::json::object written = manifestJSON(manifest.id);
  const boost::json::array& items = written.at("items").as_array();
  EXPECT_EQ(items[1].as_object().count("accountID"), 0U);
  EXPECT_EQ(items[0].as_object().count("platform"), 0U);
}

// Backups made in quick succession can share a stamp, so the random tail has to tell them apart.
// If a name is already taken, mkdir fails with EEXIST and createBackupFolder draws another instead
// of reusing the folder.
TEST_F(VaultBackupsTest, BackupsOfTheSameSecondGetTheirOwnFolders) {
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.insert(vault_->createBackup({}, libraryOf(1), std::nullopt, "r").id);
  EXPECT_EQ(ids.size(), 3U);
  EXPECT_EQ(entryNames(root_ / "Backups").size(), 3U);
}

TEST_F(VaultBackupsTest, MissingBackupsFolderIsMadeAgainAndAnUncreatableOneIsReportedUnwrapped) {
  fs::remove_all(root_ / "Backups");
  const BackupManifest manifest = vault_->createBackup({}, libraryOf(1), std::nullopt, "r");
  EXPECT_EQ(modeOf(root_ / "Backups"), 0700U);
  EXPECT_NO_THROW(vault_->verifyBackup(manifest.id, {}));

  fs::remove_all(root_ / "Backups");
  // With a plain file where the folder should be, creating the folders fails before createBackup
  // enters its try block. The std::system_error therefore reaches the caller with its code intact
  // instead of being turned into a MervaneError.
  writeFileAtomically(root_ / "Backups", "");
  try {
    vault_->createBackup({}, libraryOf(1), std::nullopt, "r");
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EEXIST);
  }
}

TEST_F(VaultBackupsTest, FailedWriteRemovesTheWholeBackupAndSaysWhy) {
  PlatformMap<PlatformSnapshot> snapshots;
  snapshots[MusicPlatform::appleMusic] = snapshotOf(MusicPlatform::appleMusic, "a", 1);
  snapshots[MusicPlatform::spotify] = snapshotOf(MusicPlatform::spotify, "s", 400);
  // Guards the set-up: the Spotify snapshot must be more than twice the 4096-byte limit used
  // below, or its write might succeed and the test would prove nothing.
  ASSERT_GT(JSON::encode(snapshots[MusicPlatform::spotify], false).size(), 8192U);
  std::string message;
  {
    // The limit applies to this block alone, so the checks afterwards run without it. The working
    // library is written first, so at least one finished file is in the folder when the Spotify
    // write fails, and the clean-up must remove that too.
    const FileSizeLimit limit(4096);
    message =
        messageOf<MervaneError>([&] { vault_->createBackup(snapshots, libraryOf(1), std::nullopt, "r"); });
  }
  EXPECT_TRUE(message.starts_with(kDidNotComplete)) << message;
  EXPECT_TRUE(message.ends_with(std::strerror(EFBIG))) << message;
  EXPECT_EQ(entryNames(root_ / "Backups"), std::vector<std::string>{});
  EXPECT_TRUE(vault_->listBackups().empty());
}

TEST_F(VaultBackupsTest, FailedEncodingRemovesTheWholeBackupAndSaysWhy) {
  PlatformMap<PlatformSnapshot> snapshots;
  snapshots[MusicPlatform::appleMusic] = snapshotOf(MusicPlatform::appleMusic, "a", 1);
  snapshots[MusicPlatform::tidal] = snapshotOf(MusicPlatform::tidal, "t", 1);
  // The encoder refuses a date in the year 10000. This makes the failure come from encoding rather
  // than from the disk, and the same error is obtained directly below to compare the full text.
  snapshots[MusicPlatform::tidal].capturedAt = std::chrono::sys_days{std::chrono::year{10000} / 1 / 1};
  const std::string cause =
      messageOf<JsonEncodeError>([&] { JSON::encode(snapshots[MusicPlatform::tidal], false); });
  EXPECT_EQ(
      messageOf<MervaneError>([&] { vault_->createBackup(snapshots, std::nullopt, std::nullopt, "r"); }),
      std::string(kDidNotComplete) + cause);
  EXPECT_EQ(entryNames(root_ / "Backups"), std::vector<std::string>{});
}

TEST_F(VaultBackupsTest, IntactBackupVerifiesAlsoAfterTheManifestWhiteSpaceChanged) {
  const BackupManifest manifest = fullBackup();
  EXPECT_EQ(vault_->verifyBackup(manifest.id, {}), manifest);
  EXPECT_EQ(vault_->verifyBackup(manifest.id, {MusicPlatform::spotify, MusicPlatform::appleMusic}), manifest);
  // Writes the same content back without the indentation. Verification compares decoded values and
  // item digests, so a manifest whose layout changed still passes.
  writeManifest(manifest.id, manifestJSON(manifest.id));
  EXPECT_EQ(vault_->verifyBackup(manifest.id, {MusicPlatform::spotify}), manifest);
}

TEST_F(VaultBackupsTest, UnsafeIdentifiersAreRefusedBeforeAnyFileIsRead) {
  // A manifest where "Backups/.." would lead, to show it is never read.
  writeFileAtomically(root_ / "manifest.json", JSON::encode(fullBackup(), true));
  // The last two strings are built with an explicit length because they contain a NUL. Without it,
  // "ok\0/.." would be cut to "ok", an acceptable name, and the case would no longer test the
  // refusal of NUL characters.
  for (const std::string& id :
       {std::string(), std::string(".."), std::string("a/b"), std::string("/"), std::string("x..y"),
        std::string("../Backups"), std::string("ok\0/..", 6), std::string("a\0b", 3)}) {
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup(id, {}); }), "Invalid backup identifier.")
        << id;
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->loadBackupWorkingLibrary(id); }),
              "Invalid backup identifier.");
  }
}

TEST_F(VaultBackupsTest, VerificationNamesWhatIsWrong) {
  const BackupManifest manifest = fullBackup();
  const std::string id = manifest.id;
  const fs::path folder = folderOf(id);
  const std::string damaged = "Backup " + id + " has a missing or damaged manifest.";
  const boost::json::object original = manifestJSON(id);

  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup(id, {MusicPlatform::tidal}); }),
            "Backup " + id + " does not include a snapshot for Tidal.");
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->loadBackupSnapshot(id, MusicPlatform::youtubeMusic); }),
            "Backup " + id + " does not include a snapshot for YouTube Music.");
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup("2025-01-01T00-00-00Z-00000000", {}); }),
            "Backup 2025-01-01T00-00-00Z-00000000 has a missing or damaged manifest.");

  const std::string spotifyFile = readFile(folder / "platform-spotify.json");
  std::string changed = spotifyFile;
  // Flips one bit and keeps the length, so the size stays the same and only the digest can reveal
  // the change.
  changed[changed.size() / 2] ^= 1;
  writeFileAtomically(folder / "platform-spotify.json", changed);
  const std::string spotifyFailure = "Backup " + id + " failed checksum verification for Spotify.";
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup(id, {}); }), spotifyFailure);
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->loadBackupSnapshot(id, MusicPlatform::spotify); }),
            spotifyFailure);
  // Asking for the working library still fails over Spotify's file, because a loader verifies
  // every item of the backup and not just the one it returns.
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->loadBackupWorkingLibrary(id); }), spotifyFailure);
  fs::remove(folder / "platform-spotify.json");
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup(id, {}); }), spotifyFailure);
  // Puts the good bytes back, so that the cases below fail for their own reason and not for this
  // one.
  writeFileAtomically(folder / "platform-spotify.json", spotifyFile);

  // Each path replaces that of items[0], the working library, which is why the message names that
  // label. The name is checked before it is joined to the folder, and a refused one gives the same
  // message as a wrong digest.
  for (const char* path : {"../manifest.json", "sub/platform-spotify.json", "..", ""}) {
    boost::json::object edited = original;
    edited["items"].as_array()[0].as_object()["relativePath"] = path;
    writeManifest(id, edited);
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup(id, {}); }),
              "Backup " + id + " failed checksum verification for Mervane Working Library.")
        << path;
  }

  // In turn: JSON cut short, a value of the wrong type, an empty file, a manifest without items
  // and one lacking a required field. All give the same message, as decode errors and failed
  // content checks are not told apart.
  for (const std::string& text : {std::string("{\"id\":"), std::string("[]"), std::string(""),
                                  [&] {
                                    boost::json::object edited = original;
                                    edited["items"] = boost::json::array{};
                                    return boost::json::serialize(edited);
                                  }(),
                                  [&] {
                                    boost::json::object edited = original;
                                    edited.erase("reason");
                                    return boost::json::serialize(edited);
                                  }()}) {
    writeFileAtomically(folder / "manifest.json", text);
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup(id, {}); }), damaged) << text;
  }
  fs::remove(folder / "manifest.json");
  // Tidal is not in this backup either, but the missing manifest is reported first, since the
  // required platforms are looked up in the decoded manifest.
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup(id, {MusicPlatform::tidal}); }), damaged);
}

TEST_F(VaultBackupsTest, AManifestNamingAFileTwiceOrMoreFilesThanABackupHoldsIsDamagedAndNoFileIsRead) {
  const BackupManifest manifest = vault_->createBackup({}, libraryOf(2), std::nullopt, "r");
  const fs::path folder = folderOf(manifest.id);
  const std::string damaged = "Backup " + manifest.id + " has a missing or damaged manifest.";
  // Copies of the library with the same digest, each an item that verifies on its own.
  auto copies = [&](int count) {
    // `count` includes the original item. Every copy has its own name, a real file and the right
    // digest, so such a manifest can be refused only for how many files it names or for a repeated
    // name.
    std::vector<BackupItem> items{manifest.items[0]};
    for (int i = 1; i < count; ++i) {
      items.push_back(manifest.items[0]);
      items.back().relativePath = "copy-" + std::to_string(i) + ".json";
      fs::copy_file(folder / "working-library.json", folder / items.back().relativePath,
                    fs::copy_options::overwrite_existing);
    }
    return items;
  };
  const struct {
    const char* what;
    std::vector<BackupItem> items;
  } cases[] = {
      {"the library named thirty times", std::vector<BackupItem>(30, manifest.items[0])},
      {"the library named again after another file",
       [&] {
         // The repeated name stands third, after a different one, so comparing neighbours would
         // not find it. The last case names kAllMusicPlatforms.size() + 2 files, one above the
         // limit of one per platform plus the working library.
         std::vector<BackupItem> items = copies(2);
         items.push_back(manifest.items[0]);
         return items;
       }()},
      {"one file more than a backup holds, each named once", copies(kAllMusicPlatforms.size() + 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BackupManifest edited = manifest;
    edited.items = c.items;
    writeFileAtomically(folder / "manifest.json", JSON::encode(edited, true));
    // Starts watching after the set-up has copied and written its files, so the zero counts below
    // concern the two refused calls. A repeated or surplus entry must not cause any item to be
    // opened and hashed.
    const WatchedFileSystem watched;
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup(manifest.id, {}); }), damaged);
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->loadBackupWorkingLibrary(manifest.id); }), damaged);
    for (const BackupItem& item : c.items)
      EXPECT_EQ(watched.opens(folder / item.relativePath), 0) << item.relativePath;
  }
}

TEST_F(VaultBackupsTest, ListingSkipsNonBackupsAndPutsTheNewestFirst) {
  EXPECT_TRUE(vault_->listBackups().empty());
  // Writes only a manifest; the "x.json" it names does not exist. Listing reads manifests and
  // leaves item files alone, and it needs the folder name to equal the manifest's id, not to have
  // the form that createBackup gives.
  auto manifestAt = [&](const std::string& id, Date createdAt) {
    const BackupManifest manifest{id,
                                  createdAt,
                                  "r",
                                  std::nullopt,
                                  {BackupItem{std::nullopt, "Mervane Working Library", std::nullopt, "x.json",
                                              std::string(64, '0'), 1, 0, 0, 0}}};
    createFolders(folderOf(id));
    writeFileAtomically(folderOf(id) / "manifest.json", JSON::encode(manifest, true));
    return manifest;
  };
  const BackupManifest old = manifestAt("old", kMorning);
  const BackupManifest tieA = manifestAt("tie-a", kMorning + std::chrono::hours{1});
  const BackupManifest tieB = manifestAt("tie-b", kMorning + std::chrono::hours{1});
  const BackupManifest newest = manifestAt("newest", kMorning + std::chrono::hours{2});
  createFolders(folderOf("no-manifest"));
  createFolders(folderOf("bad-manifest"));
  writeFileAtomically(folderOf("bad-manifest") / "manifest.json", "{not json");
  writeFileAtomically(root_ / "Backups" / "stray.txt", "x");

  const std::vector<BackupManifest> listed = vault_->listBackups();
  ASSERT_EQ(listed.size(), 4U);
  EXPECT_EQ(listed[0], newest);
  // The two middle backups have equal times. The stable sort leaves them in the order in which the
  // directory was read, which is unspecified, so they are compared as a set.
  EXPECT_EQ(std::set<std::string>({listed[1].id, listed[2].id}), (std::set<std::string>{tieA.id, tieB.id}));
  EXPECT_EQ(listed[3], old);

  fs::remove_all(root_ / "Backups");
  // A plain file cannot be opened as a directory. listBackups treats that as having no backups and
  // does not throw.
  writeFileAtomically(root_ / "Backups", "");
  EXPECT_TRUE(vault_->listBackups().empty());
}

TEST_F(VaultBackupsTest, AFolderWhoseManifestNamesAnotherBackupIsNotListedAndEveryRowIsItsOwnFolder) {
  const std::string otherName = "2026-03-14T09-26-53Z-0123abcd";
  const struct {
    const char* what;
    // Changes the backups `a` and `b` and gives the folder whose manifest then names another backup.
    std::function<std::string(const std::string& a, const std::string& b)> change;
  } cases[] = {
      {"a copied folder",
       [&](const std::string& a, const std::string&) {
         fs::copy(folderOf(a), folderOf(otherName));
         return otherName;
       }},
      {"a renamed folder",
       [&](const std::string& a, const std::string&) {
         fs::rename(folderOf(a), folderOf(otherName));
         return otherName;
       }},
      {"another backup's manifest in a folder",
       [&](const std::string& a, const std::string& b) {
         writeFileAtomically(folderOf(b) / "manifest.json", readFile(folderOf(a) / "manifest.json"));
         return b;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "Backups");
    vault_.emplace(root_);
    // The two libraries differ in size, 2 and 3 tracks, so a row that restored the other folder's
    // library would be noticed.
    const std::string a = vault_->createBackup({}, libraryOf(2), std::nullopt, "r").id;
    const std::string b = vault_->createBackup({}, libraryOf(3), std::nullopt, "r").id;
    const std::string odd = c.change(a, b);
    // Taken from the folders that exist after the change, minus the odd one: a and b after the
    // copy, b alone after the rename, a alone after the manifest was overwritten.
    std::set<std::string> expected;
    for (const std::string& name : entryNames(root_ / "Backups")) {
      if (name != odd) expected.insert(name);
    }

    const std::vector<BackupManifest> listed = vault_->listBackups();
    // A multiset keeps repeats. If the copied folder were listed under the id in its manifest, a
    // would appear twice, and a plain set would hide that.
    std::multiset<std::string> ids;
    for (const BackupManifest& row : listed)
      ids.insert(row.id);
    EXPECT_EQ(ids, std::multiset<std::string>(expected.begin(), expected.end()));
    for (const BackupManifest& row : listed) {
      EXPECT_EQ(vault_->verifyBackup(row.id, {}), row);
      EXPECT_EQ(vault_->loadBackupWorkingLibrary(row.id),
                JSON::decode<MusicLibrary>(readFile(folderOf(row.id) / "working-library.json")))
          << "restored from its own folder";
    }
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->verifyBackup(odd, {}); }),
              "Backup " + odd + " has a missing or damaged manifest.");
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->loadBackupWorkingLibrary(odd); }),
              "Backup " + odd + " has a missing or damaged manifest.");
  }
}

TEST_F(VaultBackupsTest, LoadersReturnTheBackedUpRecords) {
  PlatformMap<PlatformSnapshot> snapshots;
  snapshots[MusicPlatform::qobuz] = snapshotOf(MusicPlatform::qobuz, "q", 4);
  MusicLibrary library = libraryOf(2);
  // The playlist refers to a track that the library lacks. The backup file keeps the reference,
  // and validated() drops it on loading, so the result equals library.validated() and not the
  // library as written.
  library.playlists[0].trackIDs.push_back("missing");
  const BackupManifest manifest = vault_->createBackup(snapshots, library, std::nullopt, "r");

  EXPECT_EQ(vault_->loadBackupSnapshot(manifest.id, MusicPlatform::qobuz), snapshots[MusicPlatform::qobuz]);
  const MusicLibrary loaded = vault_->loadBackupWorkingLibrary(manifest.id);
  EXPECT_EQ(loaded, library.validated());
  EXPECT_EQ(loaded.playlists[0].trackIDs, (std::vector<std::string>{"t-0", "t-1"}));
}

TEST_F(VaultBackupsTest, ALoaderRefusesAFileReplacedBetweenItsCheckAndTheEndOfItsDecoding) {
  const BackupManifest manifest = fullBackup();
  const std::string id = manifest.id;
  const struct {
    const char* what;
    std::string file;
    std::function<void()> load;
    std::string failure;
  } cases[] = {
      {"a service's snapshot", "platform-spotify.json",
       [&] { vault_->loadBackupSnapshot(id, MusicPlatform::spotify); },
       "Backup " + id + " failed checksum verification for Spotify."},
      {"the working library", "working-library.json", [&] { vault_->loadBackupWorkingLibrary(id); },
       "Backup " + id + " failed checksum verification for Mervane Working Library."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The loader takes the file's identity, opens and reads it, and finds the digest correct.
      // After decoding it looks at the file again, which triggers the swap, so the identity
      // differs and the load fails although the bytes are equal.
      const ReplacedOnceOpened replacing(folderOf(id) / c.file);
      EXPECT_EQ(messageOf<MervaneError>(c.load), c.failure);
      EXPECT_TRUE(replacing.replaced());
    }
    // The new file holds the same bytes, and loads once it is left alone.
    EXPECT_NO_THROW(c.load());
  }
}

TEST_F(VaultBackupsTest, BackupWithoutWorkingLibraryCannotRestoreOne) {
  PlatformMap<PlatformSnapshot> snapshots;
  snapshots[MusicPlatform::appleMusic] = snapshotOf(MusicPlatform::appleMusic, "a", 1);
  const BackupManifest manifest =
      vault_->createBackup(snapshots, std::nullopt, MusicPlatform::appleMusic, "r");
  EXPECT_EQ(vault_->verifyBackup(manifest.id, {MusicPlatform::appleMusic}), manifest);
  // The backup itself verifies. The error comes afterwards, because every item has a platform and
  // so none is selected as the working library.
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->loadBackupWorkingLibrary(manifest.id); }),
            "Backup " + manifest.id + " does not contain a working library snapshot.");
}

TEST_F(VaultBackupsTest, LoadersPassDecodeAndLibraryErrorsOfVerifiedFilesOn) {
  const BackupManifest manifest = fullBackup();
  const fs::path folder = folderOf(manifest.id);
  boost::json::object edited = manifestJSON(manifest.id);
  boost::json::array& items = edited["items"].as_array();

  // Files whose digests match their manifest but whose content is not the record.
  const std::string notASnapshot = R"({"platform":"napster"})";
  writeFileAtomically(folder / "platform-spotify.json", notASnapshot);
  MusicLibrary repeated = libraryOf(1);
  // A repeated track identifier decodes without error and is caught by validated(), so this file
  // tests the step after decoding, while the Spotify file fails in decoding itself.
  repeated.tracks.push_back(song("t-0"));
  const std::string repeatedBytes = JSON::encode(repeated, false);
  writeFileAtomically(folder / "working-library.json", repeatedBytes);
  // The digests are changed to match the new files. Without this both loads would stop at the
  // checksum and not reach the errors under test.
  for (boost::json::value& item : items) {
    const std::string path(item.at("relativePath").as_string());
    if (path == "platform-spotify.json") item.as_object()["sha256"] = sha256Hex(notASnapshot);
    if (path == "working-library.json") item.as_object()["sha256"] = sha256Hex(repeatedBytes);
  }
  writeManifest(manifest.id, edited);

  EXPECT_EQ(
      messageOf<JsonDecodeError>([&] { vault_->loadBackupSnapshot(manifest.id, MusicPlatform::spotify); }),
      messageOf<JsonDecodeError>([&] { JSON::decode<PlatformSnapshot>(notASnapshot); }));
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->loadBackupWorkingLibrary(manifest.id); }),
            "Duplicate track identifier: t-0");
  // Apple Music still loads, as the other items are checked by digest and not decoded.
  EXPECT_EQ(vault_->loadBackupSnapshot(manifest.id, MusicPlatform::appleMusic),
            snapshotOf(MusicPlatform::appleMusic, "", 2));
}

}  // namespace MERVANE_TEST_FILE_ID
