#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/music_platform.h"

namespace mervane {

// One file of a backup with its digest and counts. Its identity is `relativePath`.
struct BackupItem {
  std::optional<MusicPlatform> platform;  // absent for the working library
  std::string label;
  std::optional<std::string> accountID;
  std::string relativePath;
  std::string sha256;  // 64 lower-case hexadecimal digits of the file's bytes
  std::int64_t bytes = 0;
  std::int64_t trackCount = 0;
  std::int64_t playlistCount = 0;
  std::int64_t favoriteCount = 0;

  friend bool operator==(const BackupItem&, const BackupItem&) = default;
};

// The manifest of one backup; `id` is also the backup folder's name.
struct BackupManifest {
  std::string id;
  Date createdAt{};
  std::string reason;
  std::optional<MusicPlatform> masterPlatform;
  std::vector<BackupItem> items;  // in the order the files were written

  // The platforms of the items that have one, in item order.
  std::vector<MusicPlatform> platforms() const;
  std::int64_t totalBytes() const;

  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
};

MERVANE_JSON_CODEC(BackupItem);
MERVANE_JSON_CODEC(BackupManifest);

}  // namespace mervane
