#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include "core/model/crypto_library.h"

namespace mervane {

// True when the failure is the CancellationError of a cancelled operation.
bool isCancellation(const std::exception_ptr& failure);
// The failure as one sentence for the user: a MervaneError's message, another exception's what().
std::string describeFailure(const std::exception_ptr& failure);

// How a piece of work run on a worker thread ended: with its value, or with the exception it threw, held
// unthrown until the main thread looks at it.
template <class T>
class WorkOutcome {
 public:
  // Required by QFuture's result store; an outcome built this way is never handed out.
  WorkOutcome() = default;

  static WorkOutcome success(T value) {
    WorkOutcome outcome;
    outcome.value_ = std::move(value);
    return outcome;
  }
  static WorkOutcome failure(std::exception_ptr error) {
    WorkOutcome outcome;
    outcome.failure_ = std::move(error);
    return outcome;
  }

  bool succeeded() const { return !failure_; }
  // The work ended with CancellationError.
  bool cancelled() const { return failure_ && isCancellation(failure_); }
  const std::exception_ptr& failure() const { return failure_; }
  // The failure's sentence for the user; empty after a success.
  std::string failureMessage() const { return failure_ ? describeFailure(failure_) : std::string(); }

  // The value; rethrows the work's exception, as it was thrown, when the work failed.
  T& value() {
    if (failure_) std::rethrow_exception(failure_);
    return *value_;
  }

 private:
  std::optional<T> value_;
  std::exception_ptr failure_;
};

// The two worker pools of the app: one for computations (merges, plans) and a larger one for blocking
// service and file work (probes, reads, sign-in waits, applies), so that neither kind starves the other.
class WorkerPools {
 public:
  static constexpr int kMinimumIOThreads = 12;

  WorkerPools();
  WorkerPools(const WorkerPools&) = delete;
  WorkerPools& operator=(const WorkerPools&) = delete;

  // The pools every model of the process uses unless it is given others. They live until the process ends,
  // so a model can be destroyed while its work is still running; the application's end waits for their
  // work, so that none runs on while the process tears down what it uses.
  static std::shared_ptr<WorkerPools> shared();

  // Returns once neither pool runs or holds work.
  void waitForDone();

  QThreadPool& cpu() { return cpu_; }
  QThreadPool& io() { return io_; }

 private:
  QThreadPool cpu_;
  QThreadPool io_;
};

// Runs blocking work on a worker thread and hands its outcome back to the thread that started it, which
// must run a Qt event loop (the main thread). The work is called with a stop token; it must capture
// copies of what it needs, never the object that started it. Whatever it throws is caught on the worker
// and returned in the WorkOutcome, so no exception crosses threads unwrapped. The returned task starts the
// work at once; it may be dropped, and the work then runs to its end with nobody looking at the outcome.
//
// Start the task in a statement of its own and await the named task:
//   auto pending = runner_.onIO([connector, settings](std::stop_token stop) { ... }, stop);
//   WorkOutcome<T> outcome = co_await pending;
// g++ 12 destroys a class-type temporary (such as a lambda) that is built inside a co_await expression
// twice, so `co_await runner_.onIO([...] {...})` corrupts the heap.
class HandBackRunner {
 public:
  explicit HandBackRunner(std::shared_ptr<WorkerPools> pools = WorkerPools::shared());

  template <class F>
  using ResultOf = std::conditional_t<std::is_void_v<std::invoke_result_t<F&, std::stop_token>>,
                                      std::monostate, std::invoke_result_t<F&, std::stop_token>>;

  // Computation work.
  template <class F>
  QCoro::Task<WorkOutcome<ResultOf<F>>> onCPU(F work, std::stop_token stop = {}) const {
    return run(pools_->cpu(), std::move(work), std::move(stop));
  }
  // Blocking service or file work.
  template <class F>
  QCoro::Task<WorkOutcome<ResultOf<F>>> onIO(F work, std::stop_token stop = {}) const {
    return run(pools_->io(), std::move(work), std::move(stop));
  }

 private:
  template <class F>
  static QFuture<WorkOutcome<ResultOf<F>>> start(QThreadPool& pool, F work, std::stop_token stop) {
    using R = ResultOf<F>;
    return QtConcurrent::run(&pool, [work = std::move(work), stop = std::move(stop)]() mutable {
      // The pool's threads end whenever they idle or the process exits, and the crypto library's per-thread
      // state must not be freed as they end (see releaseCryptoThreadState).
      struct ReleaseCrypto {
        ~ReleaseCrypto() { releaseCryptoThreadState(); }
      } const releaseCrypto;
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&, std::stop_token>>) {
          work(stop);
          return WorkOutcome<R>::success(R{});
        } else {
          return WorkOutcome<R>::success(work(stop));
        }
      } catch (...) {
        return WorkOutcome<R>::failure(std::current_exception());
      }
    });
  }

  // Resumes the awaiting coroutine from the event loop once the future has finished, also when it finished
  // before the await: the code after a co_await never runs inside the call that started the work.
  template <class T>
  struct HandBack {
    QFuture<T> future;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
      auto* watcher = new QFutureWatcher<T>();
      QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting] {
        watcher->deleteLater();
        awaiting.resume();
      });
      watcher->setFuture(future);
    }
    // Moved out of the future: a result can hold a whole library or a service's account.
    T await_resume() { return future.takeResult(); }
  };

  template <class F>
  static QCoro::Task<WorkOutcome<ResultOf<F>>> run(QThreadPool& pool, F work, std::stop_token stop) {
    // Started before the first suspension, so the work is queued when run() returns.
    HandBack<WorkOutcome<ResultOf<F>>> handBack{start(pool, std::move(work), std::move(stop))};
    co_return co_await handBack;
  }

  std::shared_ptr<WorkerPools> pools_;
};

}  // namespace mervane
