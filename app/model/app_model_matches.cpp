#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"

namespace mervane {

namespace {

constexpr std::int64_t kCandidateLimit = 12;

}  // namespace

QCoro::Task<std::vector<PlatformTrackSnapshot>> AppModel::searchMatchCandidates(std::string query,
                                                                                MusicPlatform platform) {
  const InFlight running(*this);
  auto pending = runner_.onIO(
      [searched = connector(platform), settings = state_.settings(platform),
       query = std::move(query)](std::stop_token stop) {
        return searched->searchCandidates(query, kCandidateLimit, settings, stop);
      },
      lifetime_.get_token());
  WorkOutcome<std::vector<PlatformTrackSnapshot>> outcome = co_await pending;
  co_return std::move(outcome.value());
}

}  // namespace mervane
