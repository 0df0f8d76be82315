/*
 * Records the aspects of each refresh in `calls` and delivers the scheduler's posted call by hand,
 * so nothing runs until a test calls `nextTurn` or `runNow`. The tests cover merged marks, an
 * empty mark, marks made inside a refresh, and a direct run that overtakes a queued one.
 */
#include "app/navigation/window_state/refresh_scheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using Aspect = RefreshScheduler::Aspect;
using Aspects = RefreshScheduler::Aspects;

// Plays one event-loop turn by delivering the posted meta calls, the form in which a queued
// invokeMethod arrives. Calls posted while it runs wait for the next `nextTurn`.
void nextTurn() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

TEST(RefreshScheduler, RunsOncePerTurnWithEveryAspectMarkedInIt) {
  std::vector<Aspects> calls;
  RefreshScheduler scheduler([&](Aspects aspects) { calls.push_back(aspects); });
  for (int i = 0; i < 1000; ++i)
    scheduler.mark(Aspect::status);
  scheduler.mark(Aspect::titles);
  EXPECT_TRUE(calls.empty()) << "nothing runs before the turn ends";
  nextTurn();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], Aspect::status | Aspect::titles);
  EXPECT_EQ(scheduler.runs(Aspect::visibleSongs), 0);
  EXPECT_EQ(scheduler.runs(Aspect::status), 1);

  nextTurn();
  EXPECT_EQ(calls.size(), 1u) << "an unmarked turn runs nothing";
  scheduler.mark(Aspect::visibleSongs);
  nextTurn();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], Aspects(Aspect::visibleSongs));
  EXPECT_EQ(scheduler.runs(), 2);
  scheduler.mark({});
  nextTurn();
  EXPECT_EQ(scheduler.runs(), 2) << "marking nothing queues nothing";
}

TEST(RefreshScheduler, WhatTheRefreshMarksWaitsForTheNextTurnAndRunNowRunsAtOnce) {
  std::vector<Aspects> calls;
  // The callback needs the scheduler that is built from it, so the pointer is filled in
  // afterwards, before the first refresh can run.
  RefreshScheduler* self = nullptr;
  RefreshScheduler scheduler([&](Aspects aspects) {
    calls.push_back(aspects);
    // A refresh whose own changes signal again.
    if (aspects.testFlag(Aspect::visibleSongs)) self->mark(Aspect::commands);
  });
  self = &scheduler;
  scheduler.mark(Aspect::visibleSongs);
  nextTurn();
  ASSERT_EQ(calls.size(), 1u);
  // The queued flag is cleared before the refresh runs, so the mark made inside it posts a call of
  // its own.
  EXPECT_EQ(scheduler.pending(), Aspects(Aspect::commands));
  nextTurn();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], Aspects(Aspect::commands));

  scheduler.mark(Aspect::titles);
  scheduler.runNow();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], Aspects(Aspect::titles));
  nextTurn();
  EXPECT_EQ(calls.size(), 3u) << "the queued call finds nothing left to run";
  scheduler.runNow();
  EXPECT_EQ(scheduler.runs(), 3);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
