// Reading accounts far larger than any real one from a fake Spotify Web API on 127.0.0.1 that makes its
// pages as they are asked for (1,000 songs a page, each song's id 22 characters like the service's): an
// account of 250,000 liked songs, which is read whole; an endless one of ever new liked songs, and one
// playlist that lists the songs of 10,000 liked ones over and over without end, both of which must end at
// the read's bound (1,000,000 songs, playlists and playlist entries) with the bound's message; and an
// endless one of ever new liked songs whose title, artist and album are each 40,000 two-byte characters
// (50 songs a page, about 12 MB), which must end at the read's bound on kept texts (500 MB) with that
// bound's message; and an endless one of empty pages, each leading on by a new link of 1 MB, which must end
// at the same bound, which counts what the read follows of its links, with the message that names them
// (the link's bulk is in its fragment, which the client never sends, so that the fake takes the request
// as a front server would). Each read runs in a child process of its own, whose peak resident memory
// (getrusage's ru_maxrss, the fake's pages included) is reported as peak_MiB. Prints at the end each read's
// peak memory over 2 GiB (target <= 1).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "bench/ratio_reporter.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;

constexpr std::int64_t kPageSize = 1'000;
constexpr std::int64_t kFiniteSongs = 250'000;
constexpr std::int64_t kRepeatedSongs = 10'000;
constexpr std::int64_t kLongTextPageSize = 50;
constexpr std::size_t kLongTextCharacters = 40'000;
constexpr std::size_t kLongLinkBytes = 1'000'000;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMemoryTarget = 2048 * kMiB;

// "0000000000000000000123": as long as the service's ids.
std::string songID(std::int64_t n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%022lld", static_cast<long long>(n));
  return digits;
}

std::string trackJSON(std::int64_t n) {
  const std::string id = songID(n);
  const std::string number = std::to_string(n);
  return R"({"id":")" + id + R"(","name":"Song number )" + number + R"(","artists":[{"name":"Artist )" +
         std::to_string(n % 997) + R"("}],"album":{"name":"Album )" + std::to_string(n / 12) +
         R"(","release_date":"2020-01-01"},"duration_ms":)" + std::to_string(120'000 + n % 240'000) +
         R"(,"external_ids":{"isrc":"QZAB2)" + std::to_string(1'000'000 + n % 8'000'000) +
         R"("},"uri":"spotify:track:)" + id + R"(","type":"track","is_local":false,"track_number":1,)" +
         R"("disc_number":1})";
}

// A song whose title, artist and album are each kLongTextCharacters of "ü" (two bytes each).
std::string longTextTrackJSON(std::int64_t n) {
  std::string text;
  text.reserve(2 * kLongTextCharacters);
  for (std::size_t i = 0; i < kLongTextCharacters; ++i)
    text += "\u00fc";
  const std::string id = songID(n);
  return R"({"id":")" + id + R"(","name":")" + text + R"(","artists":[{"name":")" + text +
         R"("}],"album":{"name":")" + text + R"(","release_date":"2020-01-01"},"duration_ms":200000,)" +
         R"("uri":"spotify:track:)" + id + R"(","type":"track","is_local":false})";
}

// Page `page` of a list whose entry `k` wraps song `songOf(k)`; `entries` entries in all (-1: without
// end). The next link carries the page number, so no page is ever met twice.
FakeHttpResponse page(const std::string& base, const std::string& path, std::int64_t pageIndex,
                      std::int64_t entries, bool liked,
                      const std::function<std::int64_t(std::int64_t)>& songOf,
                      std::int64_t pageSize = kPageSize, std::string (*songJSON)(std::int64_t) = &trackJSON) {
  std::string body = R"({"items":[)";
  const std::int64_t first = pageIndex * pageSize;
  const std::int64_t end = entries < 0 ? first + pageSize : std::min(first + pageSize, entries);
  for (std::int64_t k = first; k < end; ++k) {
    if (k > first) body += ',';
    body += liked ? R"({"added_at":"2030-01-01T00:00:00Z","track":)" : R"({"track":)";
    body += songJSON(songOf(k));
    body += '}';
  }
  body += R"(],"next":)";
  body += entries >= 0 && end >= entries
              ? std::string("null")
              : "\"" + base + path + "?limit=50&page=" + std::to_string(pageIndex + 1) + "\"";
  body += '}';
  return FakeHttpResponse::json(std::move(body));
}

