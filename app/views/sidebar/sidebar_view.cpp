/*
 * Stacks the list above the footer without gaps, both built on the same model and navigator and
 * owned as child widgets.
 */
#include "app/views/sidebar/sidebar_view.h"

#include <QVBoxLayout>

#include "app/views/sidebar/sidebar_footer.h"
#include "app/views/sidebar/sidebar_list.h"

namespace mervane {

SidebarView::SidebarView(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent), list_(new SidebarList(model, ui, this)), footer_(new SidebarFooter(model, ui, this)) {
  setObjectName(QStringLiteral("sidebar"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The stretch gives the list the spare height.
  layout->addWidget(list_, 1);
  layout->addWidget(footer_);
}

}  // namespace mervane
