#pragma once

#include <cstddef>
#include <string>

#include "core/connectors/http_client.h"

namespace mervane {

// How much of a redirect's target a message shows where the service has no excerpt length of its own.
inline constexpr std::size_t kRedirectTargetCodePoints = 240;

// What a failed reply says, for an error message. A redirect (any 3xx, which the HTTP client never follows)
// gives "redirected to <Location>" (a longer target cut to its first `maxCodePoints` characters and "…"),
// or "redirected without a target" when it names none or one that cannot be shown (not UTF-8, or holding
// control characters); any other reply gives the first `maxCodePoints` characters of its body, or nothing
// when the body is not UTF-8.
std::string replyDetail(const HttpResponse& reply, std::size_t maxCodePoints);

// For a redirect, ", " followed by what replyDetail gives (to follow the status in "(HTTP 302, redirected
// to …)"); nothing for any other reply. For messages that otherwise show no detail of the reply.
std::string redirectNote(const HttpResponse& reply, std::size_t maxCodePoints);

// A wait of `seconds` as a reader takes it in: "45 seconds", "about 3 minutes", "about 5 hours", "about 12
// days", "about 32 years", or "more than 1,000 years" (also for infinity and NaN). Below 0 counts as 0.
std::string waitInWords(double seconds);

}  // namespace mervane
