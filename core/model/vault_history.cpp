#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "core/engine/diff_engine.h"
#include "core/model/atomic_file.h"
#include "core/model/content_digest.h"
#include "core/model/json.h"
#include "core/model/library_blocks.h"
#include "core/model/mervane_error.h"
#include "core/model/revision_beside.h"
#include "core/model/sha256.h"
#include "core/model/text_bounds.h"
#include "core/model/text_hash.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"
#include "core/model/vault.h"
#include "core/model/workspace_file_error.h"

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

// A revision file that cannot be used, as the history index remembers it: counted as unreadable without
// being read again for as long as the file keeps this identity.
struct UnreadableFile {
  std::string id;  // the file's base name
  FileIdentity identity;
};

// What the history index holds: the revisions in the order they were committed, oldest first, and the
// revision files known to be unreadable. The file is one JSON array: the revisions as RevisionInfo, then
// each unreadable file as {"id": <base name>, "unreadable": {"changed", "device", "inode", "modified",
// "size"}} (the times in nanoseconds). Such an element has none of a revision's required keys, so that a
// reader that takes every element for a revision fails on it and builds the index anew from the files.
struct HistoryIndexFile {
  std::vector<RevisionInfo> revisions;
  std::vector<UnreadableFile> unreadable;
};

constexpr std::string_view kUnreadableRecord = "unreadable revision file";

UnreadableFile decodeUnreadable(const JsonObjectReader& element, const JsonValue& identity) {
  const JsonObjectReader fields(identity, kUnreadableRecord);
  // Device and inode numbers are unsigned, and are written as the signed integers of the same bits.
  return UnreadableFile{
      .id = element.required<VerbatimText>("id").text,
      .identity = {.device = static_cast<std::uint64_t>(fields.required<std::int64_t>("device")),
                   .inode = static_cast<std::uint64_t>(fields.required<std::int64_t>("inode")),
                   .size = fields.required<std::int64_t>("size"),
                   .modifiedNs = fields.required<std::int64_t>("modified"),
                   .changedNs = fields.required<std::int64_t>("changed")}};
}

void encodeUnreadable(JsonWriter& writer, const UnreadableFile& file) {
  writer.beginObject();
  writer.field("id", VerbatimText{file.id});
  writer.key("unreadable");
  writer.beginObject();
  writer.field("changed", file.identity.changedNs);
  writer.field("device", static_cast<std::int64_t>(file.identity.device));
  writer.field("inode", static_cast<std::int64_t>(file.identity.inode));
  writer.field("modified", file.identity.modifiedNs);
  writer.field("size", file.identity.size);
  writer.endObject();
  writer.endObject();
}

// Element by element: one with an "unreadable" member is an unreadable file, any other must be a revision.
HistoryIndexFile decodeIndex(std::string_view text) {
  const JsonValue document = JSON::parse(text, "history index");
  HistoryIndexFile index;
  JsonArrayReader elements(document);
  while (const JsonValue* element = elements.next()) {
    if (element->isObject()) {
      const JsonObjectReader reader(*element, kUnreadableRecord);
      if (const JsonValue* found = reader.find("unreadable")) {
        const JsonValue identity = *found;
        index.unreadable.push_back(decodeUnreadable(reader, identity));
        continue;
      }
    }
    index.revisions.push_back(JsonCodec<RevisionInfo>::decode(*element));
  }
  return index;
}

