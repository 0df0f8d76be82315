#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/connectors/http_client.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/model/date.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/free_loopback_port.h"
#include "tests/support/printers.h"

namespace mervane::test {

// A connector's browser sign-in against its fake service (one client, the redirect on a free port of the
// test's own, since the real one may be busy on a shared machine), with a clock that the test and the fake
// share and a limiter that never waits. The test points the connector's addresses at the fake.
template <class Connector, class Service>
class BrowserSignInFixture : public ::testing::Test {
 protected:
  static inline const Date kStart = Date{std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}};

  explicit BrowserSignInFixture(std::string clientID)
      : service_(
            std::move(clientID), [this] { return clock_.load(); }, port_) {}

  virtual void pointAtService(typename Connector::Environment& env) = 0;

  Connector connector() {
    typename Connector::Environment env;
    pointAtService(env);
    env.httpClient = std::make_shared<CurlHttpClient>();
    env.clock = [this] { return clock_.load(); };
    env.rateLimiter = std::make_shared<RequestRateLimiter>(
        Connector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
        [](std::uint64_t, std::stop_token) { return true; });
    env.loopbackPort = port_;
    return Connector(keychain_, env);
  }

  std::optional<OAuthTokenBundle> stored() const {
    return keychain_.getCodable<OAuthTokenBundle>(Connector::kKeychainAccount);
  }

  // The message the sign-in failed with, or "(no failure)".
  std::string failureOf(const std::string& clientID, FakeBrowser& browser) {
    try {
      connector().startOAuthSignIn(clientID, browser.opener(), {});
    } catch (const MervaneError& error) {
      return error.message();
    }
    return "(no failure)";
  }

  void expectProblemFree(FakeBrowser& browser) {
    EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
    EXPECT_TRUE(service_.accounts().problems().empty())
        << testing::PrintToString(service_.accounts().problems());
  }

  std::string redirectURI() const { return "http://127.0.0.1:" + std::to_string(port_) + "/callback"; }

  std::atomic<Date> clock_{kStart};
  const std::uint16_t port_ = freeLoopbackPort();
  Service service_;
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore keychain_{"test-service", backend_};
};

}  // namespace mervane::test
