#pragma once

#include <QCoreApplication>
#include <QEvent>

#include "app/async/hand_back_runner.h"

namespace mervane::test {

// Lets work that windows or models already gone left running (artwork loads of song rows, say) end and hand
// back, so that no coroutine is still waiting when the process exits. Call with the application object alive.
inline void finishHandBacks() {
  // Each round ends one await of such a chain: the pooled work, then its hand-back and deferred deletes.
  for (int round = 0; round < 20; ++round) {
    WorkerPools::shared()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace mervane::test
