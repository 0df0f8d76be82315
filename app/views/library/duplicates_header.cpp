#include "app/views/library/duplicates_header.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/divider.h"

namespace mervane {

DuplicatesHeader::DuplicatesHeader(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent),
      model_(model),
      ui_(ui),
      scopes_(new QButtonGroup(this)),
      clean_(new QPushButton(QStringLiteral("Clean Mervane Only\u2026"), this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(20, 10, 20, 10);
  column->setSpacing(10);
  outer->addLayout(column);
  outer->addWidget(horizontalDivider(this));
  auto* row = new QHBoxLayout;
  row_ = row;
  row->setSpacing(12);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  for (std::size_t i = 0; i < kAllDuplicateFilters.size(); ++i) {
    auto* segment = new QPushButton(this);
    segment->setCheckable(true);
    scopes_->addButton(segment, static_cast<int>(i));
    segments->addWidget(segment);
  }
  scopes_->setExclusive(true);
  row->addLayout(segments);
  row->addStretch(1);
  row->addWidget(clean_);
  column->addLayout(row);
  auto* help = new QLabel(
      QStringLiteral(
          "Right-click any row and choose Keep This Copy Instead to swap which version is kept. Removing "
          "from Apple Music saves a verified backup first and transfers favorites and playlists onto the "
          "kept song."),
      this);
  help->setTextFormat(Qt::PlainText);
  help->setWordWrap(true);
  help->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(help);

  connect(scopes_, &QButtonGroup::idClicked, this,
          [this](int id) { ui_.setDuplicateFilter(kAllDuplicateFilters[static_cast<std::size_t>(id)]); });
  connect(clean_, &QPushButton::clicked, this, [this] { ui_.setConfirmDeduplicate(true); });
  for (const auto signal :
       {&AppModel::duplicatesChanged, &AppModel::sameAlbumDuplicatesChanged,
        &AppModel::crossAlbumDuplicatesChanged, &AppModel::conflictsChanged,
        &AppModel::pendingRemovalWarningChanged, &AppModel::busyDepthChanged, &AppModel::isSyncingChanged,
        &AppModel::backupStateChanged, &AppModel::indexChanged})
    connect(&model_, signal, this, &DuplicatesHeader::refresh);
  connect(&ui_, &Navigator::duplicateFilterChanged, this, &DuplicatesHeader::refresh);
  refresh();
}

std::vector<QString> DuplicatesHeader::scopeTexts() const {
  std::vector<QString> texts;
  for (QAbstractButton* button : scopes_->buttons())
    texts.push_back(button->text());
  return texts;
}

void DuplicatesHeader::refresh() {
  for (std::size_t i = 0; i < kAllDuplicateFilters.size(); ++i) {
    const DuplicateFilter filter = kAllDuplicateFilters[i];
    const std::string_view name = rawValue(filter);
    QAbstractButton* segment = scopes_->button(static_cast<int>(i));
    segment->setText(QStringLiteral("%1 (%2)")
                         .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
                         .arg(model_.filteredDuplicates(filter).size()));
    segment->setChecked(filter == ui_.duplicateFilter());
  }
  const std::vector<DuplicateGroup>& groups = model_.filteredDuplicates(ui_.duplicateFilter());
  std::size_t extras = 0;
  for (const DuplicateGroup& group : groups)
    extras += group.extraIDs().size();
  const std::int64_t appleMusicCount = model_.appleMusicExtraCount(groups);
  const bool free = model_.conflicts().empty() && !model_.pendingRemovalWarning() &&
                    model_.busyDepth() == 0 && !model_.isSyncing();
  clean_->setEnabled(free && extras > 0);
  if (appleMusicCount < 1) {
    delete appleMusic_;
    appleMusic_ = nullptr;
    return;
  }
  if (!appleMusic_) {
    appleMusic_ = new QPushButton(this);
    connect(appleMusic_, &QPushButton::clicked, this, [this] { ui_.setConfirmAppleMusicDeduplicate(true); });
    row_->addWidget(appleMusic_);
  }
  appleMusic_->setText(QStringLiteral("Remove %1 from Apple Music\u2026").arg(appleMusicCount));
  appleMusic_->setEnabled(free && model_.canSync());
}

}  // namespace mervane
