#include "core/engine/import_stop.h"

#include "core/model/cancellation_error.h"

namespace mervane {

void ImportStop::check(ImportStep step) const {
  if (watcher_) watcher_(step);
  if (token_.stop_requested()) throw CancellationError();
}

}  // namespace mervane
