#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/model/mervane_error.h"

namespace mervane {

// A reply that ended a request with a status outside 2xx: the policy's message for it, and the status.
class ServiceStatusError : public MervaneError {
 public:
  ServiceStatusError(std::string message, int status) : MervaneError(std::move(message)), status_(status) {}

  int status() const noexcept { return status_; }

 private:
  int status_;
};

// How one service is spoken to: which replies are sent again and after which waits, whether a 401 renews
// the credentials once, how a failed reply reads as a message, and how large a reply may be.
struct RequestPolicy {
  // Replies of JSON services are bounded per request; a larger one fails as HttpTransportError.
  static constexpr std::size_t kMaxJSONReplyBytes = 16 * 1024 * 1024;

  // One resend of a call is allowed for each wait here, for replies with one of `retriedStatuses`: the
  // n-th resend (counted over the whole call, asked-for waits included) waits `retryWaits[n]`.
  std::vector<int> retriedStatuses;
  std::vector<std::chrono::nanoseconds> retryWaits;
  // Replies whose wait the reply itself names (a 429 with Retry-After): `askedWait` reads it, or throws
  // its own error to refuse the wait; they are sent again while the call has had fewer than
  // `maxAskedWaits` resends.
  std::vector<int> askedWaitStatuses;
  int maxAskedWaits = 0;
  std::function<std::chrono::nanoseconds(const HttpResponse& reply)> askedWait;
  // A 401 asks the authorizer once for renewed credentials and sends again.
  bool renewOn401 = false;
  // The message of a reply that ends the call (any status outside 2xx that is not sent again).
  std::function<std::string(const HttpResponse& reply)> failure;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::size_t maxResponseBytes = kMaxJSONReplyBytes;
};

// The one request loop of the web connectors: each attempt lets the authorizer set the credentials, takes
// a turn on the rate limiter and sends; a 2xx reply is returned, a reply the policy retries is sent again
// after its wait, and any other reply throws ServiceStatusError with the policy's message. Transport
// errors pass through unchanged; a stop requested before an attempt or during a wait throws
// CancellationError. Safe to call from several threads; copies share the client and the limiter.
class ServiceRequestLoop {
 public:
  using Sleeper = RequestRateLimiter::Sleeper;
  // Puts the credentials on the request before an attempt: renewed ones when `renew` is set (after a 401).
  using Authorize = std::function<void(HttpRequest& request, bool renew, std::stop_token stop)>;

  ServiceRequestLoop(RequestPolicy policy, std::shared_ptr<HttpClient> client,
                     std::shared_ptr<RequestRateLimiter> rateLimiter, Sleeper sleeper);

  // Sends `request` (its timeout and reply bound are the policy's) until it succeeds or fails for good.
  HttpResponse send(HttpRequest request, const Authorize& authorize, std::stop_token stop) const;

  const RequestPolicy& policy() const { return policy_; }
  const std::shared_ptr<HttpClient>& client() const { return client_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return rateLimiter_; }

 private:
  void wait(std::chrono::nanoseconds duration, std::stop_token stop) const;

  RequestPolicy policy_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<RequestRateLimiter> rateLimiter_;
  Sleeper sleeper_;
};

}  // namespace mervane
