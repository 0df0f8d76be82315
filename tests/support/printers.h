/*
 * Writes sync records to a stream as text in braces, so that a failed comparison shows field
 * values. A conflict prints its own fields and then hands each of its options to the option
 * printer. Optional fields without a value show as a dash or "none", which keeps them apart from
 * false and from an empty list.
 */
#pragma once

// Readable failure output for records that tests compare often. The printers live in the records'
// namespace, where GoogleTest finds them.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/connectors/keychain_backend.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/engine/merge_outcome.h"
#include "core/engine/sync_plan.h"
#include "core/model/change.h"

namespace mervane {

inline void PrintTo(const Change& change, std::ostream* out) {
  *out << "{" << change.id << ", " << rawValue(change.kind) << ", \"" << change.title << "\", \""
       << change.detail << "\"}";
}

// An unset favourite value prints "-" and a set one "true" or "false", so an option that says
// nothing of favourites differs from one that clears the mark. The string_view cast gives both
// branches of the platform choice a common type.
inline void PrintTo(const ConflictOption& option, std::ostream* out) {
  *out << "{" << option.id << ", \"" << option.sourceLabel << "\", "
       << (option.platform ? rawValue(*option.platform) : std::string_view("-")) << ", \"" << option.summary
       << "\", deletion " << option.isDeletion << ", favourite "
       << (option.favoriteValue ? (*option.favoriteValue ? "true" : "false") : "-") << ", tracks ";
  // No track list prints "-" and an empty one "[]"; the ids t1 and t2 print as "[t1 t2 ]".
  if (option.playlistTrackIDs) {
    *out << "[";
    for (const std::string& id : *option.playlistTrackIDs)
      *out << id << " ";
    *out << "]";
  } else {
    *out << "-";
  }
  *out << "}";
}

inline void PrintTo(const MergeConflict& conflict, std::ostream* out) {
  *out << "{" << conflict.id << ", track " << conflict.trackID.value_or("-") << ", playlist "
       << conflict.playlistID.value_or("-") << ", \"" << conflict.title << "\", \"" << conflict.reason
       << "\", [";
  for (const ConflictOption& option : conflict.options) {
    PrintTo(option, out);
    *out << " ";
  }
  *out << "]}";
}

inline void PrintTo(const PlaylistSyncOp& op, std::ostream* out) {
  // Tests the optional before reading it, so unset prints "-" and is not mistaken for false.
  auto flag = [](const std::optional<bool>& value) { return value ? (*value ? "true" : "false") : "-"; };
  *out << "{" << rawValue(op.action) << " id=" << op.id << " playlistID=" << op.playlistID << " name=\""
       << op.name << "\" summary=\"" << op.summary << "\" public=" << flag(op.isPublic)
       << " collaborative=" << flag(op.isCollaborative) << " artwork=" << op.artworkURL.value_or("-")
       << " existing=" << op.existingNativeID.value_or("-") << " tracks=[";
  // The ids keep their order, so operations that differ only in track order print differently.
  for (const std::string& id : op.trackIDs)
    *out << id << " ";
  *out << "]}";
}

inline void PrintTo(const KeychainResult& result, std::ostream* out) {
  *out << "{status " << result.status << ", \"" << result.message << "\"}";
}

// A token bundle shows its expiry, type and scope, but of its tokens only their length.
inline void PrintTo(const OAuthTokenBundle& bundle, std::ostream* out) {
  *out << "{access token <masked, " << bundle.accessToken.size() << " bytes>, refresh token ";
  // An absent refresh token prints "none", while one that is present but empty prints as masked
  // with 0 bytes.
  if (bundle.refreshToken) {
    *out << "<masked, " << bundle.refreshToken->size() << " bytes>";
  } else {
    *out << "none";
  }
  *out << ", expires " << formatISO8601(bundle.expiresAt).value_or("(out of range)") << ", type "
       << bundle.tokenType << ", scope " << bundle.scope.value_or("none") << "}";
}

}  // namespace mervane
