#pragma once

#include <QRect>
#include <QStyledItemDelegate>
#include <functional>

namespace mervane {

class RowArtwork;
class SongListModel;

// Paints each row of the song list (thumbnail with its play face, title line with marks, artist line,
// duplicate tag, service strip, length) and makes the thumbnail a button: a click on it calls
// `onTogglePlay` with the row. Tooltips name the thumbnail's action and each service chip. Main thread.
class TrackRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 40;
  static constexpr int kThumbnail = 34;
  // The least contrast of the "Remove" tag against a selected row's fill.
  static constexpr double kRemoveTagContrast = 3.0;

  TrackRowDelegate(const SongListModel& model, std::function<void(int row)> onTogglePlay,
                   QObject* parent = nullptr);

  // Where thumbnails take their artwork from; none: every thumbnail shows its letter.
  void setArtwork(RowArtwork* artwork) { artwork_ = artwork; }

  // The thumbnail's square inside a row's rectangle.
  static QRect thumbnailRect(const QRect& row);
  // The colour of the "Remove" tag in a row drawn with `option`: orange, adjusted on a selected row until
  // it stands kRemoveTagContrast against the selection fill.
  static QColor removeTagColor(const QStyleOptionViewItem& option);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  const SongListModel& model_;
  std::function<void(int)> onTogglePlay_;
  RowArtwork* artwork_ = nullptr;
};

}  // namespace mervane
