/*
 * Converts PlatformSettings to and from a JSON object. Writing emits the keys in alphabetical
 * order, while reading follows the order of the fields and supplies fallbacks for several of them.
 * The two sides are not mirror images: youtubeClientSecret is read but not written, so it does not
 * survive a round trip.
 */
#include "core/model/platform_settings.h"

#include "core/model/json.h"
#include "core/model/text_bounds.h"

namespace mervane {

// A new key belongs at its alphabetical place here and also needs a matching read in decode,
// otherwise it is lost on loading.
void JsonCodec<PlatformSettings>::encode(JsonWriter& w, const PlatformSettings& s) {
  w.beginObject();
  w.optionalField("accountID", s.accountID);
  w.optionalField("accountName", s.accountName);
  w.field("appleMusicStorefront", s.appleMusicStorefront);
  w.field("appleMusicUseWebAPI", s.appleMusicUseWebAPI);
  w.field("deezerAppID", s.deezerAppID);
  w.field("enabled", s.enabled);
  w.optionalField("lastReadAt", s.lastReadAt);
  w.optionalField("lastSyncedAt", s.lastSyncedAt);
  w.field("qobuzAppID", s.qobuzAppID);
  w.field("spotifyClientID", s.spotifyClientID);
  w.field("syncMode", s.syncMode);
  w.field("tidalClientID", s.tidalClientID);
  w.field("youtubeAuthMode", s.youtubeAuthMode);
  w.field("youtubeClientID", s.youtubeClientID);
  w.endObject();
}

// Keys are read in field order, so that of several unreadable keys the first one is reported.
PlatformSettings JsonCodec<PlatformSettings>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  // Fallbacks come from a default-constructed object, so the default values are defined in one
  // place.
  const PlatformSettings defaults;
  PlatformSettings s;
  s.enabled = r.valueOr<bool>("enabled", defaults.enabled);
  s.syncMode = r.valueOr<PlatformSyncMode>("syncMode", defaults.syncMode);
  s.accountID = r.optionalValue<std::string>("accountID");
  s.accountName = r.optionalValue<std::string>("accountName");
  // Has to follow the read above, because it works on the stored name in place.
  StoredTextBound::apply(s.accountName);
  s.lastSyncedAt = r.optionalValue<Date>("lastSyncedAt");
  s.lastReadAt = r.optionalValue<Date>("lastReadAt");
  s.spotifyClientID = r.valueOr<std::string>("spotifyClientID", {});
  s.youtubeClientID = r.valueOr<std::string>("youtubeClientID", {});
  s.legacyYouTubeClientSecret = r.optionalValue<std::string>("youtubeClientSecret");
  // An empty secret becomes absent, so a present value is known to hold text.
  if (s.legacyYouTubeClientSecret && s.legacyYouTubeClientSecret->empty())
    s.legacyYouTubeClientSecret.reset();
  s.youtubeAuthMode = r.valueOr<YouTubeAuthMode>("youtubeAuthMode", defaults.youtubeAuthMode);
  s.appleMusicUseWebAPI = r.valueOr<bool>("appleMusicUseWebAPI", defaults.appleMusicUseWebAPI);
  s.appleMusicStorefront = r.valueOr<std::string>("appleMusicStorefront", defaults.appleMusicStorefront);
  s.tidalClientID = r.valueOr<std::string>("tidalClientID", {});
  s.qobuzAppID = r.valueOr<std::string>("qobuzAppID", {});
  s.deezerAppID = r.valueOr<std::string>("deezerAppID", {});
  return s;
}

}  // namespace mervane
