#include "app/views/library/song_list_notices.h"

#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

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
    : QWidget(parent), model_(model), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(16, 12, 16, 4);
  column_->setSpacing(8);
  for (const auto signal :
       {&AppModel::backupStateChanged, &AppModel::workspaceLoadedChanged, &AppModel::connectionStatesChanged,
        &AppModel::driftReportChanged, &AppModel::mergeNotesChanged, &AppModel::busyDepthChanged,
        &AppModel::isSyncingChanged, &AppModel::driftCheckRunningChanged})
    connect(&model_, signal, this, &SongListNotices::rebuild);
  rebuild();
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
  for (Banner* banner : banners_)
    column_->addWidget(banner);
  setVisible(!banners_.empty());
}

}  // namespace mervane