// Page `pageIndex` of an endless list of empty pages, whose next link is kLongLinkBytes long and new on
// every page.
FakeHttpResponse longLinkPage(const std::string& base, const std::string& path, std::int64_t pageIndex) {
  std::string link = base + path + "?limit=50&page=" + std::to_string(pageIndex + 1) + "#";
  link.resize(kLongLinkBytes, 'x');
  return FakeHttpResponse::json(R"({"items":[],"next":")" + link + "\"}");
}

std::int64_t pageOf(const RecordedHttpRequest& request) {
  const std::optional<std::string> number = request.queryValue("page");
  return number ? std::stoll(*number) : 0;
}

enum class Account {
  finiteLikedSongs,
  endlessLikedSongs,
  endlessPlaylist,
  endlessLongTexts,
  endlessLongLinks
};

// Reads the account in this process and says how it ended: the number of songs read, or the error.
std::string readAccount(Account kind) {
  FakeSpotifyService service;
  KeychainStore keychain{"mervane-bench", std::make_shared<InMemoryKeychainBackend>()};
  keychain.setCodable(service.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);
  const std::string base = service.baseURL();
  const auto identity = [](std::int64_t k) { return k; };
  const auto repeating = [](std::int64_t k) { return k % kRepeatedSongs; };
  switch (kind) {
    case Account::finiteLikedSongs:
      service.http().handle("GET", "/v1/me/tracks", [&](const RecordedHttpRequest& request) {
        return page(base, "/v1/me/tracks", pageOf(request), kFiniteSongs, true, identity);
      });
      break;
    case Account::endlessLikedSongs:
      service.http().handle("GET", "/v1/me/tracks", [&](const RecordedHttpRequest& request) {
        return page(base, "/v1/me/tracks", pageOf(request), -1, true, identity);
      });
      break;
    case Account::endlessLongTexts:
      service.http().handle("GET", "/v1/me/tracks", [&](const RecordedHttpRequest& request) {
        return page(base, "/v1/me/tracks", pageOf(request), -1, true, identity, kLongTextPageSize,
                    &longTextTrackJSON);
      });
      break;
    case Account::endlessLongLinks:
      service.http().handle("GET", "/v1/me/tracks", [&](const RecordedHttpRequest& request) {
        return longLinkPage(base, "/v1/me/tracks", pageOf(request));
      });
      break;
    case Account::endlessPlaylist:
      service.http().handle("GET", "/v1/me/tracks", [&](const RecordedHttpRequest& request) {
        return page(base, "/v1/me/tracks", pageOf(request), kRepeatedSongs, true, identity);
      });
      service.http().handle("GET", "/v1/me/playlists", [](const RecordedHttpRequest&) {
        return FakeHttpResponse::json(
            R"({"items":[{"id":"endless","name":"Endless","owner":{"id":""}}],"next":null})");
      });
      service.http().handle("GET", "/v1/playlists/endless/tracks", [&](const RecordedHttpRequest& request) {
        return page(base, "/v1/playlists/endless/tracks", pageOf(request), -1, false, repeating);
      });
      break;
  }
  PlatformSettings settings;
  settings.spotifyClientID = "spotify-client";
  const SpotifyConnector connector(
      keychain,
      SpotifyConnector::Environment{
          .accountsBaseURL = base,
          .webAPIBaseURL = base,
          .httpClient = std::make_shared<CurlHttpClient>(),
          .clock = &now,
          .sleeper = [](std::uint64_t, std::stop_token) { return true; },
          .rateLimiter = std::make_shared<RequestRateLimiter>(std::numeric_limits<double>::infinity()),
      });
  try {
    const PlatformSnapshot snapshot = connector.fetchSnapshot(settings, {});
    return std::to_string(snapshot.tracks.size()) + " songs";
  } catch (const std::exception& error) {
    return error.what();
  }
}

