#pragma once

#include <QFrame>

namespace mervane {

// A horizontal hairline across the width of its layout, named "divider", as drawn under bars and headers
// and over the sidebar's footer. Main thread.
QFrame* horizontalDivider(QWidget* parent);

}  // namespace mervane
