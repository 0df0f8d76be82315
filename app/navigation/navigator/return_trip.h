#pragma once

#include <QPointer>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/navigation/navigator/navigator.h"
#include "app/navigation/navigator/route.h"

namespace mervane {

// A move of the window that goes with an edit: made before the edit, with the page, search text and song
// selection standing then; told where the edit's success moved the window (`arrived`); `takeBack()`, for
// an edit taken back after its write failed, puts the page, search text and selection back as they stood
// before, but only while the window still stands where the edit left it (the user has not moved on since).
// Does nothing before `arrived`, or once the navigator is gone. Copies share one move. Main thread.
class ReturnTrip {
 public:
  explicit ReturnTrip(Navigator& ui);

  void arrived();
  void takeBack() const;

 private:
  struct Place {
    Route route;
    std::string query;
    std::set<std::string> selection;

    friend bool operator==(const Place&, const Place&) = default;
  };
  struct Legs {
    QPointer<Navigator> ui;
    Place from;
    std::optional<Place> to;
  };

  static Place placeOf(const Navigator& ui);

  std::shared_ptr<Legs> legs_;
};

}  // namespace mervane
