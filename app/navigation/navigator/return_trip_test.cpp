#include "app/navigation/navigator/return_trip.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// A save that moved the window from a playlist page with a search and a selection to another playlist; the
// save is taken back after whatever the user did meanwhile.
TEST(ReturnTrip, GoesBackOnlyFromWhereTheActionLeftTheWindow) {
  const struct {
    const char* name;
    bool arrived;
    std::function<void(Navigator&)> meanwhile;
    bool back;
  } cases[] = {
      {"untouched", true, [](Navigator&) {}, true},
      {"not moved yet", false, [](Navigator&) {}, false},
      {"another selection", true, [](Navigator& ui) { ui.setSelection({"t-9"}); }, false},
      {"another search", true, [](Navigator& ui) { ui.setQuery("dawn"); }, false},
      {"another page", true, [](Navigator& ui) { ui.navigate(Route::favorites()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Navigator ui;
    ui.navigate(Route::playlist("mix"));
    ui.setQuery("night");
    ui.setSelection({"t-1", "t-2"});
    ReturnTrip trip(ui);
    ui.navigate(Route::playlist("new"));
    ui.setSelection({"t-3"});
    if (c.arrived) trip.arrived();
    c.meanwhile(ui);
    const Route route = ui.route();
    const std::string query = ui.query();
    const std::set<std::string> selection = ui.selection();

    const ReturnTrip copy = trip;
    copy.takeBack();
    EXPECT_EQ(ui.route(), c.back ? Route::playlist("mix") : route);
    EXPECT_EQ(ui.query(), c.back ? "night" : query);
    EXPECT_EQ(ui.selection(), (c.back ? std::set<std::string>{"t-1", "t-2"} : selection));
  }

  // A navigator that is gone is left alone.
  auto ui = std::make_unique<Navigator>();
  ReturnTrip trip(*ui);
  ui->setSelection({"t-1"});
  trip.arrived();
  ui.reset();
  trip.takeBack();
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
