#pragma once

#include <QColor>
#include <QPalette>
#include <QStyledItemDelegate>
#include <optional>
#include <string_view>
#include <vector>

#include "app/views/history/history_caches.h"
#include "app/views/history/history_list.h"
#include "core/model/backup_manifest.h"

namespace mervane {

class AppModel;
class Navigator;

// The rows of the verified backups list: a note on what backups keep, then one row per backup of the
// model (newest first) with its verification badge, and under each expanded backup one row per file it
// holds with the button that restores or rolls back from it. Rows under collapsed backups are not built.
// Main thread.
class BackupRows final : public HistoryRows {
  Q_OBJECT

 public:
  enum class Kind { intro, backup, item };
  // The row's `Kind`, as an int.
  static constexpr int kKindRole = Qt::UserRole + 1;

  // Where a backup stands against its SHA-256 manifest, as far as this run of the program knows.
  enum class Badge { verified, failed, verifying, manifest };

  BackupRows(AppModel& model, Navigator& ui, const HistoryCaches& caches, QObject* parent = nullptr);

  // Builds the rows anew from the model's backups, the navigator's expanded backups and the caches.
  void rebuild();
  // Redraws the rows: badges and buttons follow the model and the caches.
  void refreshShown();

  Kind kind(int row) const { return rows_[static_cast<std::size_t>(row)].kind; }
  // The backup of a backup row or of an item row.
  const BackupManifest& backup(int row) const;
  const BackupItem& item(int row) const;
  Badge badge(const BackupManifest& backup) const;

  // "SHA-256 Verified", "Checksum Mismatch", "SHA-256 Manifest"; empty while verifying.
  static QString badgeText(Badge badge);
  // The badge's symbol; empty while verifying.
  static std::string_view badgeSymbol(Badge badge);
  static QColor badgeColor(Badge badge, const QPalette& palette);
  // The parts of a backup's second line: the date with its time, "·", its platforms' names joined by ", "
  // (empty when it holds none) and, when it names a Master, "· Master: " with the Master's name.
  static std::vector<QString> detailParts(const BackupManifest& backup);
  // An item's counts: "1,234 songs · 56 favorites · 1234 playlists · 1.2 MB".
  static QString itemDetail(const BackupItem& item);
  static QString introText();
  // The row's text: the note, the backup's reason or the item's label.
  QString text(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool isDisclosure(int row) const override { return kind(row) == Kind::backup; }
  bool isExpanded(int row) const override;
  void setExpanded(int row, bool expanded) override;
  std::optional<RowButton> button(int row) const override;
  void clickButton(int row) override;
  bool hasSpinner() const override;

 private:
  struct Row {
    Kind kind = Kind::intro;
    std::size_t backup = 0;
    std::size_t item = 0;
  };

  AppModel& model_;
  Navigator& ui_;
  const HistoryCaches& caches_;
  std::vector<Row> rows_;
};

// Draws the rows of a `BackupRows` list. Main thread.
class BackupRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit BackupRowDelegate(const BackupRows& rows, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const BackupRows& rows_;
};

}  // namespace mervane
