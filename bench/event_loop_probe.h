#pragma once

// What the benchmarks that drive the program's event loop share: turning the loop as the program does,
// timing the main thread's longest stretch away from it, telling a replaced file apart, and the median of
// their rounds.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMessageLogContext>
#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace mervane::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One turn of the event loop as the program's own loop makes it, deleting what was handed to deleteLater
// (processEvents alone leaves that to a loop the benchmark never returns to).
inline void turnOnce() {
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Turns the event loop until `done` holds.
inline void turnUntil(const std::function<bool()>& done) {
  while (!done())
    turnOnce();
}

// A file's identity: a file replaced by a rename has another inode.
struct FileMark {
  ino_t inode = 0;
  std::int64_t modifiedNs = -1;
  bool operator==(const FileMark&) const = default;
};
inline FileMark markOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {.inode = info.st_ino,
          .modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The longest time the main thread spends away from its event loop while it runs: a timer due every
// millisecond times out at the first turn after it is due, so a gap between two timeouts is a stretch the
// loop did not turn (give or take the millisecond). Unlike a zero-interval timer it keeps no core busy beside
// the work that is measured.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void start() {
    longest_ = {};
    last_ = Clock::now();
    timer_.start();
  }
  // The longest gap, in seconds; stops the ticks.
  double stop() {
    timer_.stop();
    longest_ = std::max(longest_, Clock::now() - last_);
    return std::chrono::duration<double>(longest_).count();
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  Clock::duration longest_{};
};

// The offscreen platform warns at every window it cannot hint sizes to; the rest goes on as usual.
inline void quietOffscreenHints(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QStringLiteral("propagateSizeHints"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace mervane::bench
