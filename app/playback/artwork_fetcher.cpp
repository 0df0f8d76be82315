#include "app/playback/artwork_fetcher.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSaveFile>
#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <iterator>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/playback/artwork_image.h"
#include "core/model/atomic_file.h"
#include "core/model/track.h"

namespace mervane {

namespace {

// A cached picture is a JPEG of at most 280 points a side, tens of kilobytes; anything near this is not ours.
constexpr std::uint64_t kMaxCachedFileBytes = 4 * 1024 * 1024;

// One fetch of a key, shared by every request that asks for the key while it runs.
struct Flight {
  std::stop_source stop;
  bool done = false;
  std::optional<std::string> result;
  std::vector<std::coroutine_handle<>> awaiting;
};

// Suspends until the flight has its result, then hands out a copy. Like every awaitable here it is named
// before it is awaited: g++ 12 destroys a temporary built inside a co_await expression twice.
struct FlightResult {
  std::shared_ptr<Flight> flight;

  bool await_ready() const noexcept { return flight->done; }
  void await_suspend(std::coroutine_handle<> awaiting) { flight->awaiting.push_back(awaiting); }
  std::optional<std::string> await_resume() const { return flight->result; }
};

// A fetch waiting for a slot. It is resumed once: woken by a release (it then tests for a slot again) or
// cancelled.
struct Waiter {
  std::uint64_t id = 0;
  std::coroutine_handle<> handle;
  bool resumed = false;
  bool cancelled = false;
};

struct SlotWait {
  std::shared_ptr<Waiter> waiter;

  bool await_ready() const noexcept { return waiter->resumed; }
  void await_suspend(std::coroutine_handle<> handle) { waiter->handle = handle; }
  void await_resume() const noexcept {}
};

// Runs `work` from the main thread's event loop, after what is running now has returned.
template <class F>
void later(F work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

QString qPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// The cached JPEG: none when the file is missing, unreadable or empty. A file that is not a whole JPEG the
// cache could have written (another format, one cut short, one larger than the cache keeps) is removed, so
// that the key is fetched again.
std::optional<std::string> readCached(const std::filesystem::path& file) {
  std::string data;
  try {
    // Only a regular file the cache could have written: a link, a pipe or a file far larger than a small
    // JPEG is never read (a pipe would block the worker, a link to a device would never end).
    data = readFile(file, ReadLimits{.maxBytes = kMaxCachedFileBytes, .followFinalLink = false});
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    data.clear();
  }
  if (data.empty() || cachedJPEGImage(data, ArtworkFetcher::kMaxPixelSize).isNull()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return std::nullopt;
  }
  return data;
}

// Replaces the file in one step: a reader sees the old file or the whole new one. Failures are ignored.
void writeCached(const std::filesystem::path& file, const std::string& jpeg) {
  QSaveFile out(qPath(file));
  if (!out.open(QIODevice::WriteOnly)) return;
  if (out.write(jpeg.data(), static_cast<qint64>(jpeg.size())) != static_cast<qint64>(jpeg.size())) {
    out.cancelWriting();
    return;
  }
  out.commit();
}

}  // namespace

struct ArtworkFetcher::State {
  std::filesystem::path cacheFolder;
  ArtworkSources sources;
  HandBackRunner runner;
  std::function<Date()> clock;

  int activeCount = 0;
  std::deque<std::shared_ptr<Waiter>> waiters;
  std::uint64_t lastWaiterID = 0;
  std::unordered_map<std::string, std::shared_ptr<Flight>> inFlight;
  std::unordered_map<std::string, Date> missExpiry;

  std::filesystem::path fileOf(const std::string& key) const { return cacheFolder / (key + ".jpg"); }

  // Resumes the first waiter, which then tests for a free slot again; a slot is not reserved for it.
  void wakeFirstWaiter() {
    if (waiters.empty()) return;
    const std::shared_ptr<Waiter> waiter = waiters.front();
    waiters.pop_front();
    resume(waiter);
  }

  void releaseSlot() {
    activeCount = std::max(0, activeCount - 1);
    wakeFirstWaiter();
  }

  // Takes the waiter out of the queue at once and ends its wait without a slot. A waiter that a release
  // has already taken out is left alone: it sees its fetch cancelled when it runs.
  void cancelWaiter(std::uint64_t id) {
    const auto found =
        std::find_if(waiters.begin(), waiters.end(), [id](const auto& waiter) { return waiter->id == id; });
    if (found == waiters.end()) return;
    const std::shared_ptr<Waiter> waiter = *found;
    waiters.erase(found);
    waiter->cancelled = true;
    resume(waiter);
  }

