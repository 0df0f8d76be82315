/*
 * Sums and lists what a backup's items hold, and converts items and manifests to and from JSON
 * objects. Each encode writes its keys in alphabetical order, and the matching decode reads the
 * same keys by name into a default-built value. A key added or renamed on one side needs the same
 * change on the other, or a written manifest no longer reads back.
 */
#include "core/model/backup_manifest.h"

#include "core/model/json.h"

namespace mervane {

std::vector<MusicPlatform> BackupManifest::platforms() const {
  std::vector<MusicPlatform> out;
  // Items without a platform are skipped, so the result can be shorter than `items`. Repeats stay:
  // two items of one platform list it twice.
  for (const BackupItem& item : items) {
    if (item.platform) out.push_back(*item.platform);
  }
  return out;
}

std::int64_t BackupManifest::totalBytes() const {
  // A manifest without items totals 0.
  std::int64_t total = 0;
  for (const BackupItem& item : items)
    total += item.bytes;
  return total;
}

void JsonCodec<BackupItem>::encode(JsonWriter& w, const BackupItem& item) {
  w.beginObject();
  // Written with optionalField here and read with optionalValue in decode; the two calls have to
  // stay paired, as for "platform".
  w.optionalField("accountID", item.accountID);
  w.field("bytes", item.bytes);
  w.field("favoriteCount", item.favoriteCount);
  w.field("label", item.label);
  w.optionalField("platform", item.platform);
  w.field("playlistCount", item.playlistCount);
  w.field("relativePath", item.relativePath);
  w.field("sha256", item.sha256);
  w.field("trackCount", item.trackCount);
  w.endObject();
}

BackupItem JsonCodec<BackupItem>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  BackupItem item;
  item.accountID = r.optionalValue<std::string>("accountID");
  item.bytes = r.required<std::int64_t>("bytes");
  item.favoriteCount = r.required<std::int64_t>("favoriteCount");
  item.label = r.required<std::string>("label");
  item.platform = r.optionalValue<MusicPlatform>("platform");
  item.playlistCount = r.required<std::int64_t>("playlistCount");
  item.relativePath = r.required<std::string>("relativePath");
  item.sha256 = r.required<std::string>("sha256");
  item.trackCount = r.required<std::int64_t>("trackCount");
  return item;
}

void JsonCodec<BackupManifest>::encode(JsonWriter& w, const BackupManifest& m) {
  w.beginObject();
  w.field("createdAt", m.createdAt);
  w.field("id", m.id);
  w.field("items", m.items);
  w.optionalField("masterPlatform", m.masterPlatform);
  w.field("reason", m.reason);
  w.endObject();
}

BackupManifest JsonCodec<BackupManifest>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  BackupManifest m;
  m.createdAt = r.required<Date>("createdAt");
  m.id = r.required<std::string>("id");
  m.items = r.required<std::vector<BackupItem>>("items");
  m.masterPlatform = r.optionalValue<MusicPlatform>("masterPlatform");
  m.reason = r.required<std::string>("reason");
  return m;
}

}  // namespace mervane
