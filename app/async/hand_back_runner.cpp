#include "app/async/hand_back_runner.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"

namespace mervane {

bool isCancellation(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string describeFailure(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const MervaneError& error) {
    return error.message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "An unexpected error occurred.";
  }
}

WorkerPools::WorkerPools() {
  cpu_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
  io_.setMaxThreadCount(std::max(kMinimumIOThreads, 2 * QThread::idealThreadCount()));
}

void WorkerPools::waitForDone() {
  // Work on one pool can queue work on the other, so both are waited for until both are empty.
  while (cpu_.activeThreadCount() > 0 || io_.activeThreadCount() > 0) {
    cpu_.waitForDone();
    io_.waitForDone();
  }
}

std::shared_ptr<WorkerPools> WorkerPools::shared() {
  static const std::shared_ptr<WorkerPools> pools = [] {
    auto made = std::make_shared<WorkerPools>();
    // Called as the QCoreApplication ends, after the models (which stop their work) and before the
    // process's static objects go.
    qAddPostRoutine([] { shared()->waitForDone(); });
    return made;
  }();
  return pools;
}

HandBackRunner::HandBackRunner(std::shared_ptr<WorkerPools> pools) : pools_(std::move(pools)) {}

}  // namespace mervane
