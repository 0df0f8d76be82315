/*
 * Opens a track on a music service through the desktop. openTrack prefers the link that directLink
 * accepts, falls back to a search address from searchPage, and hands the result to the desktop
 * services with a callback from openFailureReport. On failure that callback stores both the
 * address and a message in the model, so the user still has something to open by hand.
 */
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

#include "app/model/app_model.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// The path-segment characters that need no escaping, "/" left out so that a search text stays one
// segment.
constexpr char kSegmentSafe[] = "!$&'()*+,;=:@";

// Text that is only whitespace counts as missing: " \t" yields the fallback.
std::string trimmedOr(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

// The stored link when it is an address the desktop can hand on as it is.
std::optional<std::string> directLink(const Track& track, MusicPlatform platform) {
  const auto ref = track.platformRefs.find(platform);
  if (ref == track.platformRefs.end() || !ref->second.uri) return std::nullopt;
  const std::string& link = *ref->second.uri;
  // Strict parsing rejects a stray space or a broken escape, which Qt's tolerant mode would repair
  // instead.
  const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != "https" && scheme != "spotify" && scheme != "music") return std::nullopt;
  // The text goes back as stored, so "SPOTIFY:track:abc" passes the lower-cased check and keeps
  // its capitals.
  return link;
}

// With an empty safe set "&" becomes "%26", which keeps it from starting a new parameter in a
// query; a path segment can leave it as it is.
std::string encoded(const std::string& text, const QByteArray& safe) {
  return QUrl::toPercentEncoding(QString::fromStdString(text), safe).toStdString();
}

std::string searchPage(MusicPlatform platform, const std::string& text) {
  switch (platform) {
    case MusicPlatform::appleMusic:
      return "https://music.apple.com/search?term=" + encoded(text, {});
    case MusicPlatform::spotify:
      return "https://open.spotify.com/search/" + encoded(text, kSegmentSafe);
    case MusicPlatform::youtubeMusic:
      return "https://music.youtube.com/search?q=" + encoded(text, {});
    case MusicPlatform::tidal:
      return "https://listen.tidal.com/search?q=" + encoded(text, {});
    case MusicPlatform::qobuz:
      return "https://play.qobuz.com/search?q=" + encoded(text, {});
    case MusicPlatform::deezer:
      return "https://www.deezer.com/search/" + encoded(text, kSegmentSafe);
  }
  return {};
}

}  // namespace

DesktopServices::OpenFailed AppModel::openFailureReport(std::string what, std::string address) {
  // The QPointer turns the callback into a no-op once the model is destroyed, and the strings are
  // owned by the callback itself.
  return [model = QPointer<AppModel>(this), what = std::move(what),
          address = std::move(address)](const std::string& reason) {
    if (!model) return;
    // The address is in place before the error is told, so that whoever shows the error finds it.
    model->errorAddress_ = address;
    model->assign(model->error_, std::optional<std::string>("Could not open " + what + ": " + reason + "."),
                  &AppModel::errorChanged);
  };
}

void AppModel::openTrack(const Track& track, MusicPlatform platform) {
  if (!desktopServices_) return;
  const std::string title = trimmedOr(track.title, "Untitled Track");
  const std::string what = quotedName(title) + " on " + std::string(displayName(platform));
  // Artist and title are trimmed before they are joined, so "\tNina " and " Blue\n" search for
  // "Nina Blue".
  const std::string address =
      directLink(track, platform)
          .value_or(searchPage(platform, trimmedOr(track.artist, "Unknown Artist") + " " + title));
  desktopServices_->openURL(address, openFailureReport(what, address));
}

}  // namespace mervane
