#include "core/engine/imported_playlist_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/engine/canonical_key_bucket.h"
#include "core/engine/match_scoring.h"
#include "core/engine/playlist_file_readers.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/library_index.h"
#include "core/model/mervane_error.h"
#include "core/model/text_bounds.h"
#include "core/model/text_hash.h"
#include "core/model/track_value_ranges.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"

namespace mervane {

std::int64_t ImportedPlaylistPreview::matchedCount() const {
  return std::count_if(items.begin(), items.end(),
                       [](const ImportedTrackPreview& item) { return item.matchedTrackID.has_value(); });
}

std::int64_t ImportedPlaylistPreview::newTrackCount() const {
  return static_cast<std::int64_t>(items.size()) - matchedCount();
}

namespace PlaylistTransfer {

namespace {

// What a reader takes from a file, before matching.
struct FileContent {
  PlaylistTransferFormat format{};
  std::string name{};
  std::string summary{};
  std::optional<bool> isPublic{};
  std::optional<bool> isCollaborative{};
  std::optional<std::string> artworkURL{};
  std::vector<PortableTrackEntry> entries{};
};

struct FileName {
  std::string extension;  // lower case; empty without a dot
  std::string baseName;   // "Imported Playlist" when the name is only an extension
};

FileName splitFileName(std::string_view filename) {
  while (!filename.empty() && filename.back() == '/')
    filename.remove_suffix(1);
  if (const std::size_t slash = filename.rfind('/'); slash != std::string_view::npos) {
    filename.remove_prefix(slash + 1);
  }
  FileName parts;
  std::string_view base = filename;
  if (const std::size_t dot = filename.rfind('.'); dot != std::string_view::npos) {
    parts.extension = lowercased(filename.substr(dot + 1));
    base = filename.substr(0, dot);
  }
  parts.baseName = base.empty() ? "Imported Playlist" : std::string(base);
  return parts;
}

MervaneError tooManySongs(std::string_view filename) {
  return MervaneError("The file " + std::string(filename) + " lists more than 250,000 songs and cannot be " +
                      "imported as a playlist.");
}

MervaneError tooLarge(std::string_view filename) {
  return MervaneError("The file " + std::string(filename) + " is larger than 64 MB and cannot be " +
                      "imported as a playlist.");
}

FileContent readLibrary(MusicLibrary library, const std::string& baseName) {
  FileContent content{.format = PlaylistTransferFormat::json, .name = baseName};
  if (library.playlists.empty()) {
    content.entries.reserve(std::min(library.tracks.size(), kMaximumImportEntries + 1));
    for (const Track& track : library.tracks) {
      if (content.entries.size() > kMaximumImportEntries) break;
      content.entries.push_back(PortableTrackEntry::fromTrack(track));
    }
    return content;
  }
  Playlist first = std::move(library.playlists.front());
  content.name = first.displayName();
  content.summary = std::move(first.summary);
  content.isPublic = first.isPublic;
  content.isCollaborative = first.isCollaborative;
  content.artworkURL = std::move(first.artworkURL);
  const LibraryIndex index(std::move(library));
  for (const std::string& id : first.trackIDs) {
    if (content.entries.size() > kMaximumImportEntries) break;
    if (const Track* track = index.track(id))
      content.entries.push_back(PortableTrackEntry::fromTrack(*track));
  }
  return content;
}

// A playlist bundle, or else a whole library, whose first playlist (or, without playlists, all of whose
// songs) is imported.
FileContent readJSON(std::string_view data, const std::string& baseName) {
  JsonValue document;
  try {
    document = JSON::parse(data, "playlist file");
  } catch (const JsonDecodeError&) {
    throw MervaneError("Could not parse JSON playlist file.");
  }
  try {
    PortablePlaylistBundle bundle = JsonCodec<PortablePlaylistBundle>::decode(document);
    return FileContent{.format = PlaylistTransferFormat::json,
                       .name = bundle.name.empty() ? baseName : std::move(bundle.name),
                       .summary = std::move(bundle.summary),
                       .isPublic = bundle.isPublic,
                       .isCollaborative = bundle.isCollaborative,
                       .artworkURL = std::move(bundle.artworkURL),
                       .entries = std::move(bundle.tracks)};
  } catch (const JsonDecodeError&) {
  }
  try {
    MusicLibrary library = JsonCodec<MusicLibrary>::decode(document);
    return readLibrary(std::move(library), baseName);
  } catch (const JsonDecodeError&) {
    throw MervaneError("Could not parse JSON playlist file.");
  }
}

FileContent readFile(std::string_view data, const std::string& filename, const ImportStop& stop) {
  const FileName name = splitFileName(filename);
  std::string decoded;
  const std::string_view fileText = playlistFileText(data, decoded, filename, stop);
  if (name.extension == "json" || fileText.starts_with('{')) {
    stop.check(ImportStep::scanning);
    return readJSON(fileText, name.baseName);
  }
  std::string text =
      toNFC(fileText, ImportStop::kImportStopBytes, [&] { stop.check(ImportStep::normalising); });
  decoded = std::string();  // read from `text` on, and as large as the file
  if (name.extension == "m3u" || name.extension == "m3u8") {
    M3UPlaylist playlist = parseM3U8(text, name.baseName, kMaximumImportEntries + 1, stop);
    return FileContent{.format = PlaylistTransferFormat::m3u8,
                       .name = std::move(playlist.name),
                       .summary = std::move(playlist.summary),
                       .entries = std::move(playlist.entries)};
  }
  return FileContent{.format = PlaylistTransferFormat::csv,
                     .name = name.baseName,
                     .entries = parseCSV(text, kMaximumImportEntries + 1, stop)};
}

void removeNulCharacters(std::string& text) {
  std::erase(text, '\0');
}

void removeNulCharacters(std::optional<std::string>& text) {
  if (text) removeNulCharacters(*text);
}

void removeByteOrderMarks(std::string& text, const ImportStop& stop) {
  if (text.find(kByteOrderMark) != std::string::npos) {
    text = composedCheckingStop(withoutByteOrderMarks(text), stop, ImportStep::keeping);
  }
}

void removeByteOrderMarks(std::optional<std::string>& text, const ImportStop& stop) {
  if (text) removeByteOrderMarks(*text, stop);
}

// What a file holds, as a song may keep it: a JSON text can spell out NUL characters, which no stored text
// keeps, nor the byte-order marks that only keep a text from matching; a length or year out of range reads
// as none, and a text longer than kMostTextCharacters is cut (counted in `shortenedTexts`).
FileContent withValuesKept(FileContent content, std::int64_t& shortenedTexts, const ImportStop& stop) {
  const auto keep = [&shortenedTexts, &stop](auto& text) {
    removeNulCharacters(text);
    removeByteOrderMarks(text, stop);
    if (boundText(text)) ++shortenedTexts;
  };
  keep(content.name);
  keep(content.summary);
  keep(content.artworkURL);
  for (PortableTrackEntry& entry : content.entries) {
    stop.check(ImportStep::keeping);
    for (std::string* text : {&entry.title, &entry.artist, &entry.album, &entry.genre})
      keep(*text);
    keep(entry.isrc);
    keep(entry.uri);
    entry.durationMs = durationInRange(entry.durationMs);
    entry.year = yearInRange(entry.year);
  }
  return content;
}

// The platform a probe is graded for.
constexpr MusicPlatform kProbePlatform = MusicPlatform::appleMusic;

// The working library's lookup table, with the songs of each large canonical-key bucket that carry no
// ISRC filed apart on first use: an entry with an ISRC that no library song holds can match only those.
class ExistingTracks {
 public:
  explicit ExistingTracks(const MusicLibrary& library) : table_(library) {}

