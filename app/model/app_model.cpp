/*
 * Builds the application's model from its options, ends it, and holds setters for its state. The
 * unnamed namespace turns the options into the parts the constructor needs: keychain, connectors,
 * Demo store, artwork and playback. The setters store a value and emit its signal, and several
 * also raise a generation or serial number by which work already under way can tell that its
 * result is out of date. Service reads run on a worker and come back through a coroutine that
 * checks whether the model still exists. Destruction requests stops first and then waits for
 * queued writes.
 */
#include "app/model/app_model.h"

#include <QEventLoop>

#include <algorithm>
#include <utility>

#include "app/model/unavailable_connector.h"
#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/demo/demo_platform_connector.h"
#include "core/model/text_bounds.h"
#include "core/platform/secret_service_keychain_backend.h"
#include "core/platform/xdg_folders.h"

namespace mervane {

namespace {

std::filesystem::path artworkFolder(const AppModelOptions& options) {
  return options.artworkCacheFolder.value_or(userCacheFolder() / "Mervane" / "Artwork");
}

ArtworkFetcher artworkFetcher(const AppModelOptions& options, const HandBackRunner& runner,
                              const std::function<Date()>& clock) {
  ArtworkSourceOptions sources;
  sources.runnerPath = options.musicScriptRunner;
  sources.catalogueBase = options.previewCatalogueBase;
  sources.httpClient = options.previewHttpClient;
  // Set only when the option is given, so that otherwise the sources keep their own default.
  if (options.artworkTemporaryFolder) sources.temporaryFolder = options.artworkTemporaryFolder->string();
  return ArtworkFetcher(artworkFolder(options), makeArtworkSources(std::move(sources)), runner, clock);
}

PlaybackOptions playbackOptions(const AppModelOptions& options, const HandBackRunner& runner) {
  PlaybackOptions playback;
  playback.runnerPath = options.musicScriptRunner;
  playback.scriptTimeoutSeconds = options.musicScriptTimeoutSeconds;
  playback.catalogueBase = options.previewCatalogueBase;
  playback.httpClient = options.previewHttpClient;
  playback.audioPlayerFactory = options.audioPlayerFactory;
  playback.pollTimer = options.playbackPollTimer;
  // A copied runner shares the pools of the original, so playback starts no threads outside them.
  playback.runner = runner;
  return playback;
}

// The mode picks only the service name; a backend given in the options is used in Demo mode too.
KeychainStore keychainOf(const AppModelOptions& options) {
  std::shared_ptr<KeychainBackend> backend = options.keychainBackend;
  if (!backend) backend = std::make_shared<SecretServiceKeychainBackend>();
  return KeychainStore(std::string(options.demo ? kDemoKeychainService : kAppKeychainService),
                       std::move(backend));
}

StoredConnectors buildConnectors(const AppModelOptions& options, const KeychainStore& keychain) {
  StoredConnectors connectors =
      options.connectorFactory ? options.connectorFactory(keychain) : StoredConnectors();
  // A factory that leaves a service out still gives the model one connector per service.
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    // The subscript adds an empty pointer for a platform the factory left out, so a missing entry
    // and a null one are both filled below. This is what lets connector() and musicAppAvailable()
    // use at() without a check.
    std::shared_ptr<const MusicPlatformConnector>& slot = connectors[platform];
    if (!slot) slot = std::make_shared<UnavailableConnector>(platform);
  }
  return connectors;
}

// Takes the options' Demo accounts, which can be as large as a whole library per service.
std::shared_ptr<DemoPlatformStore> demoStoreOf(AppModelOptions& options, const std::function<Date()>& clock) {
  // A null store is how connector() knows that the model is not a Demo model.
  if (!options.demo) return nullptr;
  // The exchange moves the accounts out and leaves the option empty, so they are not held a second
  // time while the rest of the model is built.
  if (options.demoSnapshots)
    return std::make_shared<DemoPlatformStore>(*std::exchange(options.demoSnapshots, std::nullopt), clock);
  return std::make_shared<DemoPlatformStore>(DemoPlatformStore::defaultSnapshots(clock()), clock);
}

PlatformMap<PlatformConnectionState> allDisconnected() {
  PlatformMap<PlatformConnectionState> states;
  for (const MusicPlatform platform : kAllMusicPlatforms)
    states.emplace(platform, PlatformConnectionState::disconnected());
  return states;
}

}  // namespace

