#include "app/model/app_model.h"

namespace mervane {

void AppModel::revealBackups() {
  if (!vault_ || !desktopServices_) return;
  desktopServices_->revealInFileManager(vault_->root() / "Backups");
}

}  // namespace mervane