  const TrackMatcher::LookupTable& table() const { return table_; }

  const CanonicalKeyBucket& withoutISRC(const std::string& key, const CanonicalKeyBucket& bucket) {
    auto found = withoutISRC_.find(key);
    if (found == withoutISRC_.end()) {
      found = withoutISRC_
                  .emplace(key, bucket.filtered([&](const std::string& id) {
                    const auto track = table_.tracksByID.find(id);
                    return track != table_.tracksByID.end() &&
                           (!track->second.isrc || track->second.isrc->empty());
                  }))
                  .first;
    }
    return found->second;
  }

 private:
  const TrackMatcher::LookupTable table_;
  TextMap<CanonicalKeyBucket> withoutISRC_;
};

// The library song an entry's probe stands for: the first holder of its ISRC, or else the first song of
// its canonical key that the matcher grades above unmatched.
std::optional<std::string> findExistingTrack(const PlatformTrackSnapshot& probe, ExistingTracks& existing,
                                             const TrackMatcher& matcher) {
  const TrackMatcher::LookupTable& table = existing.table();
  const bool hasISRC = probe.isrc && !probe.isrc->empty();
  if (hasISRC) {
    const auto bucket = table.byISRC.find(uppercased(*probe.isrc));
    if (bucket != table.byISRC.end() && !bucket->second.empty()) return bucket->second.front();
  }
  const std::string key = TrackMatcher::canonicalKey(probe.title, probe.artist);
  const auto bucket = table.byCanonicalKey.find(key);
  if (bucket == table.byCanonicalKey.end()) return std::nullopt;
  // Every song's current ISRC and native ids are indexed, so no song of the bucket shares the probe's
  // ISRC, and unless one holds the probe's native id, every pair is graded on its texts and lengths.
  const auto nativeIDs = table.byNativeID.find(kProbePlatform);
  const bool nativeIDHeld = nativeIDs != table.byNativeID.end() && nativeIDs->second.contains(probe.nativeID);
  // A pair without a title, or without an artist (which scores too low on the artist for any grade), grades
  // unmatched on its texts; the probe shares its normalised title and artist with the whole bucket.
  if (!nativeIDHeld && (TrackMatcher::normalizeTitle(probe.title).empty() ||
                        TrackMatcher::normalizeArtist(probe.artist).empty())) {
    return std::nullopt;
  }
  // A probe with an ISRC grades unmatched against every song with another one, so only the songs without
  // an ISRC are walked (in their bucket order, screened alike), which keeps many songs of one title that
  // differ in ISRC from being graded one by one.
  const CanonicalKeyBucket& walked =
      hasISRC && !nativeIDHeld && bucket->second.size() >= CanonicalKeyBucket::kScreenedSize
          ? existing.withoutISRC(key, bucket->second)
          : bucket->second;
  // Pruned grading: a pair it reports as unmatched would grade unmatched in full too, and the texts of
  // either side are prepared only when a pair gets that far.
  std::optional<PreparedSong> probeSong;
  auto probePrepared = [&]() -> const PreparedSong& {
    if (!probeSong) probeSong = prepareSong(probe.title, probe.artist, probe.album);
    return *probeSong;
  };
  // Unless a song holds the probe's native id, a pair whose lengths lie beyond every duration limit grades
  // unmatched, and the songs the bucket screens out by length cannot be the first to match. When one does
  // hold it, the probe is screened as if its length were unknown, which walks the whole bucket.
  std::optional<std::string> chosen;
  walked.forEachNear(
      nativeIDHeld ? 0 : probe.durationMs, widestDurationLimit(matcher.durationToleranceMs),
      [&](const std::string& id) {
        const auto track = table.tracksByID.find(id);
        if (track == table.tracksByID.end()) return true;
        std::optional<PreparedSong> trackSong;
        auto trackPrepared = [&]() -> const PreparedSong& {
          return *(trackSong = prepareSong(track->second.title, track->second.artist, track->second.album));
        };
        if (gradePair(matcher.durationToleranceMs, track->second, trackPrepared, probe, kProbePlatform,
                      probePrepared, true)
                .confidence == MatchConfidence::unmatched) {
          return true;
        }
        chosen = id;
        return false;
      });
  return chosen;
}

ImportedTrackPreview matched(PortableTrackEntry entry, ExistingTracks& existing,
                             const TrackMatcher& matcher) {
  const PlatformTrackSnapshot probe = PlatformTrackSnapshot::normalized({
      .nativeID = "import-" + uppercased(randomUUID()).substr(0, 8),
      .uri = entry.uri,
      .title = entry.title,
      .artist = entry.artist,
      .album = entry.album,
      .durationMs = entry.durationMs,
      .year = entry.year,
      .genre = entry.genre,
      .isrc = entry.isrc,
      .inLibrary = true,
  });
  const TrackMatcher::LookupTable& table = existing.table();
  if (const auto id = findExistingTrack(probe, existing, matcher)) {
    if (const auto track = table.tracksByID.find(*id); track != table.tracksByID.end()) {
      return ImportedTrackPreview{
          .entry = std::move(entry),
          .matchedTrackID = *id,
          .matchedLabel = track->second.displayArtist() + " \u2013 " + track->second.displayTitle(),
      };
    }
  }
  return ImportedTrackPreview{.entry = std::move(entry)};
}

}  // namespace

std::string readImportFile(const std::filesystem::path& path, const ImportStop& stop) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) throwFileError("Reading", path);
  struct Closing {
    int descriptor;
    ~Closing() { ::close(descriptor); }
  } const closing{descriptor};

