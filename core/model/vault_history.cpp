#include <dirent.h>

#include <algorithm>

#include "core/engine/diff_engine.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/sha256.h"
#include "core/model/text_hash.h"
#include "core/model/uuid.h"
#include "core/model/vault.h"

namespace mervane {

namespace fs = std::filesystem;

namespace {

// The base names of the ".json" files of the folder, in listing order; empty when it cannot be listed.
std::vector<std::string> revisionFiles(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() > 5 && name.ends_with(".json")) names.emplace_back(name.substr(0, name.size() - 5));
  }
  ::closedir(listing);
  return names;
}

std::optional<std::vector<RevisionInfo>> readIndex(const fs::path& path, const ReadLimits& limits) {
  try {
    return JSON::decode<std::vector<RevisionInfo>>(readFile(path, limits));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t changeCount(const MusicLibrary& previous, const MusicLibrary& library) {
  return static_cast<std::int64_t>(DiffEngine::diff(previous, library).size());
}

bool isHexadecimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

Revision Vault::commit(const MusicLibrary& library, const std::string& message, const MusicLibrary& previous,
                       const std::optional<std::string>& parent) const {
  MusicLibrary clean = library.validated();
  Revision revision = writeRevision(clean, message, changeCount(previous, clean), parent).revision;
  revision.library = std::move(clean);
  return revision;
}

std::pair<Revision, SharedLibrary> Vault::commitShared(SharedLibrary library, const std::string& message,
                                                       const MusicLibrary& previous,
                                                       const std::optional<std::string>& parent,
                                                       std::optional<std::int64_t> changes) const {
  if (library->needsCleaning()) {
    library = SharedLibrary(library->validated());
    changes.reset();
  }
  WrittenRevision written =
      writeRevision(*library, message, changes ? *changes : changeCount(previous, *library), parent);
  rememberLibraryText(library, std::move(written.text));
  return {std::move(written.revision), std::move(library)};
}

Vault::WrittenRevision Vault::writeRevision(const MusicLibrary& clean, const std::string& message,
                                            std::int64_t changes,
                                            const std::optional<std::string>& parent) const {
  Revision revision;
  revision.createdAt = now();
  revision.parent = parent;
  revision.message = message;
  revision.changes = changes;

  // The id, which names the file and is written before the library, is a digest of the library's text.
  // So the text goes to a file under a provisional name with a placeholder in the id's place, the digest
  // is taken from the library's bytes as they pass, and the id is then written over the placeholder and
  // the file renamed to it: the text is never held whole.
  const fs::path folder = root_ / "History";
  AtomicFileWriter file(folder / "revision.json");
  Sha256 digest;
  bool inLibrary = false;
  JsonWriter text(false, [&](std::string_view chunk) {
    if (inLibrary) digest.update(chunk);
    file.write(chunk);
  });
  text.beginObject();
  text.field("changes", revision.changes);
  text.field("createdAt", revision.createdAt);
  text.key("id");
  const std::uint64_t idOffset = text.startValue() + 1;  // past the opening quote
  text.string(std::string(64, '0'));
  text.key("library");
  const std::uint64_t libraryOffset = text.startValue();
  text.finish();
  inLibrary = true;
  text.value(clean);
  text.finish();
  inLibrary = false;
  const std::uint64_t libraryLength = text.bytesWritten() - libraryOffset;
  if (parent) digest.update(*parent);
  digest.update(randomUUID());
  revision.id = digest.hexDigest();
  text.field("message", revision.message);
  text.optionalField("parent", revision.parent);
  text.endObject();
  text.finish();
  file.writeAt(idOffset, revision.id);
  const std::optional<FileIdentity> identity = file.identity();
  const fs::path committed = folder / (revision.id + ".json");
  file.commitAs(committed);

  const fs::path indexPath = root_ / "history-index.json";
  if (std::optional<std::vector<RevisionInfo>> index = readIndex(indexPath, ownFile(kMaxHistoryIndexBytes))) {
    try {
      index->push_back(revision.info());
      write(JSON::encode(*index, false), indexPath);
    } catch (const std::exception&) {
      // The index is a cache: listing rebuilds it from the revision files.
    }
  }
  WrittenRevision written{.revision = std::move(revision), .text = std::nullopt};
  if (identity)
    written.text = LibraryText{
        .file = committed, .identity = *identity, .offset = libraryOffset, .length = libraryLength};
  return written;
}

Vault::HistoryListing Vault::historyIndex() const {
  const fs::path folder = root_ / "History";
  const fs::path indexPath = root_ / "history-index.json";
  const std::vector<std::string> files = revisionFiles(folder);
  const TextSet names(files.begin(), files.end());

  const std::optional<std::vector<RevisionInfo>> index = readIndex(indexPath, ownFile(kMaxHistoryIndexBytes));
  TextMap<RevisionInfo> byID;
  for (const RevisionInfo& info : index.value_or(std::vector<RevisionInfo>{})) {
    if (names.contains(info.id)) byID.insert_or_assign(info.id, info);
  }
  bool outOfStep = !index || byID.size() != index->size();

  HistoryListing listing;
  for (const std::string& name : files) {
    if (byID.contains(name)) continue;
    try {
      RevisionInfo info =
          JSON::decode<RevisionInfo>(readFile(folder / (name + ".json"), ownFile(kMaxLibraryFileBytes)));
      if (info.id != name) {
        ++listing.unreadable;
        continue;
      }
      byID.insert_or_assign(name, std::move(info));
      outOfStep = true;
    } catch (const std::exception&) {
      ++listing.unreadable;
    }
  }

  listing.revisions.reserve(byID.size());
  for (auto& entry : byID)
    listing.revisions.push_back(std::move(entry.second));
  std::sort(listing.revisions.begin(), listing.revisions.end(),
            [](const RevisionInfo& a, const RevisionInfo& b) {
              if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
              return a.id > b.id;
            });
  if (outOfStep) {
    try {
      write(JSON::encode(listing.revisions, false), indexPath);
    } catch (const std::exception&) {
      // The next listing tries again.
    }
  }
  return listing;
}

Revision Vault::revision(const std::string& id) const {
  if (!isHexadecimal(id)) throw MervaneError("Invalid revision identifier.");
  try {
    Revision revision =
        JSON::decode<Revision>(readFile(root_ / "History" / (id + ".json"), ownFile(kMaxLibraryFileBytes)));
    if (revision.id != id) throw MervaneError("mismatch");
    revision.library.validate();
    return revision;
  } catch (const std::exception&) {
    throw MervaneError("This saved version is missing or damaged.");
  }
}

}  // namespace mervane
