#pragma once

class QAbstractScrollArea;

namespace mervane {

// Gives a list the panel look: a hairline border in a rounded rectangle of radius 10 drawn over its
// bounds, without clipping its content. Main thread; the border lives as long as the list.
void applyPanelListLook(QAbstractScrollArea* list);

}  // namespace mervane