// Nothing when the index is missing, cannot be read or does not decode whole.
std::optional<HistoryIndexFile> readIndex(const fs::path& path, const ReadLimits& limits) {
  try {
    return decodeIndex(readFile(path, limits));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Streamed to the file, compact, the revisions first.
void writeIndex(const HistoryIndexFile& index, const fs::path& path) {
  AtomicFileWriter file(path);
  JsonWriter writer(false, [&file](std::string_view chunk) { file.write(chunk); });
  writer.beginArray();
  for (const RevisionInfo& info : index.revisions)
    writer.value(info);
  for (const UnreadableFile& unreadable : index.unreadable)
    encodeUnreadable(writer, unreadable);
  writer.endArray();
  writer.finish();
  file.commit();
}

// What reading a revision file that the index does not list gave.
struct FileRead {
  std::optional<RevisionInfo> info;  // nothing when the file cannot be used
  // The file cannot be used for what it is: its bytes do not decode or name another revision, or it is too
  // large, a symbolic link, a folder or no regular file. False when the read failed for another reason (it
  // went, or the system ran short), which may pass.
  bool lastingDamage = false;
};

FileRead readRevisionInfo(const fs::path& path, const std::string& name, const ReadLimits& limits) {
  try {
    RevisionInfo info = JSON::decode<RevisionInfo>(readFile(path, limits));
    if (info.id == name) return {.info = std::move(info), .lastingDamage = false};
  } catch (const JsonDecodeError&) {
  } catch (const std::system_error& error) {
    const std::error_code code = error.code();
    if (code != std::errc::file_too_large && code != std::errc::too_many_symbolic_link_levels &&
        code != std::errc::is_a_directory && code != std::errc::invalid_argument)
      return {};
  } catch (const std::exception&) {
    return {};
  }
  return {.info = std::nullopt, .lastingDamage = true};
}

// A revision listed, with what places it among those of the same second.
struct Listed {
  RevisionInfo info;
  std::optional<std::size_t> position;     // its place in the index, when the index lists it
  std::optional<std::int64_t> modifiedNs;  // its file's modification time, once looked at
};

// Puts the revisions of one second oldest first. The index's order stands among those it lists; the others,
// and one of them against a listed one, go by what is known of the order they were made in: a parent before
// its child, else the earlier modification time of the file, else the smaller id.
void orderWithinSecond(std::vector<Listed>::iterator first, std::vector<Listed>::iterator last,
                       const fs::path& folder) {
  const auto count = static_cast<std::size_t>(last - first);
  if (count < 2) return;
  if (std::all_of(first, last, [](const Listed& listed) { return listed.position.has_value(); })) {
    std::sort(first, last, [](const Listed& a, const Listed& b) { return *a.position < *b.position; });
    return;
  }
  // Which must come before which, as a graph walked in order: a revision may come once all that must come
  // before it came.
  std::vector<std::vector<std::size_t>> followers(count);
  std::vector<std::size_t> waitingFor(count, 0);
  const auto precedes = [&](std::size_t earlier, std::size_t later) {
    followers[earlier].push_back(later);
    ++waitingFor[later];
  };
  TextMap<std::size_t> byID;
  for (std::size_t i = 0; i < count; ++i)
    byID.emplace(first[i].info.id, i);
  for (std::size_t i = 0; i < count; ++i) {
    if (!first[i].info.parent) continue;
    const auto parent = byID.find(*first[i].info.parent);
    if (parent != byID.end() && parent->second != i) precedes(parent->second, i);
  }
  std::vector<std::size_t> indexed;
  for (std::size_t i = 0; i < count; ++i) {
    if (first[i].position) indexed.push_back(i);
    if (!first[i].modifiedNs) {
      if (const std::optional<FileIdentity> identity = fileIdentityAt(folder / (first[i].info.id + ".json")))
        first[i].modifiedNs = identity->modifiedNs;
    }
  }
  std::sort(indexed.begin(), indexed.end(),
            [&](std::size_t a, std::size_t b) { return *first[a].position < *first[b].position; });
  for (std::size_t i = 1; i < indexed.size(); ++i)
    precedes(indexed[i - 1], indexed[i]);

  const auto madeEarlier = [&](std::size_t a, std::size_t b) {
    return std::tie(first[a].modifiedNs, first[a].info.id) < std::tie(first[b].modifiedNs, first[b].info.id);
  };
  std::set<std::size_t, decltype(madeEarlier)> ready(madeEarlier);
  for (std::size_t i = 0; i < count; ++i) {
    if (waitingFor[i] == 0) ready.insert(i);
  }
  std::vector<bool> placed(count, false);
  std::vector<Listed> ordered;
  ordered.reserve(count);
  while (ordered.size() < count) {
    std::size_t next = 0;
    if (!ready.empty()) {
      next = *ready.begin();
      ready.erase(ready.begin());
    } else {
      // The index's order and the parents disagree (an index edited by hand): the one made earliest of
      // those left goes first.
      bool found = false;
      for (std::size_t i = 0; i < count; ++i) {
        if (!placed[i] && (!found || madeEarlier(i, next))) {
          next = i;
          found = true;
        }
      }
    }
    placed[next] = true;
    ordered.push_back(std::move(first[next]));
    for (const std::size_t follower : followers[next]) {
      if (!placed[follower] && --waitingFor[follower] == 0) ready.insert(follower);
    }
  }
  std::move(ordered.begin(), ordered.end(), first);
}

std::int64_t changeCount(const MusicLibrary& previous, const MusicLibrary& library) {
  return static_cast<std::int64_t>(DiffEngine::diff(previous, library).size());
}

bool isHexadecimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Writes a revision's text to its file, and takes the digests of the part of it that is hashed (the
// library's: the SHA-256 that makes the revision's id, and the digest that checks it when it is read
// back), on a thread of its own while the text that follows is made. Each chunk is copied into one of a few
// buffers that come back once written; the maker waits while all are in use. A failure reaches the maker at
// its next put() or at finish(), and nothing after it is written. Without a thread to spare, put() writes.
class RevisionFeed {
 public:
  // `beside`, when given, is told how many of the hashed bytes (the library's) are in the file after each
  // write.
  RevisionFeed(AtomicFileWriter& file, Sha256& digest, ContentHasher& content, RevisionBeside* beside)
      : file_(file), digest_(digest), content_(content), beside_(beside), spare_(kBuffers) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Written as it comes instead.
    }
  }
  ~RevisionFeed() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      queue_.clear();
      done_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  RevisionFeed(const RevisionFeed&) = delete;
  RevisionFeed& operator=(const RevisionFeed&) = delete;

  void put(std::string_view chunk, bool hashed) {
    if (!thread_.joinable()) {
      consume(chunk, hashed);
      return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return !spare_.empty() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    std::string buffer = std::move(spare_.back());
    spare_.pop_back();
    lock.unlock();
    buffer.assign(chunk);
    lock.lock();
    queue_.push_back(Chunk{std::move(buffer), hashed});
    lock.unlock();
    ready_.notify_one();
  }

  // Waits until every chunk put is written; later ones are written as they are put.
  void finish() {
    if (thread_.joinable()) {
      {
        const std::lock_guard lock(mutex_);
        done_ = true;
      }
      ready_.notify_one();
      thread_.join();
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t kBuffers = 4;
  struct Chunk {
    std::string bytes;
    bool hashed = false;
  };

  void consume(std::string_view chunk, bool hashed) {
    if (hashed) {
      digest_.update(chunk);
      content_.update(chunk);
    }
    file_.write(chunk);
    if (!hashed) return;
    hashedBytes_ += chunk.size();
    if (beside_) beside_->libraryWritten(hashedBytes_);
  }

  void run() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        consume(chunk.bytes, chunk.hashed);
      } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
        queue_.clear();
        room_.notify_all();
        return;
      }
      {
        const std::lock_guard lock(mutex_);
        spare_.push_back(std::move(chunk.bytes));
      }
      room_.notify_one();
    }
  }

  AtomicFileWriter& file_;
  Sha256& digest_;
  ContentHasher& content_;
  RevisionBeside* beside_;
  std::uint64_t hashedBytes_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;  // a chunk waits, or no more come
  std::condition_variable room_;   // a buffer came back, or writing failed
  std::deque<Chunk> queue_;
  std::vector<std::string> spare_;
  std::exception_ptr failure_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

