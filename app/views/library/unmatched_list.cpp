#include "app/views/library/unmatched_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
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

}  // namespace

UnmatchedList::UnmatchedList(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent), model_(model), ui_(ui), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  connect(&model_, &AppModel::unmatchedReportsChanged, this, &UnmatchedList::rebuild);
  connect(&model_, &AppModel::indexChanged, this, &UnmatchedList::rebuild);
  rebuild();
}

QString UnmatchedList::secondLine(const UnmatchedTrackReport& report) {
  QString result = QString::fromStdString(report.artist);
  if (!report.album.empty()) result += QStringLiteral(" \u00B7 ") + QString::fromStdString(report.album);
  return result;
}

void UnmatchedList::rebuild() {
  delete content_;
  rows_.clear();
  if (model_.unmatchedReports().empty()) {
    content_ = new EmptyStateView(
        "checkmark.circle", QStringLiteral("All Synced Tracks Matched"),
        QStringLiteral(
            "Songs that could not be matched on Spotify, YouTube Music, or Apple Music during your "
            "last sync appear here."),
        {}, this);
    layout_->addWidget(content_);
    return;
  }
  // Framed and on the base colour, its rows inset from the frame, as the song list of the other pages.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("unmatchedList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::StyledPanel);
  scroll->viewport()->setBackgroundRole(QPalette::Base);
  scroll->viewport()->setAutoFillBackground(true);
  auto* inner = new QWidget(scroll);
  inner->setBackgroundRole(QPalette::Base);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (const UnmatchedTrackReport& report : model_.unmatchedReports()) {
    auto* rowWidget = new QWidget(inner);
    auto* rowLayout = new QHBoxLayout(rowWidget);
    rowLayout->setContentsMargins(kRowInset, 3, kRowInset, 3);
    rowLayout->setSpacing(12);
    auto* icon = new QLabel(rowWidget);
    icon->setFixedWidth(22);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolIcon(symbolName(report.platform), NamedColors::orange()).pixmap(16, 16));
    rowLayout->addWidget(icon);
    Row row{.symbol = icon,
            .title = QString::fromStdString(report.title),
            .secondLine = secondLine(report),
            .reasonLine = qText(displayName(report.platform)) + QStringLiteral(": ") +
                          QString::fromStdString(report.reason)};
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(line(row.title, rowWidget));
    QLabel* second = line(row.secondLine, rowWidget);
    second->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(second);
    QLabel* reason = line(row.reasonLine, rowWidget);
    reason->setWordWrap(true);
    reason->setMaximumHeight(reason->fontMetrics().lineSpacing() * 2 + 2);
    QPalette orange = reason->palette();
    orange.setColor(QPalette::WindowText, NamedColors::orange());
    reason->setPalette(orange);
    reason->setForegroundRole(QPalette::WindowText);
    texts->addWidget(reason);
    rowLayout->addLayout(texts, 1);
    if (model_.index().track(report.trackID)) {
      row.pickMatch = new QPushButton(QStringLiteral("Pick Match\u2026"), rowWidget);
      makePrimaryButton(*row.pickMatch);
      row.search =
          new QPushButton(QStringLiteral("Search on ") + qText(shortCode(report.platform)), rowWidget);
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
      rowLayout->addWidget(row.pickMatch);
      rowLayout->addWidget(row.search);
    }
    column->addWidget(rowWidget);
    rows_.push_back(row);
  }
  column->addStretch(1);
  scroll->setWidget(inner);
  content_ = scroll;
  layout_->addWidget(content_);
}

}  // namespace mervane
