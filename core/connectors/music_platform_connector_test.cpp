/*
 * Checks the candidate search that a connector inherits when it does not override it: the result
 * is empty whatever the query, limit or stop state. A minimal subclass supplies the other
 * operations, and the test calls the search through the base interface with a table of ordinary
 * and extreme arguments.
 */
#include "core/connectors/music_platform_connector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/mervane_error.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// A conformer that brings no candidate search of its own.
class ConnectorWithoutSearch final : public MusicPlatformConnector {
 public:
  MusicPlatform platform() const override { return MusicPlatform::deezer; }
  PlatformConnectionState connectionState(const PlatformSettings&, std::stop_token) const override {
    return PlatformConnectionState::disconnected();
  }
  PlatformSnapshot fetchSnapshot(const PlatformSettings&, std::stop_token) const override {
    // Throwing here, as in the search and apply overrides below, makes the test fail if the
    // inherited search ever came to depend on one of these operations.
    throw MervaneError("not reachable");
  }
  std::optional<PlatformTrackRef> searchTrack(const Track&, const PlatformSettings&, const TrackMatcher&,
                                              std::stop_token) const override {
    throw MervaneError("not reachable");
  }
  PlatformApplyOutcome apply(const PlatformSyncPlan&, const MusicLibrary&, const PlatformSettings&,
                             const TrackMatcher&, MatchCache, const SyncProgressHandler&,
                             std::stop_token) const override {
    throw MervaneError("not reachable");
  }
};

TEST(MusicPlatformConnector, CandidateSearchOfAConformerWithoutItsOwnIsEmptyForAnyArguments) {
  const ConnectorWithoutSearch concrete;
  // The call goes through the base type, the way code that knows only the interface would make it.
  const MusicPlatformConnector& connector = concrete;
  std::stop_source stopped;
  // Stop is requested before the table is built, so the token in the last row already reports it;
  // an empty result is expected there rather than an exception.
  stopped.request_stop();
  const struct {
    std::string query;
    std::int64_t limit;
    std::stop_token stop;
  } cases[] = {
      {"Ann - Song", 12, {}},
      {"", 0, {}},
      {"x", -1, {}},
      {"x", std::numeric_limits<std::int64_t>::max(), {}},
      {"Ann - Song", 12, stopped.get_token()},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(connector.searchCandidates(c.query, c.limit, PlatformSettings(), c.stop).empty())
        << c.query << " / " << c.limit;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
