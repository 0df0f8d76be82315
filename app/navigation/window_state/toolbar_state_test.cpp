/*
 * Sets route and inspector flag on the fixture's navigator and compares the whole toolbar state.
 * The model stays as the fixture built it, so both work commands are expected enabled in each row.
 */
#include "app/navigation/window_state/toolbar_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::WindowStateTest;

class ToolbarStateTest : public WindowStateTest {};

TEST_F(ToolbarStateTest, DetailsButtonAndInspectorFollowFlagAndRoute) {
  struct Case {
    Route route;
    bool showInspector;
    ToolbarState expected;
  };
  // The expected states are positional, in the field order of ToolbarState, so swapping two of its
  // bools would still compile but change what a row means. With the flag on, Connections keeps the
  // "Hide" wording although button and pane are off.
  const std::vector<Case> cases = {
      {Route::allSongs(), true, {true, true, "Hide Details", "Hide selection details", true, true}},
      {Route::allSongs(), false, {true, true, "Show Details", "Show selection details", true, false}},
      {Route::playlist("p1"), true, {true, true, "Hide Details", "Hide selection details", true, true}},
      {Route::connections(), true, {true, true, "Hide Details", "Hide selection details", false, false}},
      {Route::history(), true, {true, true, "Hide Details", "Hide selection details", false, false}},
      {Route::setup(), false, {true, true, "Show Details", "Show selection details", false, false}},
  };
  for (const Case& c : cases) {
    ui_.setRoute(c.route);
    ui_.setShowInspector(c.showInspector);
    EXPECT_EQ(toolbarState(model_, ui_), c.expected)
        << static_cast<int>(c.route.kind()) << " " << c.showInspector;
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
