/*
 * Turns an artist and a title into a preview address with one blocking search request. The public
 * function wraps an inner lookup that builds the term, sends the request, checks the status and
 * the shape of the reply, and passes the result array to the picker. The picker reads each entry
 * as an object without testing it, so that shape check has to come first. A step that fails or
 * throws ends in an empty optional.
 */
#include "app/playback/preview_lookup.h"

#include <QChar>
#include <QString>
#include <QUrl>
#include <boost/json.hpp>
#include <string_view>
#include <utility>

#include "core/connectors/search_query.h"
#include "core/connectors/url_encoding.h"
#include "core/engine/track_matcher.h"
#include "core/model/unicode_text.h"

namespace mervane::PreviewLookup {

namespace {

constexpr std::string_view kScheme = "https:";

// The member as text; empty when it is missing or not a string.
std::string_view stringMember(const boost::json::object& object, std::string_view name) {
  const boost::json::value* member = object.if_contains(name);
  if (member == nullptr || !member->is_string()) return {};
  // The view points into the parsed document and must not outlive it; pickPreview copies the
  // address it returns.
  const boost::json::string& text = member->get_string();
  return {text.data(), text.size()};
}

// An absolute "https" address (the scheme written in lower case) with a host, free of white space and
// control characters.
bool isUsablePreview(std::string_view address) {
  if (!address.starts_with(kScheme)) return false;
  const QString text = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
  // Decoded first, so that white space beyond ASCII, such as U+00A0, is caught too.
  for (const QChar character : text) {
    if (character.isSpace() || character.category() == QChar::Other_Control) return false;
  }
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The preview the results give: the first whose title (and artist, when one is wanted) matches, else the
// first usable one.
std::optional<std::string> pickPreview(const boost::json::array& results, const std::string& artist,
                                       const std::string& title) {
  const std::string wantedTitle = TrackMatcher::normalizeTitle(title);
  const std::string wantedArtist = TrackMatcher::normalizeArtist(artist);
  std::optional<std::string> fallback;
  for (const boost::json::value& entry : results) {
    const boost::json::object& result = entry.get_object();
    const std::string_view preview = stringMember(result, "previewUrl");
    // Comes before the name checks, so a matching song with an unusable address neither wins nor
    // becomes the fallback.
    if (!isUsablePreview(preview)) continue;
    if (!fallback) fallback = std::string(preview);
    if (TrackMatcher::normalizeTitle(stringMember(result, "trackName")) != wantedTitle) continue;
    if (wantedArtist.empty() ||
        TrackMatcher::normalizeArtist(stringMember(result, "artistName")) == wantedArtist)
      return std::string(preview);
  }
  return fallback;
}

std::optional<std::string> lookup(HttpClient& client, const std::string& catalogueBase,
                                  const std::string& artist, const std::string& title, std::stop_token stop) {
  // Trimmed after joining: two blank names still leave the joining space, which has to go for the
  // term to count as empty.
  const std::string term = boundedSearchQuery(trimmingWhitespaceAndNewlines(artist + " " + title));
  if (term.empty()) return std::nullopt;
  const std::optional<std::string> url = urlWithQueryItems(
      catalogueBase, "/search", {{"term", term}, {"media", "music"}, {"entity", "song"}, {"limit", "8"}});
  if (!url) return std::nullopt;

  HttpRequest request;
  request.method = "GET";
  request.url = *url;
  request.timeout = kTimeout;
  const HttpResponse response = client.send(request, stop);
  if (response.status < 200 || response.status >= 300) return std::nullopt;

  boost::system::error_code error;
  const boost::json::value body = boost::json::parse(response.body, error);
  if (error || !body.is_object()) return std::nullopt;
  const boost::json::value* results = body.get_object().if_contains("results");
  if (results == nullptr || !results->is_array()) return std::nullopt;
  // One entry of another type rejects the whole reply, even when an earlier entry would have
  // matched.
  for (const boost::json::value& entry : results->get_array()) {
    if (!entry.is_object()) return std::nullopt;
  }
  return pickPreview(results->get_array(), artist, title);
}

}  // namespace

std::optional<std::string> lookupPreviewURL(HttpClient& client, const std::string& catalogueBase,
                                            const std::string& artist, const std::string& title,
                                            std::stop_token stop) {
  try {
    return lookup(client, catalogueBase, artist, title, std::move(stop));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace mervane::PreviewLookup