// Raises the count directly and always signals, whereas the destructor goes through
// setBusyDepth(), which stays silent when the count was already 0 and so does not change.
AppModel::BusyScope::BusyScope(AppModel& model) : model_(&model) {
  model.busyDepth_ += 1;
  Q_EMIT model.busyDepthChanged();
}

AppModel::BusyScope::~BusyScope() {
  if (model_) model_->setBusyDepth(std::max<std::int64_t>(0, model_->busyDepth_ - 1));
}

AppModel::InFlight::InFlight(AppModel& model) : model_(&model) {
  model.inFlight_ += 1;
}

// The count is lowered before the signal, so a slot of idle() already finds isIdle() true. With
// two operations in flight, the first to end takes the count from 2 to 1 and signals nothing.
AppModel::InFlight::~InFlight() {
  if (!model_) return;
  model_->inFlight_ -= 1;
  if (model_->inFlight_ == 0) Q_EMIT model_->idle();
}

// Members are initialised in the order the header declares them, and several read earlier ones:
// the clock feeds the Demo store and the artwork fetcher, the runner feeds artwork and playback,
// and the stored connectors share the keychain of the YouTube Music connector. Moving a
// declaration can make an initialiser read a member that is not built yet.
AppModel::AppModel(AppModelOptions options, QObject* parent)
    : QObject(parent),
      demo_(options.demo),
      rootURL_(options.root.value_or(Vault::defaultRoot(options.demo))),
      clock_(options.clock ? options.clock : std::function<Date()>(&now)),
      progressClock_(options.progressClock ? options.progressClock
                                           : [] { return std::chrono::steady_clock::now(); }),
      driftWakePeriod_(options.driftWakePeriod),
      windowedProgram_(options.windowedProgram),
      desktopServices_(options.desktopServices),
      runner_(options.workerPools ? options.workerPools : WorkerPools::shared()),
      youtubeConnector_(keychainOf(options)),
      storedConnectors_(buildConnectors(options, youtubeConnector_.keychain())),
      demoStore_(demoStoreOf(options, clock_)),
      artworkStore_(
          std::make_unique<ArtworkStore>(kArtworkMemoryCountLimit, artworkFetcher(options, runner_, clock_))),
      playback_(std::make_unique<PlaybackController>(playbackOptions(options, runner_))),
      index_(MusicLibrary{}),
      connectionStates_(allDisconnected()),
      beforeWorkspaceLoad_(std::move(options.beforeWorkspaceLoad)) {
  // Connected before anyone outside can connect, so later observers of the signal already see the
  // raised generation. Every emission counts, also that of an in-place change such as
  // setPlatformSettings().
  connect(this, &AppModel::stateChanged, this, [this] {
    ++stateGeneration_;
    if (writing_ && !ownLibraryChange_) stateChangedWhileWriting_ = true;
  });
}

// The stops come before the wait because finishWrites() runs an event loop in which suspended
// coroutines can still resume into the model. The wait is in the destructor's body, while every
// member still exists.
AppModel::~AppModel() {
  if (activeSyncTask_) activeSyncTask_->cancel();
  lifetime_.request_stop();
  finishWrites();
}

void AppModel::finishWrites() {
  // Without a write under way nobody would end the loop below, and without an application object
  // no events would be delivered to it.
  if (!writing_ || !QCoreApplication::instance()) return;
  // The edits the user has already seen are written before the model goes; the worker's write is
  // waited for and the queued ones run after it, in their order. No user input is taken meanwhile.
  QEventLoop loop;
  // Set before the loop runs, because the writer ends the loop through this pointer, and cleared
  // afterwards, because the loop lives on this stack frame.
  writesFinished_ = &loop;
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  writesFinished_ = nullptr;
}

// In Demo mode each call makes a new connector, but all of them work on the one store, so what one
// changes the next one sees.
std::shared_ptr<const MusicPlatformConnector> AppModel::connector(MusicPlatform platform) const {
  if (demoStore_) return std::make_shared<DemoPlatformConnector>(platform, demoStore_, clock_);
  return storedConnectors_.at(platform);
}

