/*
 * Holds the out-of-line destructor of the abstract desktop services interface.
 */
#include "app/model/desktop_services.h"

namespace mervane {

DesktopServices::~DesktopServices() = default;

}  // namespace mervane
