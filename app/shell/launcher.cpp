/*
 * Picks between the window and two command-line jobs, and carries the jobs out. Both jobs receive
 * the library read as a function, so the same code runs over the real Music app or a prepared
 * snapshot. They build their whole text in memory and write it last, so an exception on the way
 * leaves the stream untouched. runAsync gives a job its thread and turns such an exception into
 * the message and the exit status.
 */
#include "app/shell/launcher.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <stop_token>
#include <thread>
#include <utility>

#include "app/async/hand_back_runner.h"
#include "app/model/app_model_options.h"
#include "core/connectors/keychain_store.h"
#include "core/model/count_text.h"
#include "core/model/vault.h"

namespace mervane {

namespace {

bool contains(const std::vector<std::string>& arguments, std::string_view text) {
  return std::find(arguments.begin(), arguments.end(), text) != arguments.end();
}

}  // namespace

LaunchChoice chooseLaunch(const std::vector<std::string>& arguments) {
  if (contains(arguments, "--inspect-apple-music")) return LaunchChoice::inspectAppleMusic;
  if (contains(arguments, "--backup")) return LaunchChoice::backupAppleMusic;
  return LaunchChoice::window;
}

PlatformSettings jobSettings() {
  // Designated initializers have to follow the order in which PlatformSettings declares its
  // fields. The launcher test compares the result with PlatformSettings{}, so a default changed
  // there must be changed here too.
  return PlatformSettings{.enabled = true,
                          .syncMode = PlatformSyncMode::merge,
                          .accountID = std::nullopt,
                          .accountName = std::nullopt,
                          .lastSyncedAt = std::nullopt,
                          .lastReadAt = std::nullopt,
                          .spotifyClientID = "",
                          .youtubeClientID = "",
                          .legacyYouTubeClientSecret = std::nullopt,
                          .youtubeAuthMode = YouTubeAuthMode::webSession,
                          .appleMusicUseWebAPI = false,
                          .appleMusicStorefront = "us",
                          .tidalClientID = "",
                          .qobuzAppID = "",
                          .deezerAppID = ""};
}

SnapshotSource musicAppSnapshotSource() {
  // Nothing is read yet: the keychain store and the connectors are made when the returned function
  // is called, on the job's thread, so a failure in them is reported like one of the job.
  return [] {
    // The normal keychain service whatever the command line holds: the jobs never run in Demo mode.
    const StoredConnectors connectors = defaultConnectors(KeychainStore(std::string(kAppKeychainService)));
    // A default-made stop token never reports a stop, so this read runs to its end or throws.
    return connectors.at(MusicPlatform::appleMusic)->readSnapshot(jobSettings(), std::stop_token()).snapshot;
  };
}

void inspectAppleMusic(const SnapshotSource& source, std::ostream& out) {
  const PlatformSnapshot snapshot = source();
  std::ostringstream text;
  // Tracks outside the library count only in the total: two library songs and one favorite from
  // elsewhere give "2 library songs (3 total".
  text << "Apple Music: " << countText(snapshot.libraryTrackCount(), "library song", "library songs") << " ("
       << snapshot.tracks.size() << " total with playlist/favorite-only), "
       << countText(snapshot.favoriteCount(), "favorite", "favorites") << ", "
       << countText(static_cast<std::int64_t>(snapshot.playlists.size()), "user playlist", "user playlists")
       << ".\n";
  for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists)
    text << "  Playlist: " << playlist.name << " ("
         << countText(static_cast<std::int64_t>(playlist.trackNativeIDs.size()), "track", "tracks") << ")\n";
  out << text.str();
}

void backupAppleMusic(const std::filesystem::path& root, const SnapshotSource& source, std::ostream& out) {
  // Opened before the read, so a failed read still leaves the workspace's folders behind, with no
  // new backup in them.
  const Vault vault(root);
  const PlatformSnapshot snapshot = source();
  PlatformMap<PlatformSnapshot> snapshots;
  snapshots.emplace(MusicPlatform::appleMusic, snapshot);
  const BackupManifest manifest = vault.createBackup(snapshots, std::nullopt, MusicPlatform::appleMusic,
                                                     "CLI verified Apple Music backup");
  // Comes before the text is built, so a failure thrown here keeps "Verified backup" from being
  // printed.
  vault.verifyBackup(manifest.id, {MusicPlatform::appleMusic});
  std::ostringstream text;
  text << "Verified backup " << manifest.id << ": "
       << countText(snapshot.libraryTrackCount(), "Apple Music song", "Apple Music songs") << ", "
       << countText(snapshot.favoriteCount(), "favorite", "favorites") << ", "
       << countText(static_cast<std::int64_t>(snapshot.playlists.size()), "playlist", "playlists") << ".\n"
       << (vault.root() / "Backups" / manifest.id).string() << "\n";
  out << text.str();
}

void runAsync(std::function<void()> job) {
  // The job's thread refers to these locals; this function never returns, so they outlive it.
  std::counting_semaphore<1> finished(0);
  std::mutex statusLock;
  int status = 0;
  std::thread([&] {
    // An exception that left the thread's function would end the process through std::terminate,
    // without the message or status 1.
    try {
      job();
    } catch (...) {
      const std::string text = "Mervane: " + describeFailure(std::current_exception()) + "\n";
      // write() goes around the stream buffers, so this line needs no flush before _Exit.
      if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
        // Nothing is left to report the failure to.
      }
      const std::lock_guard lock(statusLock);
      status = 1;
    }
    // Success and a reported failure both come through here, after the status is set; without the
    // release the calling thread would wait forever.
    finished.release();
  }).detach();
  finished.acquire();
  int result = 0;
  {
    const std::lock_guard lock(statusLock);
    result = status;
  }
  // _Exit flushes no stream, so text still buffered for a pipe would be lost. std::cout goes first
  // because it may pass its text on to stdout.
  std::cout.flush();
  std::fflush(stdout);
  // Not exit(): static destructors would run while the job's thread may still touch them.
  std::_Exit(result);
}

}  // namespace mervane
