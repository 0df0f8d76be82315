/*
 * Turns a failed HTTP reply or a waiting time into short text for messages. replyDetail chooses
 * between the target of a redirect and an excerpt of the body, and redirectNote builds on it, so
 * both word a redirect alike. waitInWords moves to a larger unit only once the wait fills two of
 * it.
 */
#include "core/connectors/reply_detail.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "core/connectors/body_excerpt.h"
#include "core/model/count_text.h"

namespace mervane {

namespace {

bool isRedirect(const HttpResponse& reply) {
  return reply.status >= 300 && reply.status <= 399;
}

// The Location of a redirect as it can be shown: well-formed UTF-8 without control characters, trimmed.
std::optional<std::string> shownTarget(const HttpResponse& reply, std::size_t maxCodePoints) {
  const std::optional<std::string> location = reply.header("Location");
  if (!location) return std::nullopt;
  std::string_view target = *location;
  // Only spaces and tabs are trimmed; a line break at either end stays and makes the check below
  // refuse the target.
  while (!target.empty() && (target.front() == ' ' || target.front() == '\t'))
    target.remove_prefix(1);
  while (!target.empty() && (target.back() == ' ' || target.back() == '\t'))
    target.remove_suffix(1);
  if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative without this cast and count
        // as control characters, which would refuse every non-ASCII target.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
      }))
    return std::nullopt;
  const std::optional<std::string_view> excerpt = utf8Excerpt(target, maxCodePoints);
  if (!excerpt) return std::nullopt;
  // The ellipsis comes on top of `maxCodePoints`.
  return std::string(*excerpt) + (excerpt->size() < target.size() ? "…" : "");
}

std::string counted(long long count, std::string_view unit) {
  return countText(count, unit, std::string(unit) + "s");
}

}  // namespace

std::string replyDetail(const HttpResponse& reply, std::size_t maxCodePoints) {
  if (isRedirect(reply)) {
    const std::optional<std::string> target = shownTarget(reply, maxCodePoints);
    return target ? "redirected to " + *target : "redirected without a target";
  }
  return std::string(utf8Excerpt(reply.body, maxCodePoints).value_or(""));
}

std::string redirectNote(const HttpResponse& reply, std::size_t maxCodePoints) {
  return isRedirect(reply) ? ", " + replyDetail(reply, maxCodePoints) : "";
}

std::string waitInWords(double seconds) {
  constexpr double kMinute = 60;
  constexpr double kHour = 60 * kMinute;
  constexpr double kDay = 24 * kHour;
  constexpr double kYear = 365.25 * kDay;
  // NaN is tested by name because it fails every comparison. The upper bound also keeps llround
  // within the range of long long.
  if (std::isnan(seconds) || seconds >= 1000 * kYear) return "more than 1,000 years";
  seconds = std::max(seconds, 0.0);
  const auto about = [&](double unit, std::string_view name) {
    return "about " + counted(std::llround(seconds / unit), name);
  };
  // Seconds are truncated, so 119.9 gives 119 and never 120. The larger units are rounded: 7199 s
  // is 119.98 minutes and reads "about 120 minutes".
  if (seconds < 2 * kMinute) return counted(static_cast<long long>(seconds), "second");
  if (seconds < 2 * kHour) return about(kMinute, "minute");
  if (seconds < 2 * kDay) return about(kHour, "hour");
  if (seconds < 2 * kYear) return about(kDay, "day");
  return about(kYear, "year");
}

}  // namespace mervane