  struct stat info {};
  if (::fstat(descriptor, &info) != 0) throwFileError("Reading", path);
  const std::string name = toNFC(path.filename().string());
  if (!S_ISREG(info.st_mode)) {
    throw MervaneError("The file " + name + " is not a regular file and cannot be imported as a playlist.");
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaximumImportBytes) throw tooLarge(name);

  // One byte more than the limit is enough to tell that a file grew past it.
  const std::size_t bound = kMaximumImportBytes + 1;
  std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, bound), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() == bound) break;
      bytes.resize(std::min(bound, bytes.size() * 2));
    }
    stop.check(ImportStep::reading);
    const std::size_t wanted = std::min(bytes.size() - filled, ImportStop::kImportStopBytes);
    const ssize_t got = ::read(descriptor, bytes.data() + filled, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwFileError("Reading", path);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

ImportedPlaylistPreview parseImport(std::string_view data, std::string_view filename,
                                    const MusicLibrary& existingLibrary, const TrackMatcher& matcher,
                                    const ImportStop& stop) {
  const std::string name = toNFC(filename);
  if (data.size() > kMaximumImportBytes) {
    throw tooLarge(name);
  }
  std::int64_t shortenedTexts = 0;
  FileContent content = withValuesKept(readFile(data, name, stop), shortenedTexts, stop);
  if (content.entries.empty()) throw MervaneError("No tracks were found in " + name + ".");
  if (content.entries.size() > kMaximumImportEntries) throw tooManySongs(name);

  stop.check(ImportStep::matching);
  ExistingTracks existing(existingLibrary);
  std::vector<ImportedTrackPreview> items;
  items.reserve(content.entries.size());
  for (PortableTrackEntry& entry : content.entries) {
    stop.check(ImportStep::matching);
    items.push_back(matched(std::move(entry), existing, matcher));
  }
  return ImportedPlaylistPreview{.format = content.format,
                                 .playlistName = std::move(content.name),
                                 .summary = std::move(content.summary),
                                 .isPublic = content.isPublic,
                                 .isCollaborative = content.isCollaborative,
                                 .artworkURL = std::move(content.artworkURL),
                                 .items = std::move(items),
                                 .notes = shortenedTexts > 0 ? std::vector{shortenedTextsNote(shortenedTexts)}
                                                             : std::vector<std::string>{}};
}

Playlist applyImport(const ImportedPlaylistPreview& preview, MusicLibrary& library) {
  TextSet trackIDs;
  trackIDs.reserve(library.tracks.size() + preview.items.size());
  for (const Track& track : library.tracks)
    trackIDs.insert(track.id);

  const Date addedAt = now();
  std::vector<std::string> playlistTrackIDs;
  playlistTrackIDs.reserve(preview.items.size());
  for (const ImportedTrackPreview& item : preview.items) {
    if (item.matchedTrackID && trackIDs.contains(*item.matchedTrackID)) {
      playlistTrackIDs.push_back(*item.matchedTrackID);
      continue;
    }
    const PortableTrackEntry& entry = item.entry;
    std::optional<std::string> isrc;
    if (entry.isrc && !entry.isrc->empty()) isrc = entry.isrc;
    Track track = Track::normalized({.id = lowercased(randomUUID()),
                                     .title = entry.title,
                                     .artist = entry.artist,
                                     .album = entry.album,
                                     .durationMs = entry.durationMs,
                                     .year = entry.year,
                                     .genre = entry.genre,
                                     .isrc = std::move(isrc),
                                     .inLibrary = true,
                                     .isFavorite = entry.isFavorite,
                                     .dateAdded = addedAt});
    trackIDs.insert(track.id);
    playlistTrackIDs.push_back(track.id);
    library.tracks.push_back(std::move(track));
  }

  Playlist playlist{.id = lowercased(randomUUID()),
                    .name = preview.playlistName,
                    .summary = preview.summary,
                    .trackIDs = std::move(playlistTrackIDs),
                    .updatedAt = addedAt,
                    .isPublic = preview.isPublic,
                    .isCollaborative = preview.isCollaborative,
                    .artworkURL = preview.artworkURL};
  library.playlists.push_back(playlist);
  return playlist;
}

}  // namespace PlaylistTransfer

}  // namespace mervane
