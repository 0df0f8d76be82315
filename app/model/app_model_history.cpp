/*
 * Lists what a revision changed and brings an earlier library back as the working one. The listing
 * runs on the CPU runner and hands a failure back in its outcome, while the restores read the
 * vault on the calling thread and report through setError. Both restores end in applyLocalEdit, so
 * going back is one more edit on top of the present library.
 */
#include <exception>
#include <utility>

#include "app/model/app_model.h"
#include "core/engine/diff_engine.h"
#include "core/model/mervane_error.h"
#include "core/model/text_bounds.h"

namespace mervane {

namespace {

constexpr const char* kRestoreWhileBusy =
    "Cannot restore while Mervane is busy. Try again when the current task has finished.";

}  // namespace

QCoro::Task<WorkOutcome<std::vector<Change>>> AppModel::loadChangesAsync(RevisionInfo revision) {
  if (!vault_)
    co_return WorkOutcome<std::vector<Change>>::failure(
        std::make_exception_ptr(MervaneError("Workspace not open.")));
  const InFlight running(*this);
  // The worker gets its own copy of the vault and the id, so it reads nothing from the model while
  // it runs.
  auto pending = runner_.onCPU([vault = *vault_, id = std::move(revision.id)](std::stop_token) {
    Revision loaded = vault.revision(id);
    MusicLibrary earlier;
    if (loaded.parent) {
      try {
        earlier = std::move(vault.revision(*loaded.parent).library);
      } catch (const std::exception&) {
        // A parent that is gone or damaged reads as an empty library: the revision's songs show as added.
      }
    }
    return DiffEngine::diff(earlier, loaded.library);
  });
  co_return co_await pending;
}

// The revision is loaded before the edit starts, so a failed read leaves the library, status and
// undo stack untouched.
void AppModel::restoreRevision(const RevisionInfo& revision) {
  if (!vault_) return;
  if (busyDepth_ > 0 || isSyncing_) {
    setError(kRestoreWhileBusy);
    return;
  }
  MusicLibrary library;
  try {
    library = std::move(vault_->revision(revision.id).library);
  } catch (...) {
    setError(describeFailure(std::current_exception()));
    return;
  }
  applyLocalEdit("Restore " + quotedName(revision.message), true,
                 [&](MusicLibrary& working) { working = std::move(library); });
}

void AppModel::restoreWorkingLibrary(const std::string& backupID) {
  if (!vault_) return;
  if (busyDepth_ > 0 || isSyncing_) {
    setError(kRestoreWhileBusy);
    return;
  }
  MusicLibrary library;
  try {
    library = vault_->loadBackupWorkingLibrary(backupID);
  } catch (...) {
    setError(describeFailure(std::current_exception()));
    return;
  }
  // Reached only once the backup's library has loaded, so a failed load never marks it verified.
  insertVerifiedBackupID(backupID);
  applyLocalEdit("Restore working library from backup " + backupID, true,
                 [&](MusicLibrary& working) { working = std::move(library); });
}

}  // namespace mervane