QCoro::Task<WorkOutcome<PlatformSnapshot>> AppModel::readSnapshot(MusicPlatform platform,
                                                                  std::optional<std::stop_token> stop) {
  // Taken before the first suspension: the model can be destroyed while the read runs, and from
  // then on only this pointer can tell.
  const QPointer<AppModel> self(this);
  // The worker gets its own share of the connector and its own copy of the settings, so a settings
  // change during the read does not affect it.
  auto reading = runner_.onIO([reader = connector(platform), settings = state_.settings(platform)](
                                  std::stop_token token) { return reader->readSnapshot(settings, token); },
                              stop.value_or(lifetime_.get_token()));
  WorkOutcome<BoundedSnapshot> read = co_await reading;
  if (!read.succeeded()) co_return WorkOutcome<PlatformSnapshot>::failure(read.failure());
  BoundedSnapshot bounded = std::move(read.value());
  // Members are touched only under this check. When the model is gone, the note is skipped and the
  // caller still gets the snapshot.
  if (self && bounded.shortenedTexts > 0) {
    std::string note = std::string(displayName(platform)) + ": " + shortenedTextsNote(bounded.shortenedTexts);
    // A service read again (a drift check, a plan) tells the same thing once.
    if (std::find(mergeNotes_.begin(), mergeNotes_.end(), note) == mergeNotes_.end())
      appendMergeNote(std::move(note));
  }
  co_return WorkOutcome<PlatformSnapshot>::success(std::move(bounded.snapshot));
}

bool AppModel::musicAppAvailable() const {
  const auto* apple =
      dynamic_cast<const AppleMusicConnector*>(storedConnectors_.at(MusicPlatform::appleMusic).get());
  return apple == nullptr || apple->musicAppAvailable();
}

// The Demo backup state replaces only the verification; the workspace must be loaded in either
// case.
bool AppModel::canSync() const {
  return workspaceLoaded() && (backupState() == BackupState::verified || backupState() == BackupState::demo);
}

void AppModel::setState(AppState value) {
  assignAlways(state_, std::move(value), &AppModel::stateChanged);
}

void AppModel::setPlatformSettings(MusicPlatform platform, PlatformSettings settings) {
  state_.platformSettings.insert_or_assign(platform, std::move(settings));
  Q_EMIT stateChanged();
}

void AppModel::setIndex(LibraryIndex value) {
  // Keeps the old index alive across the assignment, so that observers of indexChanged can move to
  // the new one first and the last release can then happen on a worker.
  auto replaced = std::make_shared<const LibraryIndex>(index_);
  assignAlways(index_, std::move(value), &AppModel::indexChanged);
  letGoOnWorker(std::move(replaced));
  // The song playing is the library's: an edit of it (or its undo) reaches what playback shows of it.
  if (const std::optional<Track>& playing = playback_->currentTrack())
    if (const Track* live = index_.track(playing->id)) playback_->followEdit(*live);
}

// The pointer is moved into the work and reset there, so this thread keeps no share that could
// turn out to be the last. If someone else still holds the object, only one reference goes.
void AppModel::letGoOnWorker(std::shared_ptr<const void> held) const {
  // Nobody waits for the outcome: the work runs to its end all the same.
  static_cast<void>(runner_.onCPU([held = std::move(held)](std::stop_token) mutable { held.reset(); }));
}

// The new index shares the working library instead of copying it. No return to the event loop may
// come between the two steps, since the index is empty until setIndex() has run.
void AppModel::rebuildIndex() {
  releaseIndex();
  setIndex(LibraryIndex(state_.library.shared()));
}

// The signal goes out while the old index still exists, so holders can let go of pointers into it
// before they dangle. No indexChanged follows from here; the caller owes a setIndex().
void AppModel::releaseIndex() {
  Q_EMIT indexReleasing();
  index_ = LibraryIndex(MusicLibrary());
}

void AppModel::setHistory(std::vector<RevisionInfo> value) {
  assign(history_, std::move(value), &AppModel::historyChanged);
}

void AppModel::setBackups(std::vector<BackupManifest> value) {
  assign(backups_, std::move(value), &AppModel::backupsChanged);
}

void AppModel::setVerifiedBackupIDs(std::set<std::string> value) {
  assign(verifiedBackupIDs_, std::move(value), &AppModel::verifiedBackupIDsChanged);
}

void AppModel::insertVerifiedBackupID(const std::string& id) {
  verifiedBackupIDs_.insert(id);
  Q_EMIT verifiedBackupIDsChanged();
}

