#pragma once

#include <QString>
#include <QWidget>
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
// a placeholder when there are none. Rebuilt when the reports or the library change. Main thread.
class UnmatchedList final : public QWidget {
  Q_OBJECT

 public:
  UnmatchedList(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  // One entry per row shown, in order: the service's symbol (in orange), the lines of texts and the buttons
  // (absent when the song is gone).
  struct Row {
    QLabel* symbol = nullptr;
    QString title;
    QString secondLine;
    QString reasonLine;
    QPushButton* pickMatch = nullptr;
    QPushButton* search = nullptr;
  };
  const std::vector<Row>& rows() const { return rows_; }
  bool showsPlaceholder() const { return rows_.empty(); }

  // The rows' content stands this far from the list's frame, as the song rows do.
  static constexpr int kRowInset = 8;

  // The artist, and " · " with the album when the album is not empty.
  static QString secondLine(const UnmatchedTrackReport& report);

 private:
  void rebuild();

  AppModel& model_;
  Navigator& ui_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  std::vector<Row> rows_;
};

}  // namespace mervane