struct ChildRead {
  std::string outcome;
  double peakBytes = 0;
};

// Runs readAccount in a child process, so that its peak memory is its own.
ChildRead readInChild(Account kind) {
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(channel[0]);
    const std::string outcome = readAccount(kind);
    const ssize_t written = ::write(channel[1], outcome.data(), outcome.size());
    ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  ChildRead read;
  char chunk[512];
  for (ssize_t count; (count = ::read(channel[0], chunk, sizeof chunk)) > 0;)
    read.outcome.append(chunk, static_cast<std::size_t>(count));
  ::close(channel[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the reading child failed");
  read.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return read;
}

const std::string kBoundMessage =
    "Spotify holds more than 1,000,000 songs, playlists and playlist entries, more "
    "than Mervane reads; nothing was changed.";

const std::string kKeptBytesMessage =
    "Spotify holds more than 500 MB of song and playlist texts, more than Mervane reads; nothing was "
    "changed.";

const std::string kKeptLinksMessage =
    "Spotify holds more than 500 MB of song and playlist texts and paging links, more than Mervane reads; "
    "nothing was changed.";

double finitePeak = 0;
double endlessPeak = 0;
double playlistPeak = 0;
double longTextPeak = 0;
double longLinkPeak = 0;

void runRead(benchmark::State& state, Account kind, const std::string& expected, double& peak) {
  for (auto _ : state) {
    const ChildRead read = readInChild(kind);
    if (read.outcome != expected) {
      state.SkipWithError(("the read ended with “" + read.outcome + "”").c_str());
      return;
    }
    peak = read.peakBytes;
  }
  state.counters["peak_MiB"] = peak / kMiB;
}

void BM_ReadAccountOf250000Songs(benchmark::State& state) {
  runRead(state, Account::finiteLikedSongs, std::to_string(kFiniteSongs) + " songs", finitePeak);
}

void BM_EndlessLikedSongsEndAtTheBound(benchmark::State& state) {
  runRead(state, Account::endlessLikedSongs, kBoundMessage, endlessPeak);
}

void BM_EndlessPlaylistEndsAtTheBound(benchmark::State& state) {
  runRead(state, Account::endlessPlaylist, kBoundMessage, playlistPeak);
}

void BM_EndlessLongTextsEndAtTheKeptBytesBound(benchmark::State& state) {
  runRead(state, Account::endlessLongTexts, kKeptBytesMessage, longTextPeak);
}

void BM_EndlessLongLinksEndAtTheKeptBytesBound(benchmark::State& state) {
  runRead(state, Account::endlessLongLinks, kKeptLinksMessage, longLinkPeak);
}

BENCHMARK(BM_ReadAccountOf250000Songs)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_EndlessLikedSongsEndAtTheBound)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_EndlessPlaylistEndsAtTheBound)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_EndlessLongTextsEndAtTheKeptBytesBound)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_EndlessLongLinksEndAtTheKeptBytesBound)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The time is the child's whole read, waiting included: report wall time.
  mervane::RatioReporter reporter(mervane::RatioReporter::Clock::real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (finitePeak > 0)
    mervane::printTarget("peak memory of the 250,000-song read / 2 GiB:", finitePeak / kMemoryTarget, 1);
  if (endlessPeak > 0)
    mervane::printTarget("peak memory of the endless liked songs / 2 GiB:", endlessPeak / kMemoryTarget, 1);
  if (playlistPeak > 0)
    mervane::printTarget("peak memory of the endless playlist / 2 GiB:", playlistPeak / kMemoryTarget, 1);
  if (longTextPeak > 0)
    mervane::printTarget("peak memory of the endless long texts / 2 GiB:", longTextPeak / kMemoryTarget, 1);
  if (longLinkPeak > 0)
    mervane::printTarget("peak memory of the endless long links / 2 GiB:", longLinkPeak / kMemoryTarget, 1);
  benchmark::Shutdown();
  return 0;
}
