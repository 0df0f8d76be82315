#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/sha256.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"
#include "core/model/vault.h"

namespace mervane {

namespace fs = std::filesystem;

namespace {

bool isSafeName(std::string_view name) {
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Writes a record's JSON to the file atomically, returning the digest and size of the bytes written.
template <class T>
std::pair<std::string, std::int64_t> writeRecord(const T& record, const fs::path& path) {
  AtomicFileWriter file(path);
  Sha256 digest;
  std::int64_t size = 0;
  JsonWriter writer(false, [&](std::string_view chunk) {
    digest.update(chunk);
    size += static_cast<std::int64_t>(chunk.size());
    file.write(chunk);
  });
  writer.value(record);
  writer.finish();
  file.commit();
  return {digest.hexDigest(), size};
}

// The SHA-256 of the file's bytes, taken in pieces as they are read: the file is never held whole. Reads
// and refuses what readFile would. Throws std::system_error.
std::string digestOfFile(const fs::path& path, const ReadLimits& limits) {
  Sha256 digest;
  readFileInPieces(path, limits, [&digest](std::string_view piece) { digest.update(piece); });
  return digest.hexDigest();
}

// Creates a new backup folder under an identifier of its own; an existing folder is never reused.
std::pair<std::string, fs::path> createBackupFolder(const fs::path& backups) {
  createFolders(backups);
  for (int attempt = 0;; ++attempt) {
    const std::string id = fileNameStamp(now()) + "-" + lowercased(randomUUID().substr(0, 8));
    const fs::path folder = backups / id;
    if (::mkdir(folder.c_str(), 0700) == 0) return {id, folder};
    if (errno != EEXIST || attempt >= 16) throwFileError("Creating the folder", folder);
  }
}

// True for an identifier as createBackupFolder makes them: a file-name stamp, "-" and eight lower-case
// hexadecimal digits.
bool isBackupFolderName(std::string_view name) {
  constexpr std::string_view kForm = "0000-00-00T00-00-00Z-ffffffff";
  if (name.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const char c = name[i];
    const bool fits = kForm[i] == '0'   ? c >= '0' && c <= '9'
                      : kForm[i] == 'f' ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                                        : c == kForm[i];
    if (!fits) return false;
  }
  return true;
}

// True for the name of a file that createBackup writes before the manifest.
bool isBackupItemName(std::string_view name) {
  if (name == "working-library.json") return true;
  return std::any_of(kAllMusicPlatforms.begin(), kAllMusicPlatforms.end(), [name](MusicPlatform platform) {
    return name == "platform-" + std::string(rawValue(platform)) + ".json";
  });
}

// The names in the folder other than "." and ".."; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> folderEntries(const fs::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

bool isRegularFile(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The item a loader decodes: its file read, and the bytes read checked against the manifest.
struct KeptItem {
  fs::path path;
  std::string failure;    // what the item's checksum failure says
  FileIdentity identity;  // the file's, taken before its bytes were hashed
  std::optional<std::string> text;
};

struct VerifiedBackup {
  BackupManifest manifest;
  std::optional<KeptItem> kept;  // the first item that the caller asked for
};

}  // namespace

BackupManifest Vault::createBackup(const PlatformMap<PlatformSnapshot>& snapshots,
                                   const std::optional<MusicLibrary>& workingLibrary,
                                   std::optional<MusicPlatform> masterPlatform,
                                   const std::string& reason) const {
  const bool withLibrary = workingLibrary && !workingLibrary->isEmpty();
  if (snapshots.empty() && !withLibrary) throw MervaneError("No music libraries were found to back up.");
  const auto [id, folder] = createBackupFolder(backupsURL());
  try {
    BackupManifest manifest;
    manifest.id = id;
    manifest.reason = reason;
    manifest.masterPlatform = masterPlatform;
    auto check = [](const fs::path& path, const std::string& digest, const std::string& failure) {
      if (digestOfFile(path, ownFile(kMaxLibraryFileBytes)) != digest) throw MervaneError(failure);
    };
    if (withLibrary) {
      const fs::path path = folder / "working-library.json";
      const auto [digest, size] = writeRecord(*workingLibrary, path);
      check(path, digest, "Backup verification failed for working library.");
      const auto& tracks = workingLibrary->tracks;
      manifest.items.push_back(BackupItem{
          std::nullopt, "Mervane Working Library", std::nullopt, "working-library.json", digest, size,
          std::count_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.inLibrary; }),
          static_cast<std::int64_t>(workingLibrary->playlists.size()),
          std::count_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.isFavorite; })});
    }
    for (const MusicPlatform platform : kAllMusicPlatforms) {
      const auto snapshot = snapshots.find(platform);
      if (snapshot == snapshots.end()) continue;
      const std::string name = "platform-" + std::string(rawValue(platform)) + ".json";
      const auto [digest, size] = writeRecord(snapshot->second, folder / name);
      check(folder / name, digest,
            "Backup verification failed for " + std::string(displayName(platform)) + ".");
      const std::string& account = snapshot->second.accountID;
      manifest.items.push_back(BackupItem{
          platform, std::string(displayName(platform)),
          account.empty() ? std::nullopt : std::optional<std::string>(account), name, digest, size,
          snapshot->second.libraryTrackCount(), static_cast<std::int64_t>(snapshot->second.playlists.size()),
          snapshot->second.favoriteCount()});
    }
    manifest.createdAt = now();
    write(JSON::encode(manifest, true), folder / "manifest.json");
    return manifest;
  } catch (const std::exception& cause) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw MervaneError("The backup did not complete. Nothing was changed. " + std::string(cause.what()));
  }
}

