/*
 * Carries one request through as many attempts as its policy allows, then returns a reply or
 * throws. The state of a call lives in locals of send, so concurrent calls share no resend count.
 * Both kinds of wait draw on that one count and go through wait, which turns a stopped sleep into
 * CancellationError; the 401 branch keeps its own flag.
 */
#include "core/connectors/service_request_loop.h"

#include <algorithm>
#include <utility>

#include "core/model/cancellation_error.h"

namespace mervane {

namespace {

bool contains(const std::vector<int>& statuses, int status) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

}  // namespace

ServiceRequestLoop::ServiceRequestLoop(RequestPolicy policy, std::shared_ptr<HttpClient> client,
                                       std::shared_ptr<RequestRateLimiter> rateLimiter, Sleeper sleeper)
    : policy_(std::move(policy)),
      client_(std::move(client)),
      rateLimiter_(std::move(rateLimiter)),
      sleeper_(std::move(sleeper)) {}

void ServiceRequestLoop::wait(std::chrono::nanoseconds duration, std::stop_token stop) const {
  // The sleeper takes an unsigned count, so a negative wait becomes 0 instead of wrapping to a
  // huge one.
  const auto nanoseconds = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  if (stop.stop_requested() || !sleeper_(nanoseconds, stop)) throw CancellationError();
}

HttpResponse ServiceRequestLoop::send(HttpRequest request, const Authorize& authorize,
                                      std::stop_token stop) const {
  request.timeout = policy_.timeout;
  request.maxResponseBytes = policy_.maxResponseBytes;
  // An authorizer may append its header, so each attempt starts again from the caller's headers;
  // otherwise a resend would carry the old credentials beside the new.
  const std::vector<HttpHeader> baseHeaders = request.headers;
  std::size_t resends = 0;
  bool renew = false;
  bool renewed = false;
  while (true) {
    if (stop.stop_requested()) throw CancellationError();
    request.headers = baseHeaders;
    if (authorize) authorize(request, renew, stop);
    renew = false;
    if (stop.stop_requested()) throw CancellationError();
    if (rateLimiter_) rateLimiter_->waitTurn(stop);
    HttpResponse reply = client_->send(request, stop);
    const int status = reply.status;
    if (status >= 200 && status <= 299) return reply;

    // A renewal neither waits nor counts as a resend. A second 401 falls through to the checks
    // below.
    if (status == 401 && policy_.renewOn401 && !renewed) {
      renew = true;
      renewed = true;
      continue;
    }
    // Checked before retriedStatuses, so a status in both lists takes the wait its reply names
    // while asked waits remain. A negative maxAskedWaits counts as 0.
    if (contains(policy_.askedWaitStatuses, status) && policy_.askedWait &&
        resends < static_cast<std::size_t>(std::max(policy_.maxAskedWaits, 0))) {
      wait(policy_.askedWait(reply), stop);
      ++resends;
      continue;
    }
    if (contains(policy_.retriedStatuses, status) && resends < policy_.retryWaits.size()) {
      wait(policy_.retryWaits[resends], stop);
      ++resends;
      continue;
    }
    std::string message = policy_.failure ? policy_.failure(reply)
                                          : "The service answered with HTTP " + std::to_string(status) + ".";
    throw ServiceStatusError(std::move(message), status);
  }
}

}  // namespace mervane
