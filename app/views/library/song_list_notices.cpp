#include "app/views/library/song_list_notices.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/model/app_model.h"
#include "app/navigation/window_state/command_context.h"
#include "app/views/banner.h"
#include "app/views/named_colors.h"
#include "app/views/symbol_icon.h"

namespace mervane {
namespace {

QToolButton* dismissButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(QStringLiteral("Dismiss"));
  button->setAccessibleName(QStringLiteral("Dismiss"));
  button->setIcon(symbolIcon("xmark", *button));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

SongListNotices::SongListNotices(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      scroller_(new QScrollArea(this)),
      content_(new QWidget),
      column_(new QVBoxLayout(content_)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->addWidget(scroller_);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setWidget(content_);
  // The height asked for follows the banners' lines, which change with their texts, fonts and widths.
  content_->installEventFilter(this);
  column_->setContentsMargins(16, 12, 16, 4);
  column_->setSpacing(8);
  for (const auto signal :
       {&AppModel::backupStateChanged, &AppModel::workspaceLoadedChanged, &AppModel::connectionStatesChanged,
        &AppModel::driftReportChanged, &AppModel::mergeNotesChanged, &AppModel::busyDepthChanged,
        &AppModel::isSyncingChanged, &AppModel::driftCheckRunningChanged})
    connect(&model_, signal, this, &SongListNotices::rebuild);
  rebuild();
}

int SongListNotices::bannersHeight(int width, bool all) const {
  if (banners_.empty()) return 0;
  if (all) {
    const int height = content_->heightForWidth(width);
    return height >= 0 ? height : content_->sizeHint().height();
  }
  const QMargins margins = column_->contentsMargins();
  const int inner = width - margins.left() - margins.right();
  Banner* first = banners_.front();
  const int banner = first->hasHeightForWidth() ? first->heightForWidth(inner) : first->sizeHint().height();
  return margins.top() + std::max(banner, first->minimumSizeHint().height()) + margins.bottom();
}

QSize SongListNotices::sizeHint() const {
  return {content_->sizeHint().width(), bannersHeight(width(), true)};
}

QSize SongListNotices::minimumSizeHint() const {
  // Where only the first banner shows, the others are reached by the scroll bar beside them.
  const int least = bannersHeight(width() - scroller_->verticalScrollBar()->sizeHint().width(), false);
  return {content_->minimumSizeHint().width(), std::min(least, bannersHeight(width(), true))};
}

bool SongListNotices::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::eventFilter(watched, event);
}

void SongListNotices::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The banners' lines, and so the height asked for, follow the width.
  if (event->size().width() != event->oldSize().width()) updateGeometry();
}

QString SongListNotices::notesMessage(const std::vector<std::string>& notes) {
  QStringList parts;
  for (const std::string& note : notes)
    parts << QString::fromStdString(note);
  return parts.join(QLatin1Char(' '));
}

void SongListNotices::rebuild() {
  for (Banner* banner : banners_)
    delete banner;
  banners_.clear();
  const bool idle = model_.busyDepth() == 0 && !model_.isSyncing();
  if (!model_.canSync() && model_.nothingConnected()) {
    // With no service connected there is nothing to sync yet: the first step is connecting one.
    auto* banner = new Banner(
        "point.3.connected.trianglepath.dotted", QPalette::Highlight,
        QStringLiteral("Connect a music service first"),
        QStringLiteral("Mervane backs up, imports and syncs the music services you connect. Connect at "
                       "least one in Connections & Master, then create a verified backup."),
        this);
    auto* open = new QPushButton(QStringLiteral("Open Connections"));
    connect(open, &QPushButton::clicked, this, &SongListNotices::openConnectionsRequested);
    banner->addAction(open);
    banners_.push_back(banner);
  } else if (!model_.canSync()) {
    auto* banner = new Banner(
        "externaldrive.badge.plus", QPalette::Highlight, QStringLiteral("Create a verified backup first"),
        QStringLiteral(
            "Mervane saves and SHA-256 verifies a complete backup of your connected music libraries "
            "before the first sync or wipe."),
        this);
    auto* create = new QPushButton(QStringLiteral("Create Backup"));
    create->setEnabled(idle);
    connect(create, &QPushButton::clicked, this, &SongListNotices::createBackupRequested);
    banner->addAction(create);
    banners_.push_back(banner);
  }
  if (model_.driftReport() && model_.driftReport()->hasDrift()) {
    auto* banner = new Banner("arrow.triangle.2.circlepath.circle", NamedColors::orange(),
                              QStringLiteral("Sync Drift Detected"),
                              QString::fromStdString(model_.driftReport()->summary()), this);
    auto* review = new QPushButton(QStringLiteral("Review Sync\u2026"));
    review->setEnabled(!model_.syncHeldBack() && model_.canSync());
    if (const auto reason = heldBackForBackup(model_)) review->setToolTip(QString::fromStdString(*reason));
    connect(review, &QPushButton::clicked, this, &SongListNotices::reviewSyncRequested);
    banner->addAction(review);
    QToolButton* dismiss = dismissButton(banner);
    connect(dismiss, &QToolButton::clicked, this, [this] { model_.setDriftReport(std::nullopt); });
    banner->addAction(dismiss);
    banners_.push_back(banner);
  }
  if (!model_.mergeNotes().empty()) {
    auto* banner = new Banner("info.circle", QPalette::PlaceholderText, std::nullopt,
                              notesMessage(model_.mergeNotes()), this);
    QToolButton* dismiss = dismissButton(banner);
    dismiss->setToolTip(QStringLiteral("Dismiss notes"));
    connect(dismiss, &QToolButton::clicked, this, [this] { model_.setMergeNotes({}); });
    banner->addAction(dismiss);
    banners_.push_back(banner);
  }
  for (Banner* banner : banners_) {
    column_->addWidget(banner);
    banner->show();
  }
  setVisible(!banners_.empty());
  updateGeometry();
}

}  // namespace mervane
