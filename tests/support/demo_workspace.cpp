/*
 * Carries the accounts in one pass through the core's own merge and vault code: snapshots into a
 * merged library, that library into a revision, and the revision's id into the saved state.
 */
#include "tests/support/demo_workspace.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "core/connectors/demo/demo_platform_store.h"
#include "core/engine/merge_engine.h"
#include "core/engine/track_matcher.h"
#include "core/model/app_state.h"
#include "core/model/vault.h"

namespace mervane::test {

void writeDemoWorkspace(const std::filesystem::path& root) {
  writeDemoWorkspace(root, DemoPlatformStore::defaultSnapshots());
}

void writeDemoWorkspace(const std::filesystem::path& root, DemoPlatformStore::Snapshots accounts) {
  constexpr MusicPlatform kMaster = MusicPlatform::appleMusic;
  constexpr SyncScope kFullScope{.libraryTracks = true, .playlists = true, .favorites = true};
  const Vault vault(root);
  // Held in a named local so that the lock spans both the commit and the save below.
  const std::shared_ptr<WorkspaceLock> lock = vault.lockWorkspace();
  PlatformMap<PlatformSnapshot> snapshots;
  for (auto& [platform, snapshot] : accounts)
    snapshots.insert_or_assign(platform, std::move(snapshot));
  const MergeOutcome outcome =
      MergeEngine(TrackMatcher(6000))
          .merge(MusicLibrary{}, snapshots, {}, kMaster, ConflictPolicy::preferMaster, kFullScope, {});
  // Thrown before the commit, so conflicting accounts leave neither a revision nor a saved state
  // behind.
  if (!outcome.conflicts.empty()) throw std::runtime_error("the Demo accounts merged with conflicts");
  const Revision revision = vault.commit(outcome.library, "Import", MusicLibrary{}, std::nullopt);
  AppState state;
  state.library = outcome.library;
  state.lastSnapshots = sharedSnapshots(snapshots);
  state.masterPlatform = kMaster;
  // The id exists only once the commit has returned, so the save has to come last.
  state.revisionHead = revision.id;
  vault.save(state);
}

}  // namespace mervane::test