  static void resume(const std::shared_ptr<Waiter>& waiter) {
    waiter->resumed = true;
    // From the event loop: the waiter may be woken or cancelled deep inside other work.
    if (const std::coroutine_handle<> handle = std::exchange(waiter->handle, nullptr))
      later([handle] { handle.resume(); });
  }

  void complete(const std::string& key, const std::shared_ptr<Flight>& flight,
                std::optional<std::string> result) {
    if (const auto entry = inFlight.find(key); entry != inFlight.end() && entry->second == flight)
      inFlight.erase(entry);
    flight->result = std::move(result);
    flight->done = true;
    for (const std::coroutine_handle<> awaiting : std::exchange(flight->awaiting, {}))
      awaiting.resume();
  }
};

namespace {

using State = ArtworkFetcher::State;

// Takes one of the slots, waiting for it as long as both are taken; false when the fetch was cancelled
// first (no slot is then held).
QCoro::Task<bool> acquireSlot(std::shared_ptr<State> state, std::stop_token stop) {
  while (true) {
    if (stop.stop_requested()) co_return false;
    if (state->activeCount < ArtworkFetcher::kFetchSlots) {
      state->activeCount += 1;
      co_return true;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->id = ++state->lastWaiterID;
    state->waiters.push_back(waiter);
    {
      const std::stop_callback onCancel(stop, [state, id = waiter->id] { state->cancelWaiter(id); });
      SlotWait woken{waiter};
      co_await woken;
    }
    if (waiter->cancelled) co_return false;
    if (stop.stop_requested()) {
      // Woken by a release but cancelled before it ran: the slot it would have tested for goes to the
      // next waiter.
      if (state->activeCount < ArtworkFetcher::kFetchSlots) state->wakeFirstWaiter();
      co_return false;
    }
  }
}

// Asks the Music app (for a valid persistent id), then the catalogue, and keeps the first downscaled
// result. Runs on the I/O pool. A stop is looked at between the steps: once it is requested, nothing more is
// asked, decoded or written.
std::optional<std::string> askSources(const ArtworkSources& sources, const std::filesystem::path& file,
                                      const std::optional<std::string>& persistentID,
                                      const std::string& artist, const std::string& album,
                                      const std::string& title, const std::stop_token& stop) {
  const auto keep = [&](const std::optional<std::string>& found) -> std::optional<std::string> {
    if (!found || stop.stop_requested()) return std::nullopt;
    std::optional<std::string> jpeg = downscaledJPEG(*found, ArtworkFetcher::kMaxPixelSize, stop);
    if (!jpeg || stop.stop_requested()) return std::nullopt;
    writeCached(file, *jpeg);
    return jpeg;
  };
  if (stop.stop_requested()) return std::nullopt;
  if (persistentID && isValidApplePersistentID(*persistentID) && sources.musicApp) {
    if (std::optional<std::string> jpeg = keep(sources.musicApp(*persistentID, stop))) return jpeg;
  }
  if (stop.stop_requested() || !sources.catalogue) return std::nullopt;
  return keep(sources.catalogue(artist, album, title, stop));
}

// The one fetch of a key: the disk cache, then a slot and the sources.
QCoro::Task<> runFlight(std::shared_ptr<State> state, std::shared_ptr<Flight> flight, std::string key,
                        std::optional<std::string> persistentID, std::string artist, std::string album,
                        std::string title) {
  const std::stop_token stop = flight->stop.get_token();
  const std::filesystem::path file = state->fileOf(key);

  auto reading = state->runner.onIO([file](std::stop_token) { return readCached(file); }, stop);
  WorkOutcome<std::optional<std::string>> cached = co_await reading;
  if (cached.succeeded() && cached.value()) {
    state->complete(key, flight, std::move(cached.value()));
    co_return;
  }

  auto acquiring = acquireSlot(state, stop);
  const bool holdsSlot = co_await acquiring;
  if (!holdsSlot) {
    state->complete(key, flight, std::nullopt);
    co_return;
  }

  // The flight ends, and gives its slot back, once: when the sources' work hands back its answer, or as soon
  // as the fetch is stopped. A stopped fetch does not wait for work that is busy with something it cannot
  // break off (a source, a decode); that work sees the stop at its next step and ends without decoding or
  // writing anything, and an answer it hands back after the flight has ended is dropped.
  auto ended = std::make_shared<bool>(false);
  const auto end = [state, flight, key, ended](std::optional<std::string> result) {
    if (std::exchange(*ended, true)) return;
    later([state] { state->releaseSlot(); });
    state->complete(key, flight, std::move(result));
  };
  // From the event loop: the stop is requested deep inside the caller's own work.
  const std::stop_callback onStop(stop, [end] { later([end] { end(std::nullopt); }); });
  auto asking = state->runner.onIO(
      [sources = state->sources, file, persistentID, artist, album, title](std::stop_token token) {
        return askSources(sources, file, persistentID, artist, album, title, token);
      },
      stop);
  WorkOutcome<std::optional<std::string>> answer = co_await asking;
  end(answer.succeeded() ? std::move(answer.value()) : std::nullopt);
}

QCoro::Task<std::optional<std::string>> fetch(std::shared_ptr<State> state, std::string key,
                                              std::optional<std::string> persistentID, std::string artist,
                                              std::string album, std::string title, std::stop_token stop) {
  if (stop.stop_requested()) co_return std::nullopt;

  const Date now = state->clock();
  if (const auto miss = state->missExpiry.find(key); miss != state->missExpiry.end()) {
    if (now < miss->second) co_return std::nullopt;
    state->missExpiry.erase(miss);
  }
  if (state->missExpiry.size() > ArtworkFetcher::kMissPruneThreshold)
    std::erase_if(state->missExpiry, [now](const auto& entry) { return entry.second <= now; });

  // A request that joins a running fetch waits for it to the end, whatever happens to the request.
  if (const auto running = state->inFlight.find(key); running != state->inFlight.end()) {
    FlightResult joined{running->second};
    co_return co_await joined;
  }

  auto flight = std::make_shared<Flight>();
  state->inFlight.emplace(key, flight);
  std::optional<std::string> result;
  {
    const std::stop_callback cancelsFlight(stop, [flight] { flight->stop.request_stop(); });
    runFlight(state, flight, key, std::move(persistentID), std::move(artist), std::move(album),
              std::move(title));
    FlightResult fetched{flight};
    result = co_await fetched;
  }
  if (!result && !stop.stop_requested() && !flight->stop.stop_requested())
    state->missExpiry.insert_or_assign(key, state->clock() + ArtworkFetcher::kMissLifetime);
  co_return result;
}

}  // namespace

ArtworkFetcher::ArtworkFetcher(std::filesystem::path cacheFolder, ArtworkSources sources,
                               HandBackRunner runner, std::function<Date()> clock)
    : state_(std::make_shared<State>()) {
  std::error_code ignored;
  std::filesystem::create_directories(cacheFolder, ignored);
  state_->cacheFolder = std::move(cacheFolder);
  state_->sources = std::move(sources);
  state_->runner = std::move(runner);
  state_->clock = std::move(clock);
}

ArtworkFetcher::~ArtworkFetcher() {
  if (!state_) return;
  // Copied first: stopping a fetch can end it and take it out of the table.
  std::vector<std::shared_ptr<Flight>> flights;
  flights.reserve(state_->inFlight.size());
  for (const auto& [key, flight] : state_->inFlight)
    flights.push_back(flight);
  for (const std::shared_ptr<Flight>& flight : flights)
    flight->stop.request_stop();
}

const std::filesystem::path& ArtworkFetcher::cacheFolder() const {
  return state_->cacheFolder;
}

int ArtworkFetcher::freeSlots() const {
  return std::max(0, kFetchSlots - state_->activeCount);
}

std::size_t ArtworkFetcher::waitingFetches() const {
  return state_->waiters.size();
}

std::size_t ArtworkFetcher::rememberedMisses() const {
  return state_->missExpiry.size();
}

const HandBackRunner& ArtworkFetcher::runner() const {
  return state_->runner;
}

QCoro::Task<std::optional<std::string>> ArtworkFetcher::fetchArtworkData(
    std::string key, std::optional<std::string> applePersistentID, std::string artist, std::string album,
    std::string title, std::stop_token stop) {
  return fetch(state_, std::move(key), std::move(applePersistentID), std::move(artist), std::move(album),
               std::move(title), std::move(stop));
}

}  // namespace mervane
