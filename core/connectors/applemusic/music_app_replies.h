#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/connectors/applemusic/apple_music_duplicate_removal.h"
#include "core/model/date.h"
#include "core/model/platform_snapshot.h"

// How AppleMusicConnector reads what its Music app scripts print (already trimmed of white space and line
// breaks). JSON replies are read tolerantly: a member of another kind than expected takes its default.

namespace mervane {

// A base-10 integer: an optional "+" or "-", then digits only, within 64 bits; otherwise nothing.
std::optional<std::int64_t> parseMusicAppInteger(std::string_view text);

// The snapshot that the library-reading script printed: a JSON object with "libPID" (the library
// playlist's persistent id; "local" when it is not a text), "tracks" and "playlists". A list that is not an
// array of objects counts as empty, a track without a text "nativeID" or a playlist without text
// "nativeID" and "name" is passed over, the first track of a repeated id wins, and a track field of another
// kind takes its default. Texts are brought to composed form. `readAt` stamps the snapshot and its
// playlists. Throws MervaneError "Could not parse Music.app library output." when the output is not a JSON
// object.
PlatformSnapshot parseMusicAppLibraryOutput(std::string_view output, Date readAt);

// The report that the duplicate-removal script printed: counts that are not integers read as 0, lists
// that are not arrays of texts as empty. Throws MervaneError "Unexpected response from Music.app while
// removing duplicates." when the reply is not a JSON object.
AppleMusicDuplicateRemovalReport parseMusicAppDuplicateRemovalReply(std::string_view reply);

}  // namespace mervane
