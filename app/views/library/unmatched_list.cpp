#include "app/views/library/unmatched_list.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/display_prefix.h"
#include "app/views/empty_state_view.h"
#include "app/views/named_colors.h"
#include "app/views/plain_text.h"
#include "app/views/primary_button.h"
#include "app/views/symbol_icon.h"

namespace mervane {
namespace {

QLabel* line(const QString& value, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(value);
  return label;
}

// The reason, wrapped onto at most two lines. It keeps its height for the last few widths asked: the list
// asks every row for its height whenever one row comes or goes, and wrapping each text anew is slow.
class ReasonLabel final : public QLabel {
 public:
  ReasonLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    QPalette orange = palette();
    orange.setColor(QPalette::WindowText, NamedColors::orange());
    setPalette(orange);
    setForegroundRole(QPalette::WindowText);
    fitTwoLines();
  }

  int heightForWidth(int width) const override {
    for (const Fit& fit : fits_) {
      if (fit.width == width) return fit.height;
    }
    const int height = QLabel::heightForWidth(width);
    fits_[next_] = {width, height};
    next_ = (next_ + 1) % fits_.size();
    return height;
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
      fits_.fill({});
      fitTwoLines();
    }
    QLabel::changeEvent(event);
  }

 private:
  void fitTwoLines() { setMaximumHeight(fontMetrics().lineSpacing() * 2 + 2); }

  struct Fit {
    int width = -1;
    int height = 0;
  };
  // The heights of the last widths asked: one pass of the list's layout asks at more than one width.
  mutable std::array<Fit, 4> fits_{};
  mutable std::size_t next_ = 0;
};

}  // namespace

UnmatchedList::UnmatchedList(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent), model_(model), ui_(ui), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  connect(&model_, &AppModel::unmatchedReportsChanged, this, &UnmatchedList::showReports);
  connect(&model_, &AppModel::indexChanged, this, &UnmatchedList::showButtons);
  showReports();
}

QString UnmatchedList::secondLine(const UnmatchedTrackReport& report) {
  QString result = displayPrefix(report.artist);
  if (!report.album.empty()) result += QStringLiteral(" \u00B7 ") + displayPrefix(report.album);
  return result;
}

void UnmatchedList::showReports() {
  const std::vector<UnmatchedTrackReport>& reports = model_.unmatchedReports();
  if (reports.empty()) {
    rows_.clear();
    shown_.clear();
    column_ = nullptr;
    delete content_;
    content_ = new EmptyStateView(
        "checkmark.circle", QStringLiteral("All Synced Tracks Matched"),
        QStringLiteral(
            "Songs that could not be matched on Apple Music, Spotify, YouTube Music, Tidal, Qobuz, or "
            "Deezer during your last sync appear here."),
        {}, this);
    layout_->addWidget(content_);
    return;
  }

  // A report shown before keeps its row; the old rows of each report id, in order.
  std::unordered_map<std::string, std::vector<std::size_t>> earlier;
  for (std::size_t i = 0; i < shown_.size(); ++i)
    earlier[shown_[i].id()].push_back(i);
  std::vector<bool> kept(rows_.size(), false);
  std::vector<std::optional<std::size_t>> reuse;
  reuse.reserve(reports.size());
  bool keepsAny = false;
  for (const UnmatchedTrackReport& report : reports) {
    std::optional<std::size_t> match;
    if (const auto found = earlier.find(report.id()); found != earlier.end()) {
      for (const std::size_t i : found->second) {
        if (kept[i] || shown_[i] != report) continue;
        kept[i] = true;
        match = i;
        keepsAny = true;
        break;
      }
    }
    reuse.push_back(match);
  }

  if (!keepsAny) {
    // Framed and on the base colour, its rows inset from the frame, as the song list of the other pages.
    delete content_;
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("unmatchedList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    scroll->viewport()->setBackgroundRole(QPalette::Base);
    scroll->viewport()->setAutoFillBackground(true);
    auto* inner = new QWidget(scroll);
    inner->setBackgroundRole(QPalette::Base);
    column_ = new QVBoxLayout(inner);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    column_->addStretch(1);
    scroll->setWidget(inner);
    content_ = scroll;
    layout_->addWidget(content_);
  } else {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (kept[i]) continue;
      column_->removeWidget(rows_[i].widget);
      rows_[i].widget->hide();
      rows_[i].widget->deleteLater();
    }
  }

  // One picture per service, shared by its rows: tinting a symbol reads every pixel.
  std::map<MusicPlatform, QPixmap> symbols;
  std::vector<Row> rows;
  rows.reserve(reports.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    rows.push_back(reuse[i] ? rows_[*reuse[i]] : makeRow(reports[i], symbols));
    // In the reports' order, before the closing stretch; a kept row already stands in its place unless the
    // order changed.
    QLayoutItem* standing = column_->itemAt(static_cast<int>(i));
    if (standing == nullptr || standing->widget() != rows.back().widget) {
      if (reuse[i]) column_->removeWidget(rows.back().widget);
      column_->insertWidget(static_cast<int>(i), rows.back().widget);
    }
  }
  rows_ = std::move(rows);
  shown_ = reports;
}

