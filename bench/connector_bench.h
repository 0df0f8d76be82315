#pragma once

// What the benchmarks of the service connectors share: each runs its connector against the fake service
// of the tests with a limiter that never waits, counts the requests of a read and the writes of an apply,
// and compares its reply parser with a bare Boost.JSON parse of the same bodies.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/connectors/music_platform_connector.h"
#include "core/engine/match_cache.h"
#include "core/engine/sync_plan.h"
#include "core/engine/track_matcher.h"
#include "core/model/music_library.h"
#include "tests/fakes/fake_http_service.h"

namespace mervane::connector_bench {

// Parses every body with Boost.JSON alone: the floor a reply parser is measured against.
inline void bareParse(benchmark::State& state, const std::vector<std::string>& bodies) {
  for (auto _ : state) {
    for (const std::string& body : bodies) {
      const boost::json::value document = boost::json::parse(body);
      benchmark::DoNotOptimize(document.is_object());
    }
  }
}

// Times the read of `account` (a `connector` and a `service` with `http().requests()`) with `settings`,
// counts the songs read, and returns the requests per read.
template <class Account>
double timeRead(benchmark::State& state, Account& account, const PlatformSettings& settings) {
  const std::size_t before = account.service.http().requests().size();
  std::size_t songs = 0;
  for (auto _ : state)
    songs = account.connector.fetchSnapshot(settings, {}).tracks.size();
  state.counters["songs"] = static_cast<double>(songs);
  return static_cast<double>(account.service.http().requests().size() - before) /
         static_cast<double>(state.iterations());
}

// The requests of a fake service that are not reads.
inline std::size_t writeCount(const std::vector<RecordedHttpRequest>& requests) {
  std::size_t writes = 0;
  for (const RecordedHttpRequest& request : requests)
    writes += request.method == "GET" ? 0 : 1;
  return writes;
}

// A library of `songCount` songs that already carry their reference on `platform` (native id
// `nativeID(n)`, so the apply needs no search), and a plan that adds them all to the service's library and
// creates `playlistCount` playlists of `playlistLength` of them, in order.
struct AddAndCreate {
  MusicLibrary library;
  PlatformSyncPlan plan;
};

inline AddAndCreate addAndCreate(MusicPlatform platform, int songCount, int playlistCount, int playlistLength,
                                 const std::function<std::string(int)>& nativeID) {
  AddAndCreate work;
  work.plan.platform = platform;
  for (int n = 0; n < songCount; ++n) {
    Track track{
        .id = "lib" + std::to_string(n), .title = "Song number " + std::to_string(n), .artist = "Artist"};
    track.platformRefs.insert_or_assign(platform,
                                        PlatformTrackRef{.platform = platform, .nativeID = nativeID(n)});
    work.library.tracks.push_back(track);
    work.plan.tracksToAddToLibrary.push_back(std::move(track));
  }
  for (int p = 0; p < playlistCount; ++p) {
    PlaylistSyncOp op{.playlistID = "lp" + std::to_string(p), .name = "New " + std::to_string(p)};
    for (int k = 0; k < playlistLength; ++k)
      op.trackIDs.push_back("lib" + std::to_string(p * playlistLength + k));
    work.plan.playlistOps.push_back(std::move(op));
  }
  return work;
}

// Times the apply of `work` against a fresh account from `makeAccount()` per iteration (made and dropped
// outside the timing); an account has a `connector`, a `service` with `http().requests()` and
// `settings`. Returns the write requests per apply.
template <class MakeAccount>
double timeApply(benchmark::State& state, const AddAndCreate& work, MakeAccount makeAccount) {
  const TrackMatcher matcher(2000);
  double writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto account = makeAccount();
    state.ResumeTiming();
    const PlatformApplyOutcome outcome = account->connector.apply(work.plan, work.library, account->settings,
                                                                  matcher, MatchCache{}, nullptr, {});
    benchmark::DoNotOptimize(outcome.result.addedToLibrary);
    state.PauseTiming();
    writes += static_cast<double>(writeCount(account->service.http().requests()));
    account.reset();
    state.ResumeTiming();
  }
  return writes / static_cast<double>(state.iterations());
}

}  // namespace mervane::connector_bench
