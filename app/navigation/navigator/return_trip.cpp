#include "app/navigation/navigator/return_trip.h"

#include <utility>

namespace mervane {

ReturnTrip::ReturnTrip(Navigator& ui)
    : legs_(std::make_shared<Legs>(Legs{.ui = &ui, .from = placeOf(ui), .to = std::nullopt})) {}

ReturnTrip::Place ReturnTrip::placeOf(const Navigator& ui) {
  return Place{.route = ui.route(), .query = ui.query(), .selection = ui.selection()};
}

void ReturnTrip::arrived() {
  if (legs_->ui) legs_->to = placeOf(*legs_->ui);
}

void ReturnTrip::takeBack() const {
  Navigator* ui = legs_->ui;
  if (ui == nullptr || !legs_->to || placeOf(*ui) != *legs_->to) return;
  // Set as they were rather than navigated to: a navigation would clear the selection and the search.
  ui->setRoute(legs_->from.route);
  ui->setQuery(legs_->from.query);
  ui->setSelection(legs_->from.selection);
}

}  // namespace mervane
