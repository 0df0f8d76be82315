/*
 * Shows a modal file dialog and turns the user's choice into a path, or into nothing when it is
 * cancelled. For saving, one list of extensions drives the name filters, the default suffix and
 * the final correction of the chosen name. Both dialogs read their starting folder from the
 * application's settings before they are shown and write it back only after a file was chosen;
 * that stored folder is all they share.
 */
#include "app/platform/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <string>

namespace mervane {

namespace {

// The last extension without its dot: "Backup.JSON" gives "json" and "a.tar.gz" gives "gz"; a name
// without one gives an empty string. Only A to Z are lowered, so the result does not depend on the
// locale and bytes of other scripts stay as they are.
std::string lowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension;
}

// The extensions a saved file may end with: the allowed ones, else the suggested name's own.
std::vector<std::string> savedExtensions(const DesktopServices::SaveDialog& dialog) {
  // The first entry matters most: it is the one offered as default suffix and appended to a name.
  if (!dialog.allowedExtensions.empty()) return dialog.allowedExtensions;
  const std::string own = lowerExtension(dialog.suggestedName);
  if (own.empty()) return {};
  return {own};
}

// Desktop dialogs do not all add the extension to a typed name: a restricted dialog's file ends with an
// allowed extension, an unrestricted one's with the suggested name's when the user typed none.
std::filesystem::path withExtension(const std::filesystem::path& chosen,
                                    const DesktopServices::SaveDialog& dialog) {
  // The extension is appended, never swapped in: with "json" allowed, "Backup.txt" becomes
  // "Backup.txt.json". The typed name is compared in lower case, so allowed extensions have to be
  // given in lower case to match.
  const std::vector<std::string> extensions = savedExtensions(dialog);
  if (extensions.empty()) return chosen;
  const std::string current = lowerExtension(chosen);
  // Without a restriction, whatever extension the user typed stands: "Road Trip.txt" is kept
  // although "Road Trip.csv" was suggested.
  const bool allowed = dialog.allowedExtensions.empty()
                           ? !current.empty()
                           : std::find(extensions.begin(), extensions.end(), current) != extensions.end();
  if (allowed) return chosen;
  std::filesystem::path completed = chosen;
  completed += "." + extensions.front();
  return completed;
}

// Qt separates the patterns of one filter by blanks, so {"csv", "json"} gives "*.csv *.json".
QString patternOf(const std::vector<std::string>& extensions) {
  QStringList patterns;
  for (const std::string& extension : extensions)
    patterns << QStringLiteral("*.") + QString::fromStdString(extension);
  return patterns.join(QLatin1Char(' '));
}

// The file type's own filter first; where any file may be saved, every file after it.
QStringList saveFilters(const DesktopServices::SaveDialog& dialog,
                        const std::vector<std::string>& extensions) {
  const QString type =
      dialog.fileType.empty() ? QStringLiteral("Files") : QString::fromStdString(dialog.fileType);
  if (!dialog.allowedExtensions.empty())
    return {QStringLiteral("%1 (%2)").arg(type, patternOf(dialog.allowedExtensions))};
  // With no type name or no extension there is nothing to offer; the empty list tells the caller
  // to leave the dialog's filters alone.
  if (dialog.fileType.empty() || extensions.empty()) return {};
  return {QStringLiteral("%1 (%2)").arg(type, patternOf(extensions)), QStringLiteral("All Files (*)")};
}

std::filesystem::path pathOf(const QString& file) {
  return std::filesystem::path(file.toStdString());
}

// A folder stored earlier is found again only while this text stays the same.
const QString kLastFolderKey = QStringLiteral("fileDialogs/lastFolder");

QString startingFolder() {
  const QString last = QSettings().value(kLastFolderKey).toString();
  // Checked at each dialog, because the folder may have been removed since. The stored value is
  // left in place, so it counts again if the folder returns.
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (!music.isEmpty() && QFileInfo(music).isDir()) return music;
  return QDir::homePath();
}

void rememberFolderOf(const QString& chosen) {
  // Stores the folder that holds the chosen file, not the file itself.
  QSettings().setValue(kLastFolderKey, QFileInfo(chosen).absolutePath());
}

}  // namespace

FileDialogs::FileDialogs(QWidget* parent) : parent_(parent) {}

std::optional<std::filesystem::path> FileDialogs::chooseSaveLocation(
    const DesktopServices::SaveDialog& dialog) const {
  QFileDialog panel(parent_);
  panel.setAcceptMode(QFileDialog::AcceptSave);
  // Allows a name that does not exist yet.
  panel.setFileMode(QFileDialog::AnyFile);
  const std::vector<std::string> extensions = savedExtensions(dialog);
  const QStringList filters = saveFilters(dialog, extensions);
  if (!filters.isEmpty()) panel.setNameFilters(filters);
  // Only a help to the dialog; `withExtension` settles the name afterwards.
  if (!extensions.empty()) panel.setDefaultSuffix(QString::fromStdString(extensions.front()));
  panel.setDirectory(startingFolder());
  // A bare name is taken relative to the dialog's folder, so the folder is set first.
  panel.selectFile(QString::fromStdString(dialog.suggestedName));
  if (panel.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = panel.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  // Completing the extension changes only the file name, so the folder can be remembered from the
  // uncorrected path.
  rememberFolderOf(chosen.front());
  return withExtension(pathOf(chosen.front()), dialog);
}

std::optional<std::filesystem::path> FileDialogs::chooseFileToOpen(
    const DesktopServices::OpenDialog& dialog) const {
  QFileDialog panel(parent_);
  panel.setAcceptMode(QFileDialog::AcceptOpen);
  panel.setFileMode(QFileDialog::ExistingFile);
  // Without allowed extensions no filter is set.
  if (!dialog.allowedExtensions.empty())
    panel.setNameFilter(QStringLiteral("Files (%1)").arg(patternOf(dialog.allowedExtensions)));
  if (!dialog.prompt.empty()) panel.setLabelText(QFileDialog::Accept, QString::fromStdString(dialog.prompt));
  // The dialog has no place for a message of its own; its title carries it.
  if (!dialog.message.empty()) panel.setWindowTitle(QString::fromStdString(dialog.message));
  panel.setDirectory(startingFolder());
  if (panel.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = panel.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  rememberFolderOf(chosen.front());
  // Returned just as chosen: the file exists already, so its name must not be touched.
  return pathOf(chosen.front());
}

}  // namespace mervane
