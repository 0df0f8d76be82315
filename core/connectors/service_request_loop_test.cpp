/*
 * Drives ServiceRequestLoop with a real HTTP client against a fake service that answers from a
 * queue. The tests queue replies, send through loop(), and then look at what was recorded: the
 * requests received, the waits asked of the sleeper and the number of renewals. The sleeper
 * returns at once, so waits of seconds cost no time. The records live in the fixture and add up
 * over the calls of one test, which is why waits_ is cleared between them.
 */
#include "core/connectors/service_request_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/model/cancellation_error.h"
#include "tests/fakes/fake_http_service.h"

namespace mervane {

namespace MERVANE_TEST_FILE_ID {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

FakeHttpResponse statusReply(int status, std::optional<std::string> retryAfter = std::nullopt) {
  FakeHttpResponse response;
  response.status = status;
  if (retryAfter) response.headers.push_back({"Retry-After", *retryAfter});
  return response;
}

class ServiceRequestLoopTest : public ::testing::Test {
 protected:
  // The rules of a service that resends gateway errors after 1, 2 and 4 s and honours the wait a 429 asks
  // for, up to four resends in all.
  RequestPolicy policy() {
    return RequestPolicy{
        .retriedStatuses = {502, 503, 504},
        .retryWaits = {seconds(1), seconds(2), seconds(4)},
        .askedWaitStatuses = {429},
        .maxAskedWaits = 4,
        .askedWait = [](const HttpResponse& reply) -> nanoseconds {
          const std::string asked = reply.header("Retry-After").value_or("1");
          // Throwing here leaves send before any sleep, so the caller gets this error as it is and
          // not a ServiceStatusError.
          if (asked == "never") throw MervaneError("Example refused to wait.");
          return seconds(std::stoi(asked));
        },
        .renewOn401 = true,
        .failure =
            [](const HttpResponse& reply) {
              return "Example API error (HTTP " + std::to_string(reply.status) + ").";
            },
    };
  }

  // With a null limiter no attempt waits for a turn, so waits_ holds just the waits of the policy.
  // The sleeper refers to this fixture, which must outlive the loop.
  ServiceRequestLoop loop(RequestPolicy rules) {
    return ServiceRequestLoop(std::move(rules), std::make_shared<CurlHttpClient>(), nullptr,
                              [this](std::uint64_t waited, std::stop_token stop) {
                                waits_.push_back(nanoseconds(waited));
                                // Models a stop that arrives during the wait: the token then reads
                                // as stopped, the sleeper returns false and the loop throws
                                // CancellationError.
                                if (stopOnWait_) stopOnWait_->request_stop();
                                return !stop.stop_requested();
                              });
  }

  HttpRequest get() {
    return HttpRequest{.method = "GET", .url = service_.baseURL() + "/items", .headers = {}, .body = {}};
  }

  ServiceRequestLoop::Authorize authorizer() {
    return [this](HttpRequest& request, bool renew, std::stop_token) {
      // The token carries the number of renewals so far, t0 and then t1, so a recorded header
      // shows which credentials an attempt used.
      if (renew) ++renewals_;
      request.headers.push_back({"Authorization", "Bearer t" + std::to_string(renewals_)});
    };
  }

