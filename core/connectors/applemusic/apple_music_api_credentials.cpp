/*
 * Builds, checks and stores the token pair: the two-argument constructor trims its input, while
 * the codec writes and reads the fields untouched.
 */
#include "core/connectors/applemusic/apple_music_api_credentials.h"

#include <string>

#include "core/model/json.h"
#include "core/model/unicode_text.h"

namespace mervane {

AppleMusicAPICredentials::AppleMusicAPICredentials(std::string_view developerToken,
                                                   std::string_view musicUserToken)
    : developerToken(trimmingWhitespaceAndNewlines(developerToken)),
      musicUserToken(trimmingWhitespaceAndNewlines(musicUserToken)) {}

// Tests emptiness alone, so a token of blanks counts as missing only once the trimming constructor
// has emptied it.
bool AppleMusicAPICredentials::isComplete() const {
  return !developerToken.empty() && !musicUserToken.empty();
}

void JsonCodec<AppleMusicAPICredentials>::encode(JsonWriter& w, const AppleMusicAPICredentials& credentials) {
  w.beginObject();
  w.field("developerToken", credentials.developerToken);
  w.field("musicUserToken", credentials.musicUserToken);
  w.endObject();
}

AppleMusicAPICredentials JsonCodec<AppleMusicAPICredentials>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  // Starts from the default constructor because the other one would trim; both keys are required,
  // so half a pair fails to decode.
  AppleMusicAPICredentials credentials;
  credentials.developerToken = r.required<VerbatimText>("developerToken").text;
  credentials.musicUserToken = r.required<VerbatimText>("musicUserToken").text;
  return credentials;
}

}  // namespace mervane
