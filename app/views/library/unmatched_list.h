#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>
#include <string>
#include <vector>

#include "core/connectors/unmatched_track_report.h"

class QVBoxLayout;

namespace mervane {

class AppModel;
class Navigator;

// The reports of the unmatched list as list rows: the texts of each row, and whether its song is still in
// the library (looked up whenever a row is drawn or asked). Main thread.
class UnmatchedListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit UnmatchedListModel(const AppModel& model, QObject* parent = nullptr);

  // Replaces the rows with the model's reports.
  void showReports();
  const UnmatchedTrackReport& reportAt(int row) const { return reports_[static_cast<std::size_t>(row)]; }
  // The song of the report is in the library: the row offers its buttons.
  bool offersButtons(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const AppModel& model_;
  std::vector<UnmatchedTrackReport> reports_;
};

// Paints one unmatched row (service symbol in orange, title, artist and album, the service's reason on at
// most two lines, and while the song is in the library the "Pick Match…" and "Search on <code>" buttons)
// and turns clicks on the painted buttons into `onPickMatch` / `onSearch` with the row. Main thread.
class UnmatchedRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  struct Buttons {
    QRect pickMatch;
    QRect search;
  };

  UnmatchedRowDelegate(const UnmatchedListModel& rows, std::function<void(int)> onPickMatch,
                       std::function<void(int)> onSearch, QObject* parent = nullptr);

  // Where the buttons of a row stand inside its rectangle, for a row of `platform`'s report.
  static Buttons buttonRects(const QRect& row, const QFont& font, const QStyle& style,
                             MusicPlatform platform);
  // The symbol's square inside a row's rectangle: at the song rows' thumbnail inset.
  static QRect symbolRect(const QRect& row);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  const UnmatchedListModel& rows_;
  std::function<void(int)> onPickMatch_;
  std::function<void(int)> onSearch_;
  int pressed_ = -1;  // the row whose button the pointer went down on
};

// The songs the last sync left unmatched, one painted row per report, with "Pick Match…" and
// "Search on <code>" while the song is still in the library; a placeholder when there are none. A change of
// the library only repaints the rows, and a new list of reports keeps the scroll position. Main thread.
class UnmatchedList final : public QWidget {
  Q_OBJECT

 public:
  UnmatchedList(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  // What one row shows.
  struct Row {
    QString title;
    QString secondLine;
    QString reasonLine;
    QString searchLabel;
    bool showsButtons = false;
  };
  int rowCount() const { return rows_->rowCount(); }
  Row row(int index) const;
  bool showsPlaceholder() const { return rows_->rowCount() == 0; }
  // The list of rows; none while the placeholder shows.
  QListView* view() const { return view_; }
  // Where the buttons of a row stand in the view's viewport.
  UnmatchedRowDelegate::Buttons buttonRects(int index) const;

  // The rows' content stands this far from the list's frame, as the song rows do.
  static constexpr int kRowInset = 8;

  // The artist, and " · " with the album when the album is not empty.
  static QString secondLine(const UnmatchedTrackReport& report);
  // The service's name, ": " and the reason.
  static QString reasonLine(const UnmatchedTrackReport& report);
  static QString searchLabel(MusicPlatform platform);

 private:
  void showReports();
  void pickMatch(int row);
  void search(int row);

  AppModel& model_;
  Navigator& ui_;
  QVBoxLayout* layout_;
  UnmatchedListModel* rows_;
  QListView* view_;
  QWidget* placeholder_;
};

}  // namespace mervane
