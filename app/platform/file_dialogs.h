#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <optional>

#include "app/model/desktop_services.h"

namespace mervane {

// The desktop's modal save and open dialogs. A save dialog starts with the suggested name, which already
// carries its extension, and offers the file type's filter first (then "All Files (*)" where any file may be
// saved); a chosen name without an allowed extension (or, with none allowed, without
// the suggested name's extension) gets it, since not every desktop dialog adds it. The open dialog
// accepts one existing file, never a folder. Both start in the folder of the last file chosen in either,
// kept in the application's settings, while that folder exists; else in the user's music folder, else in
// the home folder. Main thread of a QApplication; nothing when cancelled.
class FileDialogs {
 public:
  explicit FileDialogs(QWidget* parent = nullptr);

  std::optional<std::filesystem::path> chooseSaveLocation(const DesktopServices::SaveDialog& dialog) const;
  std::optional<std::filesystem::path> chooseFileToOpen(const DesktopServices::OpenDialog& dialog) const;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace mervane