UnmatchedList::Row UnmatchedList::makeRow(const UnmatchedTrackReport& report,
                                          std::map<MusicPlatform, QPixmap>& symbols) {
  auto* rowWidget = new QWidget(column_->parentWidget());
  auto* rowLayout = new QHBoxLayout(rowWidget);
  rowLayout->setContentsMargins(kRowInset, 3, kRowInset, 3);
  rowLayout->setSpacing(12);
  auto* icon = new QLabel(rowWidget);
  icon->setFixedWidth(22);
  icon->setAlignment(Qt::AlignCenter);
  auto symbol = symbols.find(report.platform);
  if (symbol == symbols.end())
    symbol = symbols
                 .emplace(report.platform,
                          symbolIcon(symbolName(report.platform), NamedColors::orange()).pixmap(16, 16))
                 .first;
  icon->setPixmap(symbol->second);
  rowLayout->addWidget(icon);
  // The buttons keep their room while hidden, so that showing or hiding them lays out no other row.
  auto* buttons = new QWidget(rowWidget);
  Row row{
      .widget = rowWidget,
      .symbol = icon,
      .title = displayPrefix(report.title),
      .secondLine = secondLine(report),
      .reasonLine = qText(displayName(report.platform)) + QStringLiteral(": ") + displayPrefix(report.reason),
      .pickMatch = new QPushButton(QStringLiteral("Pick Match\u2026"), buttons),
      .search = new QPushButton(QStringLiteral("Search on ") + qText(shortCode(report.platform)), buttons),
      .trackID = report.trackID};
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(line(row.title, rowWidget));
  QLabel* second = line(row.secondLine, rowWidget);
  second->setForegroundRole(QPalette::PlaceholderText);
  texts->addWidget(second);
  texts->addWidget(new ReasonLabel(row.reasonLine, rowWidget));
  rowLayout->addLayout(texts, 1);
  makePrimaryButton(*row.pickMatch);
  const std::string trackID = report.trackID;
  const MusicPlatform platform = report.platform;
  // The song is looked up again on the click, so the request carries it as it stands then.
  connect(row.pickMatch, &QPushButton::clicked, this, [this, trackID, platform] {
    if (const Track* song = model_.index().track(trackID))
      ui_.setManualMatchRequest(ManualMatchPickerRequest::make(*song, platform));
  });
  connect(row.search, &QPushButton::clicked, this, [this, trackID, platform] {
    if (const Track* song = model_.index().track(trackID)) model_.openTrack(*song, platform);
  });
  auto* pair = new QHBoxLayout(buttons);
  pair->setContentsMargins(0, 0, 0, 0);
  pair->setSpacing(rowLayout->spacing());
  // Fixed at the buttons' size: a change inside goes no further while that size stays.
  pair->setSizeConstraint(QLayout::SetFixedSize);
  for (QPushButton* button : {row.pickMatch, row.search}) {
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
    pair->addWidget(button);
  }
  rowLayout->addWidget(buttons);
  if (model_.index().track(report.trackID) == nullptr) {
    row.pickMatch->hide();
    row.search->hide();
  }
  return row;
}

void UnmatchedList::showButtons() {
  for (const Row& row : rows_) {
    const bool inLibrary = model_.index().track(row.trackID) != nullptr;
    if (row.pickMatch->isHidden() != inLibrary) continue;
    row.pickMatch->setHidden(!inLibrary);
    row.search->setHidden(!inLibrary);
  }
}

}  // namespace mervane