void AppModel::setMatchCache(MatchCache value) {
  assign(matchCache_, std::move(value), &AppModel::matchCacheChanged);
}

void AppModel::setConnectionStates(PlatformMap<PlatformConnectionState> value) {
  // Set before the signal, so that a slot calling nothingConnected() gets an answer drawn from the
  // new states.
  connectionsProbed_ = true;
  assign(connectionStates_, std::move(value), &AppModel::connectionStatesChanged);
}

// False can also mean that nothing is known yet; only true says that every service was asked about
// and none is connected.
bool AppModel::nothingConnected() const {
  if (demo_ || !connectionsProbed_) return false;
  return std::none_of(connectionStates_.begin(), connectionStates_.end(),
                      [](const auto& entry) { return entry.second.isConnected(); });
}

// Does not count as a probe pass: one platform's answer says nothing about the others.
void AppModel::setConnectionState(MusicPlatform platform, PlatformConnectionState value) {
  connectionStates_.insert_or_assign(platform, std::move(value));
  Q_EMIT connectionStatesChanged();
}

void AppModel::setBackupState(BackupState value) {
  assign(backupState_, value, &AppModel::backupStateChanged);
}

void AppModel::setWorkspaceLoaded(bool value) {
  assign(workspaceLoaded_, value, &AppModel::workspaceLoadedChanged);
}

void AppModel::setStatus(std::string value) {
  assign(status_, std::move(value), &AppModel::statusChanged);
}

// The address goes first, so observers never see the new error beside the old address. A caller
// with an address to show must therefore store it after this call.
void AppModel::setError(std::optional<std::string> value) {
  errorAddress_.reset();
  assign(error_, std::move(value), &AppModel::errorChanged);
}

void AppModel::setMergeNotes(std::vector<std::string> value) {
  assign(mergeNotes_, std::move(value), &AppModel::mergeNotesChanged);
}

void AppModel::appendMergeNote(std::string note) {
  mergeNotes_.push_back(std::move(note));
  Q_EMIT mergeNotesChanged();
}

void AppModel::setBusyDepth(std::int64_t value) {
  assign(busyDepth_, value, &AppModel::busyDepthChanged);
}

// Only the change from idle to syncing raises the generation. A build that began as number 4 finds
// 5 afterwards and stays out of date even when the run has ended, which the syncing flag alone
// could not tell it.
void AppModel::setIsSyncing(bool value) {
  // A plan built before a run describes the services as they were before it: none may be stored after.
  if (value && !isSyncing_) ++planGeneration_;
  assign(isSyncing_, value, &AppModel::isSyncingChanged);
}

void AppModel::setSyncProgress(std::optional<SyncProgressUpdate> value) {
  assignAlways(syncProgress_, std::move(value), &AppModel::syncProgressChanged);
}

// Storing a plan leaves the generation alone, so the build that stores it stays current; clearing
// raises it even when no plan was shown, which also ends a first build still under way.
void AppModel::setSyncPlan(std::optional<SyncPlan> value) {
  // A review closed (cancelled, or handed to a run) stays closed: no build under way may reopen it.
  if (!value) ++planGeneration_;
  assign(syncPlan_, std::move(value), &AppModel::syncPlanChanged);
}

void AppModel::setLastSyncReport(std::optional<SyncExecutionReport> value) {
  assign(lastSyncReport_, std::move(value), &AppModel::lastSyncReportChanged);
}

void AppModel::setUnmatchedReports(std::vector<UnmatchedTrackReport> value) {
  // Copied before the next statement moves the value away. Each call makes a new object, even for
  // an equal list, so whoever kept the earlier pointer can tell that a list was given since.
  givenUnmatchedReports_ = std::make_shared<const std::vector<UnmatchedTrackReport>>(value);
  assign(unmatchedReports_, std::move(value), &AppModel::unmatchedReportsChanged);
}

void AppModel::setDriftReport(std::optional<DriftCheckReport> value) {
  assign(driftReport_, std::move(value), &AppModel::driftReportChanged);
}

void AppModel::setDriftCheckRunning(bool value) {
  assign(driftCheckRunning_, value, &AppModel::driftCheckRunningChanged);
}

