#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/async/hand_back_runner.h"
#include "app/model/desktop_services.h"
#include "app/playback/audio_player.h"
#include "app/playback/music_command_runner.h"
#include "app/playback/poll_timer.h"
#include "app/playback/preview_lookup.h"
#include "core/connectors/http_client.h"
#include "core/connectors/keychain_backend.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/music_platform_connector.h"
#include "core/model/date.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

// One connector per platform, shared, immutable and safe to use from several threads at once; sharing one
// is sharing its request-rate limiter.
using StoredConnectors = PlatformMap<std::shared_ptr<const MusicPlatformConnector>>;

// Builds the model's stored connectors, all six, over the keychain store of the model's mode.
using ConnectorFactory = std::function<StoredConnectors(const KeychainStore& keychain)>;

// The connectors of this build: a service whose connector has not been built yet gets an
// UnavailableConnector.
StoredConnectors defaultConnectors(const KeychainStore& keychain);

// Everything an AppModel is built from. The defaults give the program's model: the normal workspace,
// the desktop keyring, the real connectors and clock.
struct AppModelOptions {
  // Simulated services, the Demo keychain service and the Demo workspace folder.
  bool demo = false;
  // The workspace folder; none: the mode's default folder.
  std::optional<std::filesystem::path> root;
  // The Demo accounts (Demo mode only); none: the built-in seed.
  std::optional<std::map<MusicPlatform, PlatformSnapshot>> demoSnapshots;
  // Where the keychain items live; none: the Secret Service of the session (built without contacting it).
  std::shared_ptr<KeychainBackend> keychainBackend;
  ConnectorFactory connectorFactory = &defaultConnectors;
  // What the model asks the desktop for (the program passes the session's own); none: operations that need
  // the desktop do nothing.
  std::shared_ptr<DesktopServices> desktopServices;
  std::function<Date()> clock = &now;
  // The clock that paces how often a sync run's progress reaches the main thread.
  std::function<std::chrono::steady_clock::time_point()> progressClock = [] {
    return std::chrono::steady_clock::now();
  };
  // How often the drift monitor wakes up to see whether a check is due.
  std::chrono::milliseconds driftWakePeriod = std::chrono::seconds(1800);
  // Set by the windowed program alone: only its model announces drift found by a scheduled check in a
  // notification.
  bool windowedProgram = false;
  // The artwork disk cache; none: "Mervane/Artwork" in the user's cache folder.
  std::optional<std::filesystem::path> artworkCacheFolder;
  // Where the Music app's artwork is exported to before it is read; none: the system's temporary folder.
  std::optional<std::filesystem::path> artworkTemporaryFolder;
  // Makes the preview player; none: a silent player that always reads paused.
  AudioPlayerFactory audioPlayerFactory;
  // The script runner that drives the Music app's player, and how long one of its scripts may run.
  std::string musicScriptRunner = MusicCommandRunner::kDefaultRunnerPath;
  double musicScriptTimeoutSeconds = MusicCommandRunner::kDefaultTimeoutSeconds;
  // Where previews are looked up (scheme and host), and the client that asks.
  std::string previewCatalogueBase = PreviewLookup::kDefaultCatalogueBase;
  std::shared_ptr<HttpClient> previewHttpClient = sharedHttpClient();
  // Paces playback's polling; none: a timer on the event loop.
  PollTimerFactory playbackPollTimer;
  // The worker pools; none: the ones the whole process shares.
  std::shared_ptr<WorkerPools> workerPools;
  // Called on the thread that opens the workspace, before it does; tests hold a load there.
  std::function<void()> beforeWorkspaceLoad;
};

}  // namespace mervane