  FakeHttpService service_;
  std::vector<nanoseconds> waits_;
  int renewals_ = 0;
  std::stop_source* stopOnWait_ = nullptr;
};

TEST_F(ServiceRequestLoopTest, ResendsWhatThePolicyRetriesAndCountsEveryResendOfTheCall) {
  // The asked wait of 7 s is the first resend, so the 503 takes retryWaits[1], 2 s, and the 504
  // takes retryWaits[2], 4 s; the entry of 1 s is passed over.
  service_.enqueue("GET", "/items", statusReply(429, "7"));
  service_.enqueue("GET", "/items", statusReply(503));
  service_.enqueue("GET", "/items", statusReply(504));
  service_.enqueue("GET", "/items", FakeHttpResponse::json(R"({"items":[]})"));
  const HttpResponse reply = loop(policy()).send(get(), authorizer(), {});
  EXPECT_EQ(reply.body, R"({"items":[]})");
  // The gateway waits go by the resends the call has had, the asked one included.
  EXPECT_EQ(waits_, (std::vector<nanoseconds>{seconds(7), seconds(2), seconds(4)}));

  // A fourth gateway error has no wait left; a 429 still has one of its four.
  waits_.clear();
  for (int status : {502, 502, 502, 502})
    service_.enqueue("GET", "/items", statusReply(status));
  try {
    loop(policy()).send(get(), authorizer(), {});
    FAIL() << "the fourth gateway error was resent";
  } catch (const ServiceStatusError& error) {
    EXPECT_EQ(error.message(), "Example API error (HTTP 502).");
    EXPECT_EQ(error.status(), 502);
  }
  EXPECT_EQ(waits_.size(), 3u);

  waits_.clear();
  // Four of the five replies are resent; the fifth finds four resends made, no longer below
  // maxAskedWaits, and ends the call.
  for (int i = 0; i < 5; ++i)
    service_.enqueue("GET", "/items", statusReply(429, "1"));
  EXPECT_THROW(loop(policy()).send(get(), authorizer(), {}), ServiceStatusError);
  EXPECT_EQ(waits_.size(), 4u);

  service_.enqueue("GET", "/items", statusReply(429, "never"));
  try {
    loop(policy()).send(get(), authorizer(), {});
    FAIL() << "a refused wait was waited";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "Example refused to wait.");
  }
}

TEST_F(ServiceRequestLoopTest, RenewsCredentialsOnceOnA401) {
  service_.enqueue("GET", "/items", statusReply(401));
  service_.enqueue("GET", "/items", FakeHttpResponse::json("{}"));
  loop(policy()).send(get(), authorizer(), {});
  const std::vector<RecordedHttpRequest> sent = service_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer t0");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer t1");

  // The one renewal is allowed per call: this call starts with t1, renews to t2 and fails on its
  // second 401. With the two requests before, the service has seen four.
  service_.enqueue("GET", "/items", statusReply(401));
  service_.enqueue("GET", "/items", statusReply(401));
  try {
    loop(policy()).send(get(), authorizer(), {});
    FAIL() << "a second 401 was accepted";
  } catch (const ServiceStatusError& error) {
    EXPECT_EQ(error.status(), 401);
  }
  EXPECT_EQ(renewals_, 2);
  EXPECT_EQ(service_.requests().size(), 4u);

  // With renewal off, a 401 is in neither list of resent statuses, so the first one ends the call
  // and the count stays at 2.
  RequestPolicy noRenewal = policy();
  noRenewal.renewOn401 = false;
  service_.enqueue("GET", "/items", statusReply(401));
  EXPECT_THROW(loop(noRenewal).send(get(), authorizer(), {}), ServiceStatusError);
  EXPECT_EQ(renewals_, 2);
}

TEST_F(ServiceRequestLoopTest, BoundsTheReplyAndStopsOnRequest) {
  RequestPolicy small = policy();
  small.maxResponseBytes = 64;
  // A hundred blanks and the two braces make 102 bytes, over the bound of 64.
  service_.enqueue("GET", "/items", FakeHttpResponse::json(std::string(100, ' ') + "{}"));
  EXPECT_THROW(loop(small).send(get(), authorizer(), {}), HttpTransportError);

  std::stop_source source;
  stopOnWait_ = &source;
  service_.enqueue("GET", "/items", statusReply(503));
  const std::size_t before = service_.requests().size();
  EXPECT_THROW(loop(policy()).send(get(), authorizer(), source.get_token()), CancellationError);
  EXPECT_EQ(service_.requests().size(), before + 1);

  std::stop_source stopped;
  // A token stopped beforehand ends the call at the top of the loop, before the authorizer runs,
  // so the request count does not move.
  stopped.request_stop();
  EXPECT_THROW(loop(policy()).send(get(), authorizer(), stopped.get_token()), CancellationError);
  EXPECT_EQ(service_.requests().size(), before + 1);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
