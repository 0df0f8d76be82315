#pragma once

#include <exception>
#include <utility>

#include <QCoro/QCoroTask>

namespace mervane::test {

// How a task ended: with the exception it threw, or none.
struct TaskEnd {
  std::exception_ptr failure;
};

// Awaits the task and tells how it ended, so that a test can start it, act, and only then wait for it.
inline QCoro::Task<TaskEnd> ending(QCoro::Task<> task) {
  try {
    co_await task;
  } catch (...) {
    co_return TaskEnd{std::current_exception()};
  }
  co_return TaskEnd{};
}

// Runs the task to its end on the current thread's event loop; what it threw, or none.
inline std::exception_ptr failureOf(QCoro::Task<> task) {
  return QCoro::waitFor(ending(std::move(task))).failure;
}

}  // namespace mervane::test
