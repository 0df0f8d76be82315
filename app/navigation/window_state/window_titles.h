#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "core/model/track.h"

namespace mervane {

// The main window's title: "Search" while a query is active on a library page, else the name of the
// routed playlist or smart playlist or of the page. Main thread.
std::string windowTitle(const AppModel& model, const Navigator& ui);

// The main window's subtitle: a count of `visible` (the page's songs) or of what the page lists, in the
// default QLocale's digit grouping, or the Master on Connections and Setup; empty where nothing is counted.
std::string windowSubtitle(const AppModel& model, const Navigator& ui,
                           const std::vector<const Track*>& visible);

// "1 <singular>", else "<n> <plural>" with n grouped in the default QLocale ("1,234 songs").
std::string groupedCountText(std::int64_t n, std::string_view singular, std::string_view plural);

}  // namespace mervane
