#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "core/connectors/unmatched_track_report.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace mervane {

class AppModel;
class Navigator;

// The songs the last sync left unmatched, one row per report (service symbol, title, artist and album, the
// service's reason), with "Pick Match…" and "Search on <code>" while the song is still in the library;
// a placeholder when there are none. A row is built for a report when it first shows and kept while the
// reports that follow hold the same report (a pinned match takes one report away, a sync run's end brings a
// new list); a change of the library keeps every row and only shows or hides each row's buttons, which keep
// their room while hidden, so that an edit costs one look-up per row and lays out no other row. Main thread.
class UnmatchedList final : public QWidget {
  Q_OBJECT

 public:
  UnmatchedList(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  // One entry per row shown, in order: the row's widget, the service's symbol (in orange), the lines of
  // texts and the buttons (hidden while the song is not in the library).
  struct Row {
    QWidget* widget = nullptr;
    QLabel* symbol = nullptr;
    QString title;
    QString secondLine;
    QString reasonLine;
    QPushButton* pickMatch = nullptr;
    QPushButton* search = nullptr;
    std::string trackID;
  };
  const std::vector<Row>& rows() const { return rows_; }
  bool showsPlaceholder() const { return rows_.empty(); }

  // The rows' content stands this far from the list's frame, as the song rows do.
  static constexpr int kRowInset = 8;

  // The artist, and " · " with the album when the album is not empty.
  static QString secondLine(const UnmatchedTrackReport& report);

 private:
  // The rows of the model's reports, in their order, reusing the rows of reports shown before.
  void showReports();
  // A new row for `report`, in the list's column but not yet laid out in it; `symbols` keeps the service
  // pictures made so far.
  Row makeRow(const UnmatchedTrackReport& report, std::map<MusicPlatform, QPixmap>& symbols);
  // Shows each row's buttons while its song is in the library and hides them while it is not.
  void showButtons();

  AppModel& model_;
  Navigator& ui_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;  // the rows' column while there are rows
  std::vector<Row> rows_;
  std::vector<UnmatchedTrackReport> shown_;  // the report of each row
};

}  // namespace mervane
