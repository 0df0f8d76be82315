#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace mervane {

// The steps of reading a playlist file into a preview, in the order they run.
enum class ImportStep { reading, decoding, normalising, scanning, keeping, matching };

// Where the steps of a playlist file import look whether the import was cancelled: each step checks when it
// starts, then at least every kImportStopBytes of text or kImportStopUnits lines, cells or songs it goes
// through, so a cancelled import ends after a bounded amount of further work. A watcher, when given, is
// called at every check before the stop is looked at, on the checking thread (tests use it to see the checks
// and to request a stop in the middle of a step).
class ImportStop {
 public:
  static constexpr std::size_t kImportStopBytes = std::size_t{1} << 20;
  static constexpr std::size_t kImportStopUnits = 4096;

  ImportStop() = default;
  // A plain stop token is the usual stop, so it converts.
  ImportStop(std::stop_token token) : token_(std::move(token)) {}  // NOLINT(google-explicit-constructor)
  ImportStop(std::stop_token token, std::function<void(ImportStep)> watcher)
      : token_(std::move(token)), watcher_(std::move(watcher)) {}

  // Throws CancellationError once the stop is requested.
  void check(ImportStep step) const;

 private:
  std::stop_token token_;
  std::function<void(ImportStep)> watcher_;
};

// toNFC of a text that a step goes through: one longer than kImportStopBytes is composed checking the stop
// for the step every kImportStopBytes of it, a single run of combining marks included.
std::string composedCheckingStop(std::string_view text, const ImportStop& stop, ImportStep step);

// Checks an ImportStop for one step as it moves through a text: at the first call, then once the offset has
// moved kImportStopBytes past the last check or kImportStopUnits calls have passed, whichever comes first.
class PeriodicImportStop {
 public:
  PeriodicImportStop(const ImportStop& stop, ImportStep step) : stop_(stop), step_(step) {}

  // `offset` is how far into the text the step has come.
  void at(std::size_t offset) {
    if (++calls_ < ImportStop::kImportStopUnits && offset < next_) return;
    stop_.check(step_);
    calls_ = 0;
    next_ = offset + ImportStop::kImportStopBytes;
  }

 private:
  const ImportStop& stop_;
  ImportStep step_;
  std::size_t calls_ = 0;
  std::size_t next_ = 0;
};

}  // namespace mervane
