/*
 * Shows the vault's backups folder in the file manager, reporting failures through
 * openFailureReport.
 */
#include "app/model/app_model.h"

namespace mervane {

void AppModel::revealBackups() {
  if (!vault_ || !desktopServices_) return;
  desktopServices_->revealInFileManager(
      vault_->backupsURL(), openFailureReport("the Backups folder", vault_->backupsURL().string()));
}

}  // namespace mervane