namespace {

// Reads the item's file and checks the digest of what was read, the file's identity taken first.
KeptItem keepItem(const fs::path& path, const BackupItem& item, const std::string& failure,
                  const ReadLimits& limits) {
  KeptItem kept{.path = path, .failure = failure, .identity = {}, .text = std::nullopt};
  try {
    const std::optional<FileIdentity> identity = fileIdentityAt(path);
    if (!identity) throw MervaneError(failure);
    kept.identity = *identity;
    kept.text = readFile(path, limits);
  } catch (const std::exception&) {
    throw MervaneError(failure);
  }
  if (sha256Hex(*kept.text) != item.sha256) throw MervaneError(failure);
  return kept;
}

// Decodes the kept item from the bytes whose digest was checked. The file must still have the identity it
// had before the hash once the record is decoded: a file changed meanwhile fails its checksum, as the
// record may no longer be what the file holds. A decode error of checked bytes is passed on.
template <class T>
T decodeKept(KeptItem& kept) {
  std::optional<T> record;
  std::exception_ptr decodeFailure;
  try {
    record = JSON::decode<T>(*kept.text);
  } catch (const JsonDecodeError&) {
    decodeFailure = std::current_exception();
  }
  kept.text.reset();
  if (fileIdentityAt(kept.path) != kept.identity) throw MervaneError(kept.failure);
  if (decodeFailure) std::rethrow_exception(decodeFailure);
  return std::move(*record);
}

// Checks the backup, reading its manifest and its items within their limits. Each item's file is read in
// chunks through its digest, except the first one that `keep` selects, which is read and kept so that a
// loader decodes the very bytes whose digest was checked (decodeKept).
VerifiedBackup verify(const fs::path& backups, const std::string& id, const std::set<MusicPlatform>& required,
                      const ReadLimits& manifestLimits, const ReadLimits& itemLimits,
                      const std::function<bool(const BackupItem&)>& keep = {}) {
  if (!isSafeName(id)) throw MervaneError("Invalid backup identifier.");
  const fs::path folder = backups / id;
  const std::string damaged = "Backup " + id + " has a missing or damaged manifest.";
  VerifiedBackup verified;
  try {
    verified.manifest = JSON::decode<BackupManifest>(readFile(folder / "manifest.json", manifestLimits));
  } catch (const std::exception&) {
    throw MervaneError(damaged);
  }
  // A manifest that names another backup came with a copied or renamed folder: it says nothing of this
  // folder's files.
  const std::vector<BackupItem>& items = verified.manifest.items;
  if (items.empty() || verified.manifest.id != id) throw MervaneError(damaged);
  // A backup holds one working library and one library per service, each in a file of its own. A manifest
  // that names more files, or one file twice, was not written by a backup, and is refused before a file is
  // read: naming a large file over and over would have it read and hashed as often.
  if (items.size() > kAllMusicPlatforms.size() + 1) throw MervaneError(damaged);
  std::set<std::string_view> paths;
  for (const BackupItem& item : items) {
    if (!paths.insert(item.relativePath).second) throw MervaneError(damaged);
  }
  const std::vector<MusicPlatform> platforms = verified.manifest.platforms();
  for (const MusicPlatform platform : required) {
    if (std::find(platforms.begin(), platforms.end(), platform) == platforms.end()) {
      throw MervaneError("Backup " + id + " does not include a snapshot for " +
                         std::string(displayName(platform)) + ".");
    }
  }
  for (const BackupItem& item : items) {
    const std::string failure = "Backup " + id + " failed checksum verification for " + item.label + ".";
    if (!isSafeName(item.relativePath)) throw MervaneError(failure);
    const fs::path path = folder / item.relativePath;
    if (keep && !verified.kept && keep(item)) {
      verified.kept = keepItem(path, item, failure, itemLimits);
      continue;
    }
    std::string digest;
    try {
      digest = digestOfFile(path, itemLimits);
    } catch (const std::exception&) {
      throw MervaneError(failure);
    }
    if (digest != item.sha256) throw MervaneError(failure);
  }
  return verified;
}

}  // namespace

