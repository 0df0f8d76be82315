#pragma once

#include <QStyledItemDelegate>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/views/history/history_caches.h"
#include "app/views/history/history_list.h"
#include "core/model/change.h"
#include "core/model/revision.h"

namespace mervane {

class AppModel;
class Navigator;

// The rows of the library versions list: one day title per calendar day of the history (newest day
// first), the day's revisions under it, and under each expanded revision its changes (at most
// kMaxChangeRows, then one line counting the rest), the note that it changed nothing, "Loading changes…" or
// the error of its load. Rows under collapsed revisions are not built. Main thread.
class VersionRows final : public HistoryRows {
  Q_OBJECT

 public:
  static constexpr std::size_t kMaxChangeRows = 200;

  enum class Kind { day, revision, change, moreChanges, noChanges, loading, error };
  // The row's `Kind`, as an int.
  static constexpr int kKindRole = Qt::UserRole + 1;

  VersionRows(AppModel& model, Navigator& ui, const HistoryCaches& caches, QObject* parent = nullptr);

  // Builds the rows anew from the model's history, the navigator's expanded revisions and the caches.
  void rebuild();
  // Redraws the rows: what they show besides their structure (the current revision, the restore buttons'
  // states) follows the model.
  void refreshShown();

  Kind kind(int row) const { return rows_[static_cast<std::size_t>(row)].kind; }
  // The revision of a revision row, or of the revision a content row belongs to.
  const RevisionInfo& revision(int row) const;
  // The change of a change row.
  const Change& change(int row) const;
  // Whether the row is the first or the last of its day's section.
  bool startsSection(int row) const;
  bool endsSection(int row) const;
  // The short time of a revision row's creation.
  QString timeText(int row) const;
  // The text the row shows: the day's title, the revision's message, the change's title, the count of the
  // changes not listed, the note, "Loading changes…" or the error's message.
  QString text(int row) const;

  // "1 change" for 1, otherwise "<n> changes".
  static QString changeCountText(std::int64_t changes);
  // Whether the revision is the head of the working library.
  bool isCurrent(const RevisionInfo& revision) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool isDisclosure(int row) const override { return kind(row) == Kind::revision; }
  bool isExpanded(int row) const override;
  void setExpanded(int row, bool expanded) override;
  std::optional<RowButton> button(int row) const override;
  void clickButton(int row) override;
  bool hasSpinner() const override { return spinners_ > 0; }

 private:
  struct Row {
    Kind kind = Kind::day;
    // The revision's index in the history (for a day: its first revision's).
    std::size_t revision = 0;
    // The change's index for a change row; the day's title index for a day row.
    std::size_t item = 0;
  };
  const std::vector<Change>* changes(const RevisionInfo& revision) const;

  AppModel& model_;
  Navigator& ui_;
  const HistoryCaches& caches_;
  std::vector<Row> rows_;
  std::vector<Date> dayStarts_;
  // Day titles by day, written when first asked for.
  mutable std::vector<QString> dayTitles_;
  Date today_{};
  Date yesterday_{};
  // Short times by history index, formatted when first asked for.
  mutable std::vector<QString> times_;
  int spinners_ = 0;
};

// Draws the rows of a `VersionRows` list. Main thread.
class VersionRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit VersionRowDelegate(const VersionRows& rows, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  struct Heights {
    QFont font;
    const QStyle* style = nullptr;
    int day = 0;
    int revision = 0;
    int change = 0;
    // A row of one line: the summary, the note, the progress row.
    int line = 0;
  };
  const Heights& heights(const QStyleOptionViewItem& option) const;

  const VersionRows& rows_;
  mutable std::optional<Heights> heights_;
};

}  // namespace mervane
