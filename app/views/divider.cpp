/*
 * Builds a thin sunken line as a QFrame, owned by the parent when one is given.
 */
#include "app/views/divider.h"

namespace mervane {

QFrame* horizontalDivider(QWidget* parent) {
  auto* divider = new QFrame(parent);
  divider->setObjectName(QStringLiteral("divider"));
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  return divider;
}

}  // namespace mervane
