#pragma once

namespace mervane {

// The state of the workspace's initial verified backup, which gates syncing.
enum class BackupState {
  demo,      // a Demo model: no verified backup is required
  verified,  // the workspace names an initial backup and it passed verification
  missing,   // no workspace is open, or the workspace names no initial backup
  damaged,   // the workspace names an initial backup and its verification failed
};

}  // namespace mervane
