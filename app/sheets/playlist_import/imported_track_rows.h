#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QString>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "core/engine/imported_playlist_preview.h"

namespace mervane {

// The entries of a playlist file under review, one row per item in file order. The items are read where
// they lie: they must outlive the rows and not change while the rows show them. Main thread.
class ImportedTrackRows final : public QAbstractListModel {
  Q_OBJECT

 public:
  // The second line of the row: "<artist> · <album>", or the artist alone when there is no album.
  static constexpr int kDetailRole = Qt::UserRole + 1;
  // Whether the entry matched a song of the working library (a bool).
  static constexpr int kMatchedRole = Qt::UserRole + 2;
  // "Matched", or "New Song" for an entry that becomes a new song.
  static constexpr int kStatusRole = Qt::UserRole + 3;

  explicit ImportedTrackRows(const std::vector<ImportedTrackPreview>& items, QObject* parent = nullptr);

  // The entry's title as shown ("Untitled Track" when it has none).
  static QString titleText(const PortableTrackEntry& entry);
  // The second line as shown: the entry's artist and album as they are stored, the album only when it is
  // not empty.
  static QString detailText(const PortableTrackEntry& entry);
  static QString statusText(const ImportedTrackPreview& item);

  int rowCount(const QModelIndex& parent = {}) const override;
  // The title (display role), the roles above, and title, second line and status for assistive technology.
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const std::vector<ImportedTrackPreview>& items_;
};

// Draws the rows of an `ImportedTrackRows` list: the status symbol (a green check for a matched entry, a
// plus in the accent colour for a new song), the title over the second line, and the status at the
// trailing edge. Every row is as tall as the others. Main thread.
class ImportedTrackRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kSymbolSize = 16;

  explicit ImportedTrackRowDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace mervane
