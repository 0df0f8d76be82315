/*
 * Tests how the model accounts for asynchronous work, first through a guarded coroutine and then
 * through connection probes outliving the model that started them. Both tests hold worker threads
 * at a shared gate, so the state during a pending await can be checked without timing luck. The
 * first opens the gate to let its operation finish. The second never opens it and destroys the
 * model instead, so the probes have to end another way.
 */
#include "app/model/app_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/support/app_model_fixture.h"

using namespace mervane;
using namespace mervane::test;

namespace MERVANE_TEST_FILE_ID {

using AppModelWork = AppModelTest;

TEST_F(AppModelWork, BusyScopeCountsFromEntryAndLowersOnEveryWayOut) {
  AppModel& model = makeModel();
  const auto gate = std::make_shared<Gate>();
  HandBackRunner runner(pools_);
  int passed = 0;
  // A guarded operation as the model's own are written: the guard, then the scope, then the first await.
  auto operation = [&](bool fail) -> QCoro::Task<> {
    if (AppModelTestPeer::busyDepth(model) > 0) co_return;
    const AppModel::BusyScope busy(model);
    ++passed;
    auto pending = runner.onIO([gate](std::stop_token stop) { return gate->wait(stop); });
    co_await pending;
    if (fail) throw MervaneError("Failed after the await.");
  };
  auto first = operation(true);
  // Returns at its guard, since the first call ran up to its await and already holds the count.
  auto second = operation(false);
  EXPECT_EQ(passed, 1) << "the second call in the same turn saw the first one's count";
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 1);
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0) << "lowered although the operation threw";

  {
    const AppModel::BusyScope outer(model);
    const AppModel::BusyScope inner(model);
    EXPECT_EQ(AppModelTestPeer::busyDepth(model), 2);
    // Zeroed under two live scopes, so both destructors run with nothing left to lower.
    AppModelTestPeer::setBusyDepth(model, 0);
  }
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0) << "never below zero";
}

TEST_F(AppModelWork, ModelDestroyedWhileProbesAreBlockedEndsThemAndAppliesNothing) {
  const auto gate = std::make_shared<Gate>();
  for (const auto& [platform, connector] : connectors_)
    connector->scriptProbe(PlatformConnectionState::connected("Never shown"), gate);
  // With start-up's pass, three passes of six probes: more than the pool runs at once, so some wait queued.
  constexpr int kThreads = 12;
  pools_->io().setMaxThreadCount(kThreads);
  auto model = std::make_unique<AppModel>(options());
  model->bootstrap();
  std::vector<QCoro::Task<>> passes;
  for (int i = 0; i < 2; ++i)
    passes.push_back(model->refreshConnectionStates());
  // Twelve of the 18 probes now block at the gate, leaving six queued.
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == kThreads; }));
  bool stateChanged = false;
  QObject::connect(model.get(), &AppModel::connectionStatesChanged, [&] { stateChanged = true; });

  model.reset();
  // The start-up pass is not in `passes`, so the connectors and the pool are checked too; only
  // then is the call count final.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& pass : passes)
      if (!pass.isReady()) return false;
    for (const auto& [platform, connector] : connectors_)
      if (connector->running() > 0) return false;
    return pools_->io().activeThreadCount() == 0;
  }));
  EXPECT_FALSE(stateChanged);
  EXPECT_EQ(probeCalls(), 18);
}

}  // namespace MERVANE_TEST_FILE_ID