Revision Vault::commit(const MusicLibrary& library, const std::string& message, const MusicLibrary& previous,
                       const std::optional<std::string>& parent) const {
  MusicLibrary clean = library.validated();
  const std::unique_ptr<EarlierRevision> earlier = earlierRevision();
  Revision revision =
      writeRevision(clean, message, changeCount(previous, clean), parent, earlier.get()).revision;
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
  const std::unique_ptr<EarlierRevision> earlier = earlierRevision();
  WrittenRevision written = writeRevision(
      *library, message, changes ? *changes : changeCount(previous, *library), parent, earlier.get());
  rememberLibraryText(library, std::move(written.text));
  return {std::move(written.revision), std::move(library)};
}

std::pair<Revision, SharedLibrary> Vault::commitAndSave(SharedLibrary library, const std::string& message,
                                                        const MusicLibrary& previous,
                                                        const std::optional<std::string>& parent,
                                                        std::optional<std::int64_t> changes,
                                                        const AppState& state) const {
  if (library->needsCleaning()) {
    library = SharedLibrary(library->validated());
    changes.reset();
  }
  const std::int64_t count = changes ? *changes : changeCount(previous, *library);
  AppState saved = state;
  saved.library = library;
  saved.revisionHead.reset();
  // Taken before the save starts, which holds the record of what was saved until it ends.
  const std::unique_ptr<EarlierRevision> earlier = earlierRevision();
  RevisionBeside beside;
  std::exception_ptr saveFailure;
  std::thread saving;
  try {
    saving = std::thread([&] {
      try {
        namingFileErrors(FileTask::write, "state.json", root_,
                         [&] { saveState(saved, &beside, &saved.revisionHead); });
      } catch (...) {
        saveFailure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: one after the other.
    auto committed = commitShared(std::move(library), message, previous, parent, count);
    saved.revisionHead = committed.first.id;
    save(saved);
    return committed;
  }
  WrittenRevision written;
  try {
    written = writeRevision(*library, message, count, parent, earlier.get(), &beside);
  } catch (...) {
    beside.failed();
    saving.join();
    throw;
  }
  saving.join();
  rememberLibraryText(library, std::move(written.text));
  if (saveFailure) std::rethrow_exception(saveFailure);
  return {std::move(written.revision), std::move(library)};
}

Vault::WrittenRevision Vault::writeRevision(const MusicLibrary& clean, const std::string& message,
                                            std::int64_t changes, const std::optional<std::string>& parent,
                                            const EarlierRevision* earlier, RevisionBeside* beside) const
    try {
  Revision revision;
  revision.createdAt = now();
  revision.parent = parent;
  revision.message = message;
  revision.changes = changes;

  // The id, which names the file and is written before the library, is a digest of the library's text.
  // So the text goes to a file under a provisional name with a placeholder in the id's place, the digest
  // is taken from the library's bytes as they pass, and the id is then written over the placeholder and
  // the file renamed to it: the text is never held whole. The library's blocks are encoded on several
  // threads, and the bytes hashed and written on another while the next ones are made.
  const fs::path folder = root_ / "History";
  AtomicFileWriter file(folder / "revision.json");
  Sha256 digest;
  ContentHasher content;
  bool inLibrary = false;
  RevisionFeed feed(file, digest, content, beside);
  JsonWriter text(false, [&](std::string_view chunk) { feed.put(chunk, inLibrary); });
  text.beginObject();
  text.field("changes", revision.changes);
  text.field("createdAt", revision.createdAt);
  text.key("id");
  const std::uint64_t idOffset = text.startValue() + 1;  // past the opening quote
  text.string(std::string(64, '0'));
  text.key("library");
  const std::uint64_t libraryOffset = text.startValue();
  text.finish();
  if (beside) beside->libraryBegins(file.openForReading(), libraryOffset);
  inLibrary = true;
  std::optional<EarlierLibraryText> earlierText;
  if (earlier)
    earlierText.emplace(EarlierLibraryText{
        .library = *earlier->library, .blocks = earlier->text.blocks, .descriptor = earlier->descriptor});
  LibraryBlocks blocks = writeLibraryByBlocks(
      text, clean, [&feed](std::string_view block) { feed.put(block, true); },
      earlierText ? &*earlierText : nullptr);
  text.finish();
  inLibrary = false;
  const std::uint64_t libraryLength = text.bytesWritten() - libraryOffset;
  feed.finish();
  if (parent) digest.update(*parent);
  digest.update(randomUUID());
  revision.id = digest.hexDigest();
  text.field("message", revision.message);
  text.optionalField("parent", revision.parent);
  text.endObject();
  text.finish();
  file.writeAt(idOffset, revision.id);
  const ContentDigest libraryDigest = content.digest();
  if (beside) beside->textWritten(libraryLength, libraryDigest, revision.id);
  const fs::path committed = folder / (revision.id + ".json");
  try {
    file.commitAs(committed);
  } catch (const std::system_error& error) {
    // A revision whose name may not survive a power loss is no revision: the file goes (the name is new,
    // so nothing else was ever under it).
    fileSystemCalls().unlink(committed.c_str());
    throw WorkspaceFileError(FileTask::write, "History/" + revision.id + ".json", root_, error.code());
  } catch (...) {
    fileSystemCalls().unlink(committed.c_str());
    throw;
  }
  if (beside) beside->committed();

  const fs::path indexPath = root_ / "history-index.json";
  if (std::optional<HistoryIndexFile> index = readIndex(indexPath, ownFile(kMaxHistoryIndexBytes))) {
    try {
      index->revisions.push_back(revision.info());
      writeIndex(*index, indexPath);
    } catch (const std::exception&) {
      // The index is a cache: listing rebuilds it from the revision files.
    }
  }
  WrittenRevision written{.revision = std::move(revision), .text = std::nullopt};
  if (const std::optional<FileIdentity>& identity = file.committedIdentity())
    written.text = LibraryText{.file = committed,
                               .identity = *identity,
                               .offset = libraryOffset,
                               .length = libraryLength,
                               .digest = libraryDigest,
                               .blocks = std::move(blocks)};
  return written;
} catch (const std::system_error& error) {
  // Before its commit the revision's file has no name of its own yet: it is named by the folder.
  throw WorkspaceFileError(FileTask::write, "a new saved version in History", root_, error.code());
}

Vault::HistoryListing Vault::historyIndex() const {
  const fs::path folder = root_ / "History";
  const fs::path indexPath = root_ / "history-index.json";
  const std::vector<std::string> files = revisionFiles(folder);
  const TextSet names(files.begin(), files.end());

  const std::optional<HistoryIndexFile> index = readIndex(indexPath, ownFile(kMaxHistoryIndexBytes));
  bool outOfStep = !index;
  TextMap<Listed> byID;
  TextMap<FileIdentity> remembered;
  if (index) {
    for (std::size_t i = 0; i < index->revisions.size(); ++i) {
      const RevisionInfo& info = index->revisions[i];
      if (names.contains(info.id) && !byID.contains(info.id))
        byID.emplace(info.id, Listed{.info = info, .position = i, .modifiedNs = std::nullopt});
      else
        outOfStep = true;
    }
    for (const UnreadableFile& file : index->unreadable) {
      if (!names.contains(file.id) || byID.contains(file.id) ||
          !remembered.emplace(file.id, file.identity).second)
        outOfStep = true;
    }
  }

  HistoryListing listing;
  std::vector<UnreadableFile> unreadable;
  for (const std::string& name : files) {
    if (byID.contains(name)) continue;
    const fs::path path = folder / (name + ".json");
    const std::optional<FileIdentity> identity = fileIdentityAt(path);
    if (const auto known = remembered.find(name); known != remembered.end()) {
      if (identity == known->second) {
        ++listing.unreadable;
        unreadable.push_back({.id = name, .identity = *identity});
        continue;
      }
      // The file changed since: read again, and remembered anew or no more.
      outOfStep = true;
    }
    if (!identity) {
      // It went since the folder was listed.
      ++listing.unreadable;
      continue;
    }
    FileRead read = readRevisionInfo(path, name, ownFile(kMaxLibraryFileBytes));
    if (read.info) {
      byID.emplace(name, Listed{.info = std::move(*read.info),
                                .position = std::nullopt,
                                .modifiedNs = identity->modifiedNs});
      outOfStep = true;
      continue;
    }
    ++listing.unreadable;
    // A name that JSON text cannot hold exactly could never be matched again, and is not remembered.
    if (read.lastingDamage && isValidUTF8(name)) {
      unreadable.push_back({.id = name, .identity = *identity});
      outOfStep = true;
    }
  }

  std::vector<Listed> listed;
  listed.reserve(byID.size());
  for (auto& entry : byID)
    listed.push_back(std::move(entry.second));
  std::sort(listed.begin(), listed.end(),
            [](const Listed& a, const Listed& b) { return a.info.createdAt < b.info.createdAt; });
  for (auto second = listed.begin(); second != listed.end();) {
    const auto next = std::find_if(second, listed.end(), [&](const Listed& each) {
      return each.info.createdAt != second->info.createdAt;
    });
    orderWithinSecond(second, next, folder);
    second = next;
  }

  HistoryIndexFile written;
  written.revisions.reserve(listed.size());
  for (Listed& each : listed)
    written.revisions.push_back(std::move(each.info));
  if (outOfStep) {
    written.unreadable = std::move(unreadable);
    try {
      writeIndex(written, indexPath);
    } catch (const std::exception&) {
      // The next listing tries again.
    }
  }
  listing.revisions.assign(std::make_move_iterator(written.revisions.rbegin()),
                           std::make_move_iterator(written.revisions.rend()));
  return listing;
}

Revision Vault::revision(const std::string& id) const {
  if (!isHexadecimal(id)) throw MervaneError("Invalid revision identifier.");
  try {
    Revision revision;
    {
      // The text is as large as the library: it goes before the library is validated.
      const std::string text = readFile(root_ / "History" / (id + ".json"), ownFile(kMaxLibraryFileBytes));
      const StoredTextBound bound;
      revision = JSON::decode<Revision>(text);
    }
    if (revision.id != id) throw MervaneError("mismatch");
    revision.library.validate();
    return revision;
  } catch (const std::exception&) {
    throw MervaneError("This saved version is missing or damaged.");
  }
}

}  // namespace mervane
