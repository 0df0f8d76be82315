/*
 * Derives a fixed size from the sidebar's width and pins the mark to the trailing edge. Both
 * setters just store their value and leave it to updateAccessory to decide whether a new layout is
 * due.
 */
#include "app/views/brand_accessory.h"

#include <algorithm>
#include <cmath>

#include "app/views/app_brand.h"

namespace mervane {

BrandAccessory::BrandAccessory(QWidget* parent) : QWidget(parent), mark_(new QLabel(this)) {
  mark_->setFixedSize(kMarkWidth, kMarkHeight);
  mark_->setToolTip(QStringLiteral("Mervane"));
  mark_->setAccessibleName(QStringLiteral("Mervane"));
  // Clicks go to whatever lies under the brand.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
  AppBrand::showMark(*mark_, QSize(kMarkWidth, kMarkHeight));
  updateAccessory();
}

void BrandAccessory::setSidebarWidth(double width) {
  sidebarWidth_ = width;
  updateAccessory();
}

void BrandAccessory::setBrandVisible(bool visible) {
  brandVisible_ = visible;
  updateAccessory();
}

void BrandAccessory::updateAccessory() {
  if (!brandVisible_) {
    // Widths are at least 28, so -1 differs enough to pass the threshold below on the next
    // showing.
    lastAppliedWidth_ = -1;
    return;
  }
  const double width = std::max(sidebarWidth_ - 156, 28.0);
  // Compares with the width last applied, not last requested, so small steps add up until they
  // reach 1.
  if (std::abs(width - lastAppliedWidth_) < 1) return;
  lastAppliedWidth_ = width;
  const int applied = static_cast<int>(std::lround(width));
  setFixedSize(applied, kHeight);
  mark_->move(applied - kMarkWidth, kHeight - kMarkBottom - kMarkHeight);
}

}  // namespace mervane