// Storing a preview leaves the status record alone; only dropping one uses it up. If the preview's
// text had replaced "Ready", dropping the preview brings "Ready" back, while a status set by other
// work in the meantime stays.
void AppModel::setPendingPlaylistImport(std::optional<ImportedPlaylistPreview> value) {
  const bool dropped = !value.has_value();
  assign(pendingPlaylistImport_, std::move(value), &AppModel::pendingPlaylistImportChanged);
  if (!dropped || !playlistPreviewStatus_) return;
  // The record is taken out and cleared before the status changes, so a slot of statusChanged that
  // comes back here finds nothing left to restore.
  const PreviewStatus preview = std::move(*playlistPreviewStatus_);
  playlistPreviewStatus_.reset();
  if (status_ == preview.shown) setStatus(preview.before);
}

void AppModel::setConflicts(std::vector<MergeConflict> value) {
  assign(conflicts_, std::move(value), &AppModel::conflictsChanged);
}

void AppModel::setPendingRemovalWarning(std::optional<std::string> value) {
  assign(pendingRemovalWarning_, std::move(value), &AppModel::pendingRemovalWarningChanged);
}

void AppModel::setDuplicateKeepOverrides(std::map<std::string, std::string> value) {
  assign(duplicateKeepOverrides_, std::move(value), &AppModel::duplicateKeepOverridesChanged);
}

// The duplicate lists, the extra ids and the count are each stored and announced on their own, so
// a slot of one signal may still read earlier values of the others.
void AppModel::setDuplicates(std::vector<DuplicateGroup> value) {
  assign(duplicates_, std::move(value), &AppModel::duplicatesChanged);
}

void AppModel::setSameAlbumDuplicates(std::vector<DuplicateGroup> value) {
  assign(sameAlbumDuplicates_, std::move(value), &AppModel::sameAlbumDuplicatesChanged);
}

void AppModel::setCrossAlbumDuplicates(std::vector<DuplicateGroup> value) {
  assign(crossAlbumDuplicates_, std::move(value), &AppModel::crossAlbumDuplicatesChanged);
}

void AppModel::setDuplicateExtraIDs(std::set<std::string> value) {
  assign(duplicateExtraIDs_, std::move(value), &AppModel::duplicateExtraIDsChanged);
}

void AppModel::setDuplicateCount(std::int64_t value) {
  assign(duplicateCount_, value, &AppModel::duplicateCountChanged);
}

void AppModel::setBaseDuplicateGroups(std::vector<DuplicateGroup> value) {
  assign(baseDuplicateGroups_, std::move(value), &AppModel::baseDuplicateGroupsChanged);
}

void AppModel::setPendingImport(std::optional<PendingImport> value) {
  // Raised for clearing as well as for replacing, and before the signal: a merge started from held
  // import 3 finds 4 and knows that its import is gone.
  ++pendingImportSerial_;
  assignAlways(pendingImport_, std::move(value), &AppModel::pendingImportChanged);
}

void AppModel::setPreviewModeOverrides(PlatformMap<PlatformSyncMode> value) {
  assign(previewModeOverrides_, std::move(value), &AppModel::previewModeOverridesChanged);
}

void AppModel::setUndoManager(QUndoStack* value) {
  // The member is a QPointer, so a stack destroyed elsewhere already reads as null here, and
  // setting null after that changes and announces nothing.
  if (undoManager_ == value) return;
  undoManager_ = value;
  // The limit can only be set on an empty stack; one handed in with steps gets it once emptied.
  if (value && value->count() == 0) value->setUndoLimit(kUndoLimit);
  Q_EMIT undoManagerChanged();
}

void AppModel::setVault(std::optional<Vault> value) {
  assignAlways(vault_, std::move(value), &AppModel::vaultChanged);
}

void AppModel::setWorkspaceLock(std::shared_ptr<WorkspaceLock> value) {
  assignAlways(workspaceLock_, std::move(value), &AppModel::workspaceLockChanged);
}

// The destructor cancels the handle that is stored here at that moment.
void AppModel::setActiveSyncTask(std::optional<TaskHandle> value) {
  assign(activeSyncTask_, std::move(value), &AppModel::activeSyncTaskChanged);
}

// The destructor does not cancel this handle; the monitor's timer ends with the monitor object the
// model owns.
void AppModel::setDriftMonitorTask(std::optional<TaskHandle> value) {
  assign(driftMonitorTask_, std::move(value), &AppModel::driftMonitorTaskChanged);
}

}  // namespace mervane
