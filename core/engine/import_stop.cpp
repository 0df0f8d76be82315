/*
 * Ends a cancelled import by throwing, also midway through composing a long text.
 */
#include "core/engine/import_stop.h"

#include "core/model/cancellation_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

void ImportStop::check(ImportStep step) const {
  if (watcher_) watcher_(step);
  if (token_.stop_requested()) throw CancellationError();
}

std::string composedCheckingStop(std::string_view text, const ImportStop& stop, ImportStep step) {
  // Up to 1 MiB, the stop is not looked at, even when already requested.
  if (text.size() <= ImportStop::kImportStopBytes) return toNFC(text);
  return toNFC(text, ImportStop::kImportStopBytes, [&] { stop.check(step); });
}

}  // namespace mervane