BackupManifest Vault::verifyBackup(const std::string& backupID,
                                   const std::set<MusicPlatform>& requiringPlatforms) const {
  return verify(backupsURL(), backupID, requiringPlatforms, ownFile(kMaxManifestBytes),
                ownFile(kMaxLibraryFileBytes))
      .manifest;
}

std::vector<BackupManifest> Vault::listBackups() const {
  std::vector<BackupManifest> manifests;
  for (const std::string& entry : folderEntries(backupsURL()).value_or(std::vector<std::string>{})) {
    try {
      BackupManifest manifest = JSON::decode<BackupManifest>(
          readFile(backupsURL() / entry / "manifest.json", ownFile(kMaxManifestBytes)));
      // A folder copied or renamed keeps the manifest of the backup it came from; listed under that id, its
      // row would verify and restore the other folder.
      if (manifest.id == entry) manifests.push_back(std::move(manifest));
    } catch (const std::exception&) {
      // Folders without a readable manifest are not backups.
    }
  }
  std::stable_sort(manifests.begin(), manifests.end(), [](const BackupManifest& a, const BackupManifest& b) {
    return a.createdAt > b.createdAt;
  });
  return manifests;
}

void Vault::removeUnfinishedBackups() const {
  for (const std::string& name : folderEntries(backupsURL()).value_or(std::vector<std::string>{})) {
    const fs::path folder = backupsURL() / name;
    struct stat info {};
    if (!isBackupFolderName(name) || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    removeTemporaryFiles(folder);
    // The manifest is written last, so a folder without one is a backup that never completed. Anything
    // in it that a backup does not write means it is not ours to remove.
    if (::lstat((folder / "manifest.json").c_str(), &info) == 0 || errno != ENOENT) continue;
    const std::optional<std::vector<std::string>> files = folderEntries(folder);
    if (!files || !std::all_of(files->begin(), files->end(), [&folder](const std::string& file) {
          return isBackupItemName(file) && isRegularFile(folder / file);
        })) {
      continue;
    }
    for (const std::string& file : *files)
      ::unlink((folder / file).c_str());
    ::rmdir(folder.c_str());
  }
}

PlatformSnapshot Vault::loadBackupSnapshot(const std::string& backupID, MusicPlatform platform) const {
  VerifiedBackup verified =
      verify(backupsURL(), backupID, {platform}, ownFile(kMaxManifestBytes), ownFile(kMaxLibraryFileBytes),
             [platform](const BackupItem& item) { return item.platform == platform; });
  return decodeKept<PlatformSnapshot>(*verified.kept);
}

MusicLibrary Vault::loadBackupWorkingLibrary(const std::string& backupID) const {
  VerifiedBackup verified =
      verify(backupsURL(), backupID, {}, ownFile(kMaxManifestBytes), ownFile(kMaxLibraryFileBytes),
             [](const BackupItem& item) { return !item.platform.has_value(); });
  if (!verified.kept) {
    throw MervaneError("Backup " + backupID + " does not contain a working library snapshot.");
  }
  // It becomes the working library, whose texts are all within the bound.
  const StoredTextBound bound;
  return decodeKept<MusicLibrary>(*verified.kept).validated();
}

}  // namespace mervane
