#include "core/connectors/youtubemusic/youtube_web_session_credentials.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/json.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// In order of preference.
constexpr std::array<std::string_view, 3> kSessionCookiePrefixes = {
    "__Secure-3PAPISID=", "SAPISID=", "__Secure-1PAPISID="};

std::string_view trimmedCookiePart(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The cookie header's pieces between semicolons, trimmed of spaces and tabs; pieces that are empty before
// trimming are dropped.
std::vector<std::string_view> cookiePieces(std::string_view header) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    if (end > start) pieces.push_back(trimmedCookiePart(header.substr(start, end - start)));
    start = end + 1;
  }
  return pieces;
}

// Cookies go back to the service exactly as they were stored, so they are read byte for byte rather than
// brought to composed form like other texts.
}  // namespace

YouTubeWebSessionCredentials::YouTubeWebSessionCredentials(std::string_view cookieHeader,
                                                           std::string_view authUser,
                                                           std::optional<std::string> visitorData)
    : cookieHeader(trimmingWhitespaceAndNewlines(cookieHeader)),
      authUser(trimmingWhitespaceAndNewlines(authUser)),
      visitorData(std::move(visitorData)) {
  // GCC 12 reports an overlapping copy (-Wrestrict) in the inlined assignment of a literal to a string
  // here; the copy cannot overlap, a known false positive of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  if (this->authUser.empty()) this->authUser = "0";
#pragma GCC diagnostic pop
}

std::optional<std::string> YouTubeWebSessionCredentials::sapisid() const {
  const std::vector<std::string_view> pieces = cookiePieces(cookieHeader);
  for (std::string_view prefix : kSessionCookiePrefixes) {
    for (std::string_view piece : pieces) {
      if (piece.starts_with(prefix)) return std::string(piece.substr(prefix.size()));
    }
  }
  return std::nullopt;
}

bool YouTubeWebSessionCredentials::isComplete() const {
  return !cookieHeader.empty() && sapisid().has_value();
}

void JsonCodec<YouTubeWebSessionCredentials>::encode(JsonWriter& w,
                                                     const YouTubeWebSessionCredentials& credentials) {
  w.beginObject();
  w.field("authUser", credentials.authUser);
  w.field("cookieHeader", credentials.cookieHeader);
  w.optionalField("visitorData", credentials.visitorData);
  w.endObject();
}

YouTubeWebSessionCredentials JsonCodec<YouTubeWebSessionCredentials>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  YouTubeWebSessionCredentials credentials;
  credentials.authUser = r.required<VerbatimText>("authUser").text;
  credentials.cookieHeader = r.required<VerbatimText>("cookieHeader").text;
  if (auto visitorData = r.optionalValue<VerbatimText>("visitorData")) {
    credentials.visitorData = std::move(visitorData->text);
  }
  return credentials;
}

}  // namespace mervane
