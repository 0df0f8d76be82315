#include "app/views/library/song_list_filter_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/divider.h"
#include "app/views/master_badge.h"

namespace mervane {

SongListFilterBar::SongListFilterBar(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent), model_(model), ui_(ui), picker_(new QComboBox(this)), row_(new QHBoxLayout) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(row_);
  column->addWidget(horizontalDivider(this));
  QHBoxLayout* row = row_;
  row->setContentsMargins(18, 8, 18, 8);
  row->setSpacing(12);
  auto* label = new QLabel(QStringLiteral("Filter"), this);
  row->addWidget(label);
  for (const PlatformFilter filter : kAllPlatformFilters) {
    const std::string_view text = rawValue(filter);
    picker_->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  picker_->setAccessibleName(QStringLiteral("Filter"));
  picker_->setMaximumWidth(220);
  row->addWidget(picker_);
  row->addStretch(1);
  connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) ui_.setPlatformFilter(kAllPlatformFilters[static_cast<std::size_t>(index)]);
  });
  connect(&ui_, &Navigator::platformFilterChanged, this, &SongListFilterBar::refresh);
  connect(&model_, &AppModel::stateChanged, this, &SongListFilterBar::refresh);
  refresh();
}

void SongListFilterBar::refresh() {
  const auto position =
      std::find(kAllPlatformFilters.begin(), kAllPlatformFilters.end(), ui_.platformFilter());
  picker_->setCurrentIndex(static_cast<int>(position - kAllPlatformFilters.begin()));
  const std::optional<MusicPlatform> master = model_.state().masterPlatform;
  if (!master) {
    delete badge_;
    badge_ = nullptr;
    return;
  }
  if (!badge_) {
    badge_ = new MasterBadge(false, this);
    row_->addWidget(badge_);
  }
  const std::string_view name = displayName(*master);
  badge_->setToolTip(QStringLiteral("Master library: ") +
                     QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

}  // namespace mervane
